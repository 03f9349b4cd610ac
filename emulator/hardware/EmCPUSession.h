// What the processor needs of the session that owns it: the nesting and cycle bookkeeping it
// reads at every instruction, and the requests it serves at the end of an instruction.
// The session derives from this; tests supply a small fake.
#pragma once

#include <bitset>
#include <cstdint>

#include "emulator/RunAttention.h"

enum class ResetType : int32_t {
    sys = 1,    // the emulated OS jumped to its own reset entry
    soft = 2,
    noext = 3,  // soft, holding button 4 until the OS has scanned its keys
    hard = 4,   // soft, holding button 6
};

class EmCPUSession {
public:
    virtual ~EmCPUSession() = default;

    int32_t nestLevel = 0;            // nested host-to-68k calls; 0 = the outermost run
    uint64_t systemCycles = 0;        // cycle total before the running Execute call
    bool bankResetScheduled = false;  // a register block asked for a bank-table rebuild
    bool resetScheduled = false;      // a reset was requested from inside an instruction
    bool subroutineReturn = false;    // the running nested call reached its return trap
    ResetType pendingResetType = ResetType::soft;

    // Kept by the session so the run loop tests its attention word before each instruction
    // instead of asking: a suspend context is set; the PC-hook set is not empty.
    AttentionFlag<bool, kAttentionSuspend> suspendPending;
    AttentionFlag<bool, kAttentionPcHooks> pcHooksArmed;
    bool suspendRequiresStackAccess = false;

    // The filter in front of the PC-hook set: one bit per halfword address modulo 8 KiB, set
    // for every hooked address, so RunPcHooks is called only where a hook may be.
    void ArmPcHook(uint32_t address) {
        pcHookFilter.set((address >> 1) & (kPcHookFilterBits - 1));
        pcHooksArmed = true;
    }
    void ClearPcHooks() {
        pcHookFilter.reset();
        pcHooksArmed = false;
    }
    bool MayHookPc(uint32_t pc) const {
        return pcHooksArmed && pcHookFilter.test((pc >> 1) & (kPcHookFilterBits - 1));
    }
    static constexpr uint32_t kPcHookFilterBits = 4096;
    std::bitset<kPcHookFilterBits> pcHookFilter;

    virtual void Reset(ResetType type) = 0;
    // Records the request and asks the processor to stop at the end of the instruction.
    virtual void ScheduleReset(ResetType type) = 0;
    // Tail patches and host callbacks registered at pc (only called where MayHookPc).
    virtual void RunPcHooks(uint32_t pc) = 0;
};
