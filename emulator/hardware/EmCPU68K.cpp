/*
 * Implements the 68000's register access, reset, hooks and exception entry over the global regs
 * state. The constructor builds the shared dispatch table and claims gCPU68K, which must be null
 * at that point. Register indices 1 to 16 map to reg[0..15], 17 to the stack pointer reg[15], 18
 * to pc and 19 to the packed status register. Exception and JSR hooks run with the cycle consumers
 * caught up to the running instruction. An exception hook that returns true skips the frame and
 * the vector fetch.
 */
#include "emulator/hardware/EmCPU68K.h"

#include <algorithm>

#include "common/Diagnostics.h"
#include "emulator/hardware/EmCPU68KGlue.h"
#include "emulator/hardware/EmCPUSession.h"
#include "emulator/hardware/EmHAL.h"
#include "m68k/M68kException.h"

EmCPU68K* gCPU68K;
uint8_t gM68kAccessFault;

EmCPU68K::EmCPU68K(EmCPUSession* session) : EmCPU(session) {
    BuildQuarvelDispatchTable();
    EmAssert(gCPU68K == nullptr);
    gCPU68K = this;
}

EmCPU68K::~EmCPU68K() {
    EmAssert(gCPU68K == this);
    gCPU68K = nullptr;
}

void EmCPU68K::Reset(bool hardReset) {
    fInException = 0;
    fTracePC = 0;
    // A soft reset only clears exception and trace state; registers, PC and stack keep their
    // values.
    if (!hardReset) return;
    fLastWakeWarning = 0;
    const uint32_t romStart = QuarvelMemory::ResetVectorBase();
    // The first long of the ROM bank is the initial stack pointer and the second is the initial
    // PC.
    regs.reg[15] = QuarvelMemory::ReadLong(romStart);
    regs.pc = QuarvelMemory::ReadLong(romStart + 4);
    regs.stopped = 0;
    regs.spare7 = 0;
    regs.spare6 = 0x00F80000;
    regs.t1 = regs.t0 = 0;
    regs.s = 1;
    regs.m = 0;
    flagC = flagZ = flagN = flagV = flagX = 0;
    regs.specialflags = 0;
    // The run loop only takes a level above the mask, so no interrupt is taken until software
    // lowers it.
    regs.intmask = 7;
    regs.spare1 = regs.spare2 = regs.vbr = 0;
    regs.spare3 = regs.spare4 = regs.spare5 = 0;
}

void EmCPU68K::RequestExit() { regs.specialflags |= kSpecialExitRequest; }

uint32_t EmCPU68K::GetPC() { return regs.pc; }
uint32_t EmCPU68K::GetSP() { return regs.reg[15]; }
void EmCPU68K::SetPC(uint32_t value) { SetRegister(18, value); }
void EmCPU68K::SetSP(uint32_t value) { SetRegister(17, value); }
bool EmCPU68K::IsStopped() { return regs.stopped != 0; }

uint32_t EmCPU68K::GetRegister(int index) {
    if (index >= 1 && index <= 16) return regs.reg[index - 1];
    switch (index) {
        case 17: return regs.reg[15];
        case 18: return regs.pc;
        case 19:
            // Packs the separate flag words into sr first, so the value shows the current
            // condition codes.
            PackStatusRegister();
            return regs.sr;
    }
    // An unknown index asserts and reads as 0; callers can test it first with
    // IsValidRegisterIndex.
    EmAssert(false);
    return 0;
}

void EmCPU68K::SetRegister(int index, uint32_t value) {
    if (index >= 1 && index <= 16) {
        regs.reg[index - 1] = value;
        return;
    }
    switch (index) {
        case 17: regs.reg[15] = value; return;
        case 18: regs.pc = value; return;
        case 19:
            // Only the low 16 bits are kept; unpacking then spreads sr back into the separate flag
            // state.
            regs.sr = static_cast<uint16_t>(value);
            UnpackStatusRegister();
            return;
    }
    EmAssert(false);
}

void EmCPU68K::InstallHookException(int32_t vector, ExceptionHook hook) {
    EmAssert(vector >= 0 && vector < kExceptionHookVectors);
    // Duplicates are allowed: a hook installed twice runs twice, and each removal takes out one
    // copy.
    fExceptionHooks[vector].push_back(hook);
}

void EmCPU68K::RemoveHookException(int32_t vector, ExceptionHook hook) {
    EmAssert(vector >= 0 && vector < kExceptionHookVectors);
    auto& list = fExceptionHooks[vector];
    // Erases only the first match; removing a hook that is not installed does nothing.
    if (auto it = std::find(list.begin(), list.end(), hook); it != list.end()) list.erase(it);
}

void EmCPU68K::InstallHookJSR(InstructionHook hook) { fInstructionHooks.push_back(hook); }

void EmCPU68K::RemoveHookJSR(InstructionHook hook) {
    auto& list = fInstructionHooks;
    if (auto it = std::find(list.begin(), list.end(), hook); it != list.end()) list.erase(it);
}

bool EmCPU68K::RunJsrHooks(uint32_t address, uint32_t target) {
    if (fInstructionHooks.empty()) return false;
    CatchUpCycleConsumers();
    bool served = false;
    // Every hook runs, even after one has served the call; the result is the OR of all of them.
    for (InstructionHook hook : fInstructionHooks) served |= hook(address, target);
    EmHAL::CycleConsumersDue();
    return served;
}

void EmCPU68K::EnterException(int32_t vector) {
    if (fInException) {
        // A fault while another exception writes its frame or fetches its vector: the stack or
        // the vector table is unusable. Entering again would only fault again.
        if (fSession && fSession->nestLevel == 0) fSession->ScheduleReset(ResetType::soft);
        return;
    }
    // Bus and address errors set the fault flag, so the access that raised them abandons its
    // instruction.
    if (vector == 2 || vector == 3) gM68kAccessFault = 1;
    // Packed before the hooks and the frame, so both see the current condition codes in sr.
    PackStatusRegister();
    if (vector >= 0 && vector < kExceptionHookVectors && !fExceptionHooks[vector].empty()) {
        CatchUpCycleConsumers();
        bool served = false;
        for (ExceptionHook hook : fExceptionHooks[vector]) served |= hook(vector);
        EmHAL::CycleConsumersDue();
        if (served) return;
    }
    EmAssert(!fSession || !fSession->suspendPending || !fSession->suspendRequiresStackAccess);

    const uint8_t wasInException = fInException;
    // The flag covers only the frame writes and the vector fetch; a fault inside them takes the
    // early return above.
    fInException = 1;
    M68kEnterExceptionFrame<QuarvelMemory>(vector);
    // Example: vector 4 with vbr 0 reads the long at address 16.
    regs.pc = QuarvelMemory::ReadVector(regs.vbr + 4 * static_cast<uint32_t>(vector));
    fInException = wasInException;
    M68kExceptionEntered();
}

void EmCPU68K::EnterInterrupt(int32_t level) {
    EnterException(QuarvelHardware::InterruptVectorBase() + level);
    // The mask rises to the level after entry, so interrupts at or below it wait; the recheck flag
    // makes the loop look again later.
    regs.intmask = static_cast<uint32_t>(level);
    regs.specialflags |= kSpecialIntRecheck;
}
