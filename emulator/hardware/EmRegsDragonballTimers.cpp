/*
 * Emulates the timer and PWM registers, advancing the timers only when they are looked at. Reads
 * of TCN and TSTAT, and writes to timer control, status and IMR (and to compare on the VZ), call
 * RescheduleTimers. RescheduleTimers resets fTimerDeadline and has UpdateTimer bring each counter
 * up to fCurrentCycles from fTimerLastUpdate. UpdateTimer sets the compare flag and interrupt, and
 * lowers the deadline to the next cycle a compare interrupt can be raised. CyclesUntilNextEvent
 * and OnCycles hand that deadline to the cycle loop; OnCycles also advances the other units and
 * flushes a deferred PWM recompute.
 */
#include "emulator/hardware/EmRegsDragonballTimers.h"

#include <algorithm>
#include <cmath>

#include "emulator/EmEvent.h"
#include "emulator/hardware/EmRegsDragonball.h"

using namespace DragonballTimers;

double DragonballTimers::TimerFrequency(uint16_t tctl, uint16_t tprer, uint32_t systemClockHz) {
    // The prescaler's low byte divides by one more than its value, so 0 divides by 1 and 0xFF by
    // 256.
    double divider = double((tprer & 0xFF) + 1);
    // TCTL bits 3-1 pick the clock: 1 the system clock, 2 that over 16, 4 to 7 a 32768 Hz clock; 0
    // and 3 give no clock. Example: 16,000,000 Hz, source 2, TPRER 0x0F gives 16e6 / 16 / 16 =
    // 62500 ticks per second.
    switch ((tctl >> 1) & 7) {
        case 1: return systemClockHz / divider;
        case 2: return systemClockHz / divider / 16;
        case 4: case 5: case 6: case 7: return 32768 / divider;
        default: return 0;
    }
}

PwmTone DragonballTimers::ComputePwmTone(uint16_t pwmc, uint8_t pwmp, uint8_t sample, uint32_t systemClockHz,
                                         bool vz) {
    double clock = (pwmc & kPwmcClock32k) ? 32768.0 : double(systemClockHz);
    // PWMP 255 counts as a period of 256; any other value counts as value + 2, so 0 gives 2.
    double period = pwmp == 255 ? 256.0 : pwmp + 2.0;
    // Example: the 32k clock bit set, bits 14-8 and 1-0 zero, PWMP 30: 32768 / 1 / 2 / 32 = 512
    // Hz.
    double frequency = clock / (((pwmc >> 8) & 0x7F) + 1) / double(2u << (pwmc & 3)) / period;
    PwmTone tone;
    tone.frequency = frequency;
    tone.publish = vz ? frequency <= 20000 : frequency < 20000;
    // A period register of 0 has no duty cycle; the guest may still write it.
    tone.duty = pwmp == 0 ? 0.0 : double(sample) / pwmp;
    return tone;
}

namespace {

// The 16-bit register an access of any size addresses first.
uint16_t FirstWord(int size, uint32_t value) { return uint16_t(size == 4 ? value >> 16 : value); }

}  // namespace

uint16_t EmRegsDragonball::TimerBase(int t) const { return uint16_t(kTimerBase + 0x10 * t); }

// Timer blocks ascend in 0x10 steps, so the highest timer whose base the offset reaches owns the
// address. Anything below timer 1's base maps to timer 0.
int EmRegsDragonball::TimerIndexOf(emuptr address) const {
    uint32_t offset = address - kStart;
    for (int t = TimerCount() - 1; t > 0; --t) {
        if (offset >= TimerBase(t)) return t;
    }
    return 0;
}

void EmRegsDragonball::InstallTimersAndPwm() {
    for (int t = 0; t < TimerCount(); ++t) {
        uint16_t base = TimerBase(t);
        Install(base + kTCTL, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteTimerControl);
        Install(base + kTPRER, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteTimerControl);
        Install(base + kTCMP, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteTimerCompare);
        Install(base + kTCR, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteTimerCompare);
        Install(base + kTCN, 2, &EmRegsDragonball::ReadTimerCount, &EmRegs::WriteIgnored);
        Install(base + kTSTAT, 2, &EmRegsDragonball::ReadTimerStatus, &EmRegsDragonball::WriteTimerStatus);
    }
    // Palm OS writes IMR as a long as often as by its low word; both may unmask a timer.
    Install(kIMR, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteIMRLow);
    Install(kIMR + 2, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteIMRLow);
    Install(kPWMC, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WritePWMC);
    Install(kPWMS, 1, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WritePWMS);
    // Each PWMS byte has its own handler, so WritePWMS can tell a write of the sample byte from
    // one of the other byte.
    Install(kPWMS + 1, 1, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WritePWMS);
    Install(kPWMP, 1, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WritePWMP);
    Install(kPWMCNT, 1, &EmRegs::ReadRegisterWords, &EmRegs::WriteIgnored);
}

