// The ARM system-call patch table: Palm OS 5 calls its system calls by loading a table address
// from R9 - 4/8/12 and then PC from that table; the ARM core reports both loads here, and host
// code registered for a call runs before it (head) and after it returns (tail).
//
// A system call's id is (table offset << 12) | entry offset: the table is the word at R9 minus
// 4, 8 or 12, the routine the word at table + entry offset.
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

// The empty table: no patch, nothing noted, nothing pending. Hands the dispatcher's operations
// to the ARM core.
PatchDispatch* patchDispatchNew();
void patchDispatchFree(PatchDispatch* dispatch);

// Registers or replaces (with a warning) the patch of one system call; ids of other table
// offsets are ignored.
void patchDispatchAddPatch(PatchDispatch* dispatch, uint32_t syscall, PatchHeadF head, PatchTailF tail,
                           void* userData);
// LDR R12, [R9, #offset] has loaded: notes a table load from R9 - 4, 8 or 12.
void patchDispatchNoteTableLoad(PatchDispatch* dispatch, int32_t accessOffset);
// LDR PC, [R12, #offset] has loaded PC: right after a noted table load with R12 unchanged, runs
// the call's head patch (which may skip the routine) and queues its tail patch.
void patchDispatchOnCall(PatchDispatch* dispatch, int32_t accessOffset, ArmCpu* cpu);
// Branches the CPU into ARM system call `syscall` through the tables behind R9, returning to
// 0xFFFFFFFC; false (emulation halted) when a table cannot be read.
bool cpuSyscallEnter(ArmCpu* cpu, uint32_t syscall);
// Fires the tail patches whose call has returned: PC at the return address and SP as it was.
void patchDispatchRunTailPatches(PatchDispatch* dispatch, ArmCpu* cpu);
