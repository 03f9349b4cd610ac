// The instruction loop.
#include <cinttypes>

#include "common/Diagnostics.h"
#include "emulator/Debugger.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmCPU68KGlue.h"
#include "emulator/hardware/EmCPUSession.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"

namespace {

// The opcode fetch and dispatch of one instruction; a fault abandons the instruction with the
// exception already entered. Even a faulting fetch costs its bus transfer, so vectors that
// point at unreadable code cannot hold the host inside Execute.
[[gnu::always_inline]] inline uint32_t ExecuteOne() {
    gM68kAccessFault = 0;
    const uint32_t opcode = EmMemReadWord(regs.pc);
    if (gM68kAccessFault) [[unlikely]] return 2;
    try {
        return OpcodeDispatchTable[opcode](opcode);
    } catch (const M68kAbort&) {
        return 2;
    }
}

}  // namespace

uint32_t EmCPU68K::Execute(uint32_t budget) {
    EmCPUSession* const session = fSession;
    EmAssert(session);
    const uint32_t savedCount = fCycleCount;
    fCycleCount = 0;
    struct Restore {
        EmCPU68K* cpu;
        uint32_t saved;
        ~Restore() { cpu->fCycleCount = saved; }
    } restore{this, savedCount};

    uint32_t tick = budget == 0 ? 1 : 0;
    const uint32_t minimumStep = budget == 0 ? 1 : budget;
    bool special = regs.stopped != 0;

    for (;;) {
        if (!special) {
            if ((gDebugger.fActive | (gDebugger.fBreakReason != kBreakNone) |
                 session->pcHooksArmed | session->suspendPending) != 0) [[unlikely]] {
                if (gDebugger.StopsBefore(regs.pc, session->nestLevel)) return fCycleCount;
                if (session->MayHookPc(regs.pc)) session->RunPcHooks(regs.pc);
                if (session->suspendPending && session->nestLevel == 0) return fCycleCount;
            }

            fCycleCount += ExecuteOne();

            if (session->nestLevel == 0) {
                if (EmHAL::CycleConsumerCount() != 0) {
                    QuarvelHardware::CycleConsumers(session->systemCycles + fCycleCount, false);
                }
                if ((tick & 0x7FFF) == 0) QuarvelHardware::TickHardware(false);
                ++tick;
            }
            special = (regs.specialflags | regs.stopped) != 0;
        }

        if (special) [[unlikely]] {
            special = false;
            if (session->nestLevel > 0) {
                if (session->subroutineReturn) return fCycleCount;
            } else {
                if (session->suspendPending) return fCycleCount;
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
                        const uint64_t now = session->systemCycles + fCycleCount;
                        const uint32_t untilEvent = QuarvelHardware::CyclesUntilNextEvent(now);
                        const bool clockStopped = QuarvelHardware::SystemClockStopped();
                        const uint32_t step = (!clockStopped && untilEvent != 0 && untilEvent != 0xFFFFFFFF)
                                                  ? untilEvent
                                                  : minimumStep;
                        fCycleCount += step;
                        if (session->nestLevel == 0) {
                            QuarvelHardware::CycleConsumers(session->systemCycles + fCycleCount, true);
                            QuarvelHardware::TickHardware(true);
                        }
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
                            // once per stretch, not once per slice.
                            if (fLastWakeWarning == 0) {
                                Log("WARNING: CPU failed to wake up after %u cycles", untilEvent);
                            }
                            fLastWakeWarning = 1;
                        }
                        if (fCycleCount >= budget) return fCycleCount;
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
            }
        }

        if (fCycleCount >= budget) return fCycleCount;
    }
}
