// The instruction loop.
#include <algorithm>
#include <cinttypes>

#include "common/Diagnostics.h"
#include "emulator/Debugger.h"
#include "emulator/RunAttention.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmCPU68KGlue.h"
#include "emulator/hardware/EmCPUSession.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"

namespace {

// The opcode fetch and dispatch of one instruction; a fault abandons the instruction with the
// exception already entered. Even a faulting fetch costs its bus transfer, so vectors that
// point at unreadable code cannot hold the host inside Execute.
[[gnu::always_inline]] inline QuarvelStep ExecuteOne(uint32_t pc) {
    gM68kAccessFault = 0;
    const uint32_t opcode = EmMemFetchWord(pc);
    if (gM68kAccessFault) [[unlikely]] return {regs.pc, 2};
    try {
        return OpcodeDispatchTable[opcode](opcode, pc);
    } catch (const M68kAbort&) {
        return {regs.pc, 2};
    }
}

// The hardware tick comes on the first instruction of an Execute call with a budget and then
// every 0x8000 instructions; a call with a zero budget starts one instruction into the period.
constexpr uint32_t kTickPeriod = 0x8000;

}  // namespace

void EmCPU68K::CallCycleConsumers(uint64_t now, bool stopped) {
    fConsumersCalledAt = now;
    QuarvelHardware::CycleConsumers(now, stopped);
}

uint32_t EmCPU68K::RunCycleConsumers(uint32_t count, bool stopped) {
    const uint64_t base = fSession->systemCycles;
    CallCycleConsumers(base + count, stopped);
    const uint64_t deadline = EmHAL::CycleConsumerDeadline();
    if (deadline <= base + count) return count;
    return uint32_t(std::min<uint64_t>(deadline - base, UINT32_MAX));
}

uint32_t EmCPU68K::CatchUp(uint32_t count, uint32_t consumerLimit) {
    fCycleCount = count;
    regs.specialflags &= ~kSpecialHardwareDue;
    if (fSession->nestLevel != 0 || fSession->systemCycles + count == fConsumersCalledAt) return consumerLimit;
    return RunCycleConsumers(count, false);
}

uint32_t EmCPU68K::Finish(uint32_t count) {
    CatchUp(count, 0);
    return count;
}

void EmCPU68K::CatchUpCycleConsumers() {
    // Only the outermost run gives the hardware time; fCycleCount is the count at the start of
    // the running instruction, where the consumers were last due.
    if (!fExecuting || !fSession || fSession->nestLevel != 0) return;
    const uint64_t now = fSession->systemCycles + fCycleCount;
    if (now != fConsumersCalledAt) CallCycleConsumers(now, false);
}