void EmRegsDragonball::WriteTimerControl(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    RescheduleTimers();
}

void EmRegsDragonball::WriteTimerCompare(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    // On the EZ a new compare value moves no deadline until the next reschedule.
    if (IsVZ()) RescheduleTimers();
}

uint32_t EmRegsDragonball::ReadTimerCount(emuptr address, int size) {
    // TCN is only current after an update, so the update comes before the read.
    RescheduleTimers();
    return ReadRegisterWords(address, size);
}

uint32_t EmRegsDragonball::ReadTimerStatus(emuptr address, int size) {
    RescheduleTimers();
    int t = TimerIndexOf(address);
    // Status bits the guest has read become clearable; WriteTimerStatus clears only these, and
    // only where 0 is written.
    fTimerStatusSeen[t] |= Reg16(uint16_t(TimerBase(t) + kTSTAT));
    return ReadRegisterWords(address, size);
}

void EmRegsDragonball::WriteTimerStatus(emuptr address, int size, uint32_t value) {
    int t = TimerIndexOf(address);
    uint16_t offset = uint16_t(TimerBase(t) + kTSTAT);
    uint16_t written;
    if (size == 1) {
        // A byte write leaves the other half of the register alone.
        bool high = ((address - kStart) & 1) == 0;
        // Example: 0x00 written to the odd address gives 0xFF00, so only low-byte bits can clear.
        written = high ? uint16_t(value << 8 | 0x00FF) : uint16_t(0xFF00 | (value & 0xFF));
    } else {
        written = FirstWord(size, value);
    }
    // Example: TSTAT 0x0001 seen and 0 written gives 0x0001 & (0xFFFE | 0) = 0. If the flag was
    // not seen, ~0 keeps it set.
    uint16_t tstat = uint16_t(Reg16(offset) & (~fTimerStatusSeen[t] | written));
    SetReg16(offset, tstat);
    // Each write uses up the seen bits, so clearing again needs a fresh read.
    fTimerStatusSeen[t] = 0;
    // The request is withdrawn only when the compare flag ends up clear.
    if (!(tstat & kTstatCompare)) SetPending(TimerIrqBit(t), false);
    RescheduleTimers();
}

void EmRegsDragonball::WriteIMRLow(emuptr address, int size, uint32_t value) {
    WriteIMR(address, size, value);
    RescheduleTimers();
}

void EmRegsDragonball::WritePWMC(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    // Only a write that clears the enable bit stops a playing tone; setting the enable bit starts
    // nothing until a sample is written.
    if (fPwmActive && !(FirstWord(size, value) & kPwmcEnable)) {
        fPwmActive = false;
        RecomputePwmTone();
    }
}

void EmRegsDragonball::WritePWMS(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    // The sample is the low byte; a byte write of the high one alone plays nothing.
    if (size == 1 && address == kStart + kPWMS) return;
    if (Reg16(kPWMC) & kPwmcEnable) {
        fPwmActive = true;
        RecomputePwmTone();
    }
}

void EmRegsDragonball::WritePWMP(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    // A new period retunes only a tone already playing.
    if (fPwmActive) RecomputePwmTone();
}

void EmRegsDragonball::RecomputePwmTone() {
    if (!fPwmActive) {
        // A dispatch of (-1, -1) means silence.
        gPwmSoundEvent.Dispatch(-1, -1);
        return;
    }
    PwmTone tone = ComputePwmTone(Reg16(kPWMC), Reg8(kPWMP), Reg8(kPWMS + 1), TimerClockHz(), IsVZ());
    // A tone that is not publishable dispatches nothing, so the last published tone keeps playing.
    if (tone.publish) gPwmSoundEvent.Dispatch(tone.frequency, tone.duty);
}

void EmRegsDragonball::ClearTimerCounters() {
    for (int t = 0; t < TimerCount(); ++t) SetReg16(uint16_t(TimerBase(t) + kTCN), 0);
}

void EmRegsDragonball::StopSound() { SetReg16(kPWMC, Reg16(kPWMC) & ~kPwmcEnable); }

uint32_t EmRegsDragonball::CyclesUntilNextEvent(uint64_t cycleTotal) {
    fCurrentCycles = cycleTotal;
    // With the deadline passed or a unit busy, the loop is asked back after 1 cycle; otherwise the
    // gap is clamped to 32 bits.
    if (cycleTotal >= fTimerDeadline || UnitBusy()) return 1;
    uint64_t left = fTimerDeadline - cycleTotal;
    return left > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(left);
}

