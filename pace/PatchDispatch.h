// The ARM system-call patch table: Palm OS 5 calls its system calls by loading a table address
// from R9 - 4/8/12 and then PC from that table; the ARM core reports both loads here, and host
// code registered for a call runs before it (head) and after it returns (tail).
//
// The record is complete; the recognition of the pair and the patches themselves are not built
// yet, so nothing is ever noted or pending.
#pragma once

#include <cstdint>

struct ArmCpu;
struct PatchDispatch;

inline constexpr unsigned kPatchDispatchSlots = 3072;  // 3 tables x 1024 entries
inline constexpr unsigned kPatchDispatchMaxPatches = 50;
inline constexpr unsigned kPatchDispatchMaxPending = 4;
inline constexpr uint8_t kPatchDispatchNoPatch = 255;
inline constexpr uint8_t kPatchDispatchNothingNoted = 255;

struct PatchPending;
using PatchHeadF = bool (*)(void* userData, uint32_t syscall, ArmCpu* cpu);
using PatchTailF = void (*)(PatchDispatch* dispatch, void* userData, uint32_t syscall,
                            PatchPending* pending, ArmCpu* cpu);

struct PatchEntry {
    uint32_t syscall;
    void* userData;
    PatchHeadF head;
    PatchTailF tail;
};

struct PatchPending {
    uint32_t regs[16];       // R0-R15 when the call was made
    uint32_t returnAddress;  // the caller's R14 without bit 0
    PatchEntry* entry;
};

struct PatchDispatch {
    uint8_t notedTableOffset;  // 4, 8 or 12; 255 when nothing is noted
    uint32_t notedR12;
    uint32_t notedAddress;     // the load's address plus T, minus 4
    uint8_t slotIndex[kPatchDispatchSlots];
    uint8_t patchCount;
    PatchEntry patches[kPatchDispatchMaxPatches];
    PatchPending pending[kPatchDispatchMaxPending];
    uint8_t pendingCount;
    ArmCpu* cpu;
};

// The empty table: no patch, nothing noted, nothing pending.
PatchDispatch* patchDispatchNew();
void patchDispatchFree(PatchDispatch* dispatch);