// The cycle consumers run at the end of an instruction when the earliest of their deadlines has
// come, when the loop takes its special path, before the hardware tick, and before anything
// outside the processor looks at the hardware in the middle of an instruction
// (CatchUpCycleConsumers); between those calls they would have had nothing to do, so they see
// the same times and do the same things as if they ran after every instruction. Whatever may
// have changed their state (a register access, host code, the tick, a new slice) asks for a call
// at the next instruction boundary through kSpecialHardwareDue or the local limit.
uint32_t EmCPU68K::Execute(uint32_t budget) {
    EmCPUSession* const session = fSession;
    EmAssert(session);
    struct Restore {
        EmCPU68K* cpu;
        uint32_t savedCount;
        bool savedExecuting;
        uint32_t savedDue;
        ~Restore() {
            cpu->fCycleCount = savedCount;
            cpu->fExecuting = savedExecuting;
            regs.specialflags |= savedDue;
        }
    } restore{this, fCycleCount, fExecuting, regs.specialflags & kSpecialHardwareDue};
    fCycleCount = 0;
    fExecuting = true;

    const bool topLevel = session->nestLevel == 0;
    uint32_t count = 0;
    uint32_t consumerLimit = budget;  // the count at which the consumers are next due
    if (topLevel) {
        fConsumersCalledAt = session->systemCycles;
        consumerLimit = 0;
    }
    EmMemForgetFetchWindow();

    uint32_t ticksLeft = topLevel ? (budget == 0 ? kTickPeriod : 1) : UINT32_MAX;
    const uint32_t minimumStep = budget == 0 ? 1 : budget;
    bool special = regs.stopped != 0;
    // The PC lives here between instructions; regs.pc holds the same value at every instruction
    // boundary, and the loop takes it back after anything that may have changed it.
    uint32_t pc = regs.pc;

    for (;;) {
        if (!special) {
            if (gRunAttention) [[unlikely]] {
                fCycleCount = count;
                if (gDebugger.StopsBefore(regs.pc, session->nestLevel)) return Finish(count);
                if (session->MayHookPc(regs.pc)) {
                    if (topLevel) consumerLimit = CatchUp(count, consumerLimit);
                    session->RunPcHooks(regs.pc);
                    EmHAL::CycleConsumersDue();
                }
                if (session->suspendPending && topLevel) return Finish(count);
                pc = regs.pc;
            }

            // Instructions between events: while none ends the budget, brings the consumers or
            // the tick due, raises a special condition or asks for attention, the one after it
            // follows at once. The instruction that does goes on below.
            const uint32_t quietLimit = std::min(consumerLimit, budget);
            for (;;) {
                fCycleCount = count;
                const QuarvelStep step = ExecuteOne(pc);
                pc = step.pc;
                count += step.cycles;
                if (count >= quietLimit || ticksLeft == 1 || (regs.specialflags | regs.stopped | gRunAttention))
                    [[unlikely]] {
                    break;
                }
                --ticksLeft;
            }

            if (topLevel) {
                if (count >= consumerLimit) [[unlikely]] {
                    consumerLimit = RunCycleConsumers(count, false);
                    pc = regs.pc;
                }
                if (--ticksLeft == 0) [[unlikely]] {
                    if (fConsumersCalledAt != session->systemCycles + count) RunCycleConsumers(count, false);
                    QuarvelHardware::TickHardware(false);
                    ticksLeft = kTickPeriod;
                    consumerLimit = count;  // the tick may have changed what they do
                    pc = regs.pc;
                }
            } else {
                ticksLeft = UINT32_MAX;  // a nested run has no tick
            }
            special = (regs.specialflags | regs.stopped) != 0;
        }

        if (special) [[unlikely]] {
            special = false;
            consumerLimit = CatchUp(count, consumerLimit);
            if (!topLevel) {
                if (session->subroutineReturn) return Finish(count);
            } else {
                if (session->suspendPending) return Finish(count);
                if (regs.specialflags & kSpecialExitRequest) {
                    if (session->resetScheduled) {
                        session->resetScheduled = false;
                        session->bankResetScheduled = false;
                        session->Reset(session->pendingResetType);
                    }
                    if (session->bankResetScheduled) {
                        session->bankResetScheduled = false;
                        RebuildBankTable();
                    }
                    regs.specialflags &= ~kSpecialExitRequest;
                }
                if ((regs.specialflags & kSpecialTraceDue) && !regs.stopped) {
                    EnterException(9);
                }
                if (regs.stopped) {
                    // Skip to the hardware's next event instead of stepping; only an interrupt
                    // above the mask wakes the processor.
                    EmAssert(!session->suspendPending);
                    for (;;) {
                        const uint64_t now = session->systemCycles + count;
                        const uint32_t untilEvent = QuarvelHardware::CyclesUntilNextEvent(now);
                        const bool clockStopped = QuarvelHardware::SystemClockStopped();
                        const uint32_t step = (!clockStopped && untilEvent != 0 && untilEvent != 0xFFFFFFFF)
                                                  ? untilEvent
                                                  : minimumStep;
                        count += step;
                        fCycleCount = count;
                        consumerLimit = RunCycleConsumers(count, true);
                        QuarvelHardware::TickHardware(true);
                        if (regs.specialflags & (kSpecialIntRecheck | kSpecialIntCheckDue)) {
                            const int32_t level = QuarvelHardware::PendingInterruptLevel();
                            regs.specialflags &= ~(kSpecialIntRecheck | kSpecialIntCheckDue);
                            if (level != -1 && static_cast<uint32_t>(level) > regs.intmask) {
                                EnterInterrupt(level);
                                regs.stopped = 0;
                            }
                        }
                        if (regs.stopped && !clockStopped) {
                            // With the mask at 7 no interrupt can ever wake the processor: say so
                            // once per stretch, not once per slice. The count is the step slept:
                            // without a coming event the hardware answers 0 or all ones, and
                            // the whole budget passed instead.
                            if (fLastWakeWarning == 0) {
                                Log("WARNING: CPU failed to wake up after %u cycles", step);
                            }
                            fLastWakeWarning = 1;
                        }
                        if (count >= budget) return Finish(count);
                        if (!regs.stopped) break;
                    }
                    fLastWakeWarning = 0;
                }
                if ((regs.specialflags & kSpecialTraceArmed) && regs.t1) {
                    fTracePC = regs.pc;
                    regs.specialflags = (regs.specialflags & ~kSpecialTraceArmed) | kSpecialTraceDue;
                }
                if ((regs.specialflags & kSpecialIntCheckDue) && !session->suspendPending) {
                    const int32_t level = QuarvelHardware::PendingInterruptLevel();
                    regs.specialflags &= ~kSpecialIntCheckDue;
                    if (level != -1 && static_cast<uint32_t>(level) > regs.intmask) {
                        EnterInterrupt(level);
                        regs.stopped = 0;
                    }
                }
                if (regs.specialflags & kSpecialIntRecheck) {
                    regs.specialflags = (regs.specialflags & ~kSpecialIntRecheck) | kSpecialIntCheckDue;
                }
                consumerLimit = count;  // a reset, a rebuild or an interrupt may change what they do
                EmMemForgetFetchWindow();
            }
            pc = regs.pc;
        }

        if (count >= budget) return Finish(count);
    }
}