uint64_t EmRegsDragonball::OnCycles(void* context, uint64_t cycleTotal, bool) {
    auto* self = static_cast<EmRegsDragonball*>(context);
    // Load sets fPwmDirty; the tone is dispatched on the first cycle callback after it.
    if (self->fPwmDirty) {
        self->RecomputePwmTone();
        self->fPwmDirty = false;
    }
    // With the system clock stopped, fCurrentCycles is left as it was and no deadline is returned.
    if (self->fClockStopped) return kNoCycleDeadline;
    self->OnCyclesUnits(self->fCurrentCycles, cycleTotal);
    self->fCurrentCycles = cycleTotal;
    if (cycleTotal >= self->fTimerDeadline) self->RescheduleTimers();
    return std::min(self->fTimerDeadline, self->UnitsDeadline());
}

void EmRegsDragonball::RescheduleTimers() {
    // All ones means no deadline; each UpdateTimer can only lower it, so the result is the
    // earliest over all timers.
    fTimerDeadline = ~uint64_t(0);
    // While the PLL is off the timers stand still; the PLLCR write that restarts it catches up.
    if (SystemClockStopped()) return;
    UpdateTimers();
}

void EmRegsDragonball::UpdateTimers() {
    for (int t = 0; t < TimerCount(); ++t) UpdateTimer(t);
}

void EmRegsDragonball::UpdateTimer(int t) {
    uint16_t base = TimerBase(t);
    uint32_t irqBit = TimerIrqBit(t);
    uint16_t tctl = Reg16(base + kTCTL);
    double f = TimerFrequency(tctl, Reg16(base + kTPRER), TimerClockHz());
    double c = SessionClockRate();
    uint64_t now = fCurrentCycles;
    double& last = fTimerLastUpdate[t];
    // A stopped timer keeps its last update at now, so when it starts its ticks count from then.
    if (f == 0 || !(tctl & kTctlEnable) || c == 0) {
        last = double(now);
        return;
    }

    // A last update ahead of the cycle total (a restored or re-initialised session) counts as
    // no time passed.
    double elapsedTicks = f * (double(now) - last) / c;
    uint64_t ticks = 0;
    // Huge tick counts are clamped to 2^63 before the integer conversion; zero or negative elapsed
    // time gives no ticks.
    if (elapsedTicks >= 9.2e18) {
        ticks = uint64_t(1) << 63;
    } else if (elapsedTicks > 0) {
        ticks = uint64_t(elapsedTicks);
    }
    uint16_t tcmp = Reg16(base + kTCMP);
    uint16_t oldCount = Reg16(base + kTCN);
    uint64_t count = oldCount + ticks;
    uint16_t tcn = uint16_t(count);
    // Only whole ticks advance last, so the fraction is kept for the next update. Example: 256
    // cycles per tick and 1000 cycles elapsed give 3 ticks; last moves 768 and 232 cycles carry
    // over.
    last += c * double(ticks) / f;

    bool freeRun = tctl & kTctlFreeRun;
    // A free-running counter passes the compare value once per wrap; it fires when it reaches
    // it, not at every look while it sits above it.
    bool reached = freeRun ? ticks > 0 && uint16_t(tcmp - oldCount - 1) < ticks : count >= tcmp;
    uint32_t imr = Reg32(kIMR);
    if (reached) {
        SetReg16(base + kTSTAT, Reg16(base + kTSTAT) | kTstatCompare);
        // In restart mode the ticks past the compare carry into the new count. Example: tcmp 100,
        // count 130 gives TCN 30.
        if (!freeRun) tcn = uint16_t(count - tcmp);
        SetReg16(base + kTCN, tcn);
        if (!(tctl & kTctlIrqEnable)) return;
        SetPending(irqBit, true);
        // No deadline is kept for a timer whose IMR bit is set or whose interrupt enable is clear;
        // a request raised at compare stays pending.
        if (imr & irqBit) return;
    } else {
        SetReg16(base + kTCN, tcn);
        if ((imr & irqBit) || !(tctl & kTctlIrqEnable)) return;
    }

    uint32_t remaining = uint16_t(tcmp - tcn);
    // A remaining count of 0 means a whole wrap (65536 ticks) in free-run mode, and one tick
    // otherwise.
    if (remaining == 0) remaining = freeRun ? 0x10000 : 1;
    double cyclesPerTick = c / f;
    // Counted from the last whole tick, not from now: a look at the counter between two ticks
    // (a TCN read, a restored session) must not push the compare back by the part tick since.
    double due = last + cyclesPerTick * remaining - double(now);
    uint64_t d = due > 0 ? uint64_t(std::ceil(due)) : 1;
    // If rounding leaves the tick count at now + d short of the compare, one more tick's worth of
    // cycles is added, so the callback lands at or after the compare tick.
    if (uint64_t(f * (double(now + d) - last) / c) < remaining) d += uint64_t(cyclesPerTick);
    if (d == 0) d = 1;
    if (now + d < fTimerDeadline) fTimerDeadline = now + d;
}
