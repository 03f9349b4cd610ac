// The EZ and VZ timers advanced from the cycle total, their compare deadline, and the PWM tone.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DragonballCpuRig.h"
#include "DragonballUnitBoard.h"
#include "emulator/EmEvent.h"
#include "emulator/hardware/EmRegsDragonballTimers.h"

namespace {

using Regs = EmRegsDragonball;

constexpr uint32_t kResetClock = 8290304;
// The session's clock rate at the reset clock: one emulated second.
constexpr uint64_t kSecond = kResetClock / 2;
// Cycles until n ticks of the 32768 Hz source have passed (126.5 cycles a tick).
constexpr uint64_t Ticks(uint64_t n) { return (n * kSecond + 32767) / 32768; }
// Enabled, 32768 Hz source, compare interrupt enabled.
constexpr uint16_t kTctl32k = 0x0001 | 4 << 1 | 0x0010;

template <class Board>
void StartOneSecondTimer(Board& board, emuptr timerBase = kRegs + 0x600, uint32_t unmask = Regs::kIntTimer) {
    board.WriteWord(kRegs + 0x306, 0xFFFF & ~unmask);  // IMR low word
    board.WriteWord(timerBase + 2, 0);                 // TPRER
    board.WriteWord(timerBase + 4, 0x8000);            // TCMP
    board.WriteWord(timerBase, kTctl32k);
}

TEST(DragonballTimer, ResetClockIs8290304HzOnBothChips) {
    EZUnitBoard ez;
    VZUnitBoard vz;
    EXPECT_EQ(ez.SystemClockHz(), kResetClock);
    EXPECT_EQ(vz.SystemClockHz(), kResetClock);
}

template <class Board>
void ExpectOneInterruptPerSecond(emuptr timerBase, uint32_t irqBit, uint32_t clockRate) {
    SCOPED_TRACE(testing::Message() << "clock rate " << clockRate);
    Board board;
    board.fClockRate = clockRate;
    StartOneSecondTimer(board, timerBase, irqBit);
    const uint64_t second = clockRate;
    const uint64_t tick = clockRate / 32768;
    EXPECT_EQ(board.TimerDeadline(), second);
    // A stopped CPU sleeps straight to the compare.
    EXPECT_EQ(board.CyclesUntilNextEvent(0), second);

    board.RunTo(second - tick);
    EXPECT_FALSE(board.Reg32(Regs::kIPR) & irqBit);
    board.RunTo(second);
    EXPECT_TRUE(board.Reg32(Regs::kIPR) & irqBit);
    EXPECT_TRUE(board.Reg32(Regs::kISR) & irqBit);
    EXPECT_EQ(board.Reg16(uint16_t(timerBase - kRegs + 8)), 0u);  // restarted
    EXPECT_EQ(board.CyclesUntilNextEvent(second), second);        // the next compare
}

TEST(DragonballTimer, CompareFiresAfterOneEmulatedSecond) {
    // The session's rate at the reset clock, and the reset clock itself as a rate.
    for (uint32_t rate : {uint32_t(kSecond), kResetClock}) {
        ExpectOneInterruptPerSecond<EZUnitBoard>(kRegs + 0x600, Regs::kIntTimer, rate);
        ExpectOneInterruptPerSecond<VZUnitBoard>(kRegs + 0x600, Regs::kIntTimer, rate);
        ExpectOneInterruptPerSecond<VZUnitBoard>(kRegs + 0x610, Regs::kIntTimer2, rate);
    }
}

TEST(DragonballTimer, SecondCompareComesOneSecondLater) {
    EZUnitBoard board;
    StartOneSecondTimer(board);
    board.RunTo(kSecond);
    // The guest acknowledges: read TSTAT, write 0.
    EXPECT_EQ(board.ReadWord(kRegs + 0x60A) & 1, 1u);
    board.WriteWord(kRegs + 0x60A, 0);
    EXPECT_FALSE(board.Reg32(Regs::kIPR) & Regs::kIntTimer);
    EXPECT_EQ(board.TimerDeadline(), 2u * kSecond);
    board.RunTo(2 * kSecond - 1);
    EXPECT_FALSE(board.Reg32(Regs::kIPR) & Regs::kIntTimer);
    board.RunTo(2 * kSecond);
    EXPECT_TRUE(board.Reg32(Regs::kIPR) & Regs::kIntTimer);
}

TEST(DragonballTimer, StatusClearsOnlyAfterItWasReadAsSet) {
    struct Case {
        bool readFirst;
        int size;  // of the clearing write
        emuptr address;
        bool cleared;
    } cases[] = {
        {false, 2, kRegs + 0x60A, false},
        {true, 2, kRegs + 0x60A, true},
        {true, 4, kRegs + 0x60A, true},
        {true, 1, kRegs + 0x60B, true},   // the byte holding bit 0
        {true, 1, kRegs + 0x60A, false},  // the other byte leaves bit 0 alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "read " << c.readFirst << " size " << c.size);
        EZUnitBoard board;
        StartOneSecondTimer(board);
        board.RunTo(kSecond);
        if (c.readFirst) board.ReadWord(kRegs + 0x60A);
        switch (c.size) {
            case 1: board.WriteByte(c.address, 0); break;
            case 2: board.WriteWord(c.address, 0); break;
            case 4: board.WriteLong(c.address, 0); break;
        }
        EXPECT_EQ((board.Reg16(0x60A) & 1) == 0, c.cleared);
        EXPECT_EQ((board.Reg32(Regs::kIPR) & Regs::kIntTimer) == 0, c.cleared);
    }
}

TEST(DragonballTimer, FreeRunPassesTheCompareAndWraps) {
    EZUnitBoard board;
    board.WriteWord(kRegs + 0x604, 0x0010);              // TCMP
    board.WriteWord(kRegs + 0x600, 0x0001 | 4 << 1 | 0x0100);  // free-run, no interrupt
    board.RunTo(Ticks(0x20));
    EXPECT_EQ(board.ReadWord(kRegs + 0x608), 0x20u);  // past TCMP, not restarted
    EXPECT_EQ(board.Reg16(0x60A) & 1, 1u);
    // Acknowledged while the counter sits above the compare: it stays clear until the next pass.
    board.ReadWord(kRegs + 0x60A);
    board.WriteWord(kRegs + 0x60A, 0);
    board.RunTo(Ticks(0x30));
    EXPECT_EQ(board.ReadWord(kRegs + 0x60A) & 1, 0u);
    board.RunTo(Ticks(0x10005));
    EXPECT_EQ(board.ReadWord(kRegs + 0x608), 5u);
    EXPECT_EQ(board.ReadWord(kRegs + 0x60A) & 1, 0u);
    board.RunTo(Ticks(0x10010));
    EXPECT_EQ(board.ReadWord(kRegs + 0x60A) & 1, 1u);
}

TEST(DragonballTimer, StoppedPllFreezesTheTimerAndCatchesUp) {
    EZUnitBoard board;
    board.WriteWord(kRegs + 0x604, 0xFFFF);
    board.WriteWord(kRegs + 0x600, 0x0001 | 4 << 1);
    board.WriteWord(kRegs + 0x200, 0x2438);  // PLL off
    EXPECT_TRUE(board.SystemClockStopped());
    board.RunTo(Ticks(1000));
    EXPECT_EQ(board.ReadWord(kRegs + 0x608), 0u);
    EXPECT_EQ(board.TimerDeadline(), ~uint64_t(0));
    board.WriteWord(kRegs + 0x200, 0x2430);  // on again
    EXPECT_EQ(board.ReadWord(kRegs + 0x608), 1000u);
}

TEST(DragonballTimer, LongImrWriteUnmasksTheTimer) {
    EZUnitBoard board;
    board.WriteWord(kRegs + 0x604, 0x8000);
    board.WriteWord(kRegs + 0x600, kTctl32k);
    EXPECT_EQ(board.TimerDeadline(), ~uint64_t(0));  // masked: nothing to wake for
    board.WriteLong(kRegs + 0x304, 0x00FFFFFD);
    EXPECT_EQ(board.TimerDeadline(), kSecond);
}

TEST(DragonballTimer, ClearTimerCountersZeroesEveryCounter) {
    VZUnitBoard board;
    board.SetReg16(0x608, 7);
    board.SetReg16(0x618, 9);
    board.ClearTimerCounters();
    EXPECT_EQ(board.Reg16(0x608), 0u);
    EXPECT_EQ(board.Reg16(0x618), 0u);
}

TEST(DragonballPwm, ToneTable) {
    using DragonballTimers::ComputePwmTone;
    struct Case {
        uint16_t pwmc;
        uint8_t pwmp, sample;
        uint32_t clock;
        bool vz, publish;
        double frequency, duty;
    } cases[] = {
        {0x0010, 0x7E, 0x3F, 16580608, false, false, 64768, 0.5},
        {0x0710, 0x7E, 0x3F, 16580608, false, true, 8096, 0.5},
        {0x0710, 0x7E, 0x3F, 16580608, true, true, 8096, 0.5},
        {0x0010, 0xFF, 0x80, 10240000, false, false, 20000, 0x80 / 255.0},  // EZ: below only
        {0x0010, 0xFF, 0x80, 10240000, true, true, 20000, 0x80 / 255.0},    // VZ: up to
        {0x8011, 0x00, 0x10, 16580608, false, true, 32768.0 / 4 / 2, 0},     // PWMP 0: no trap
        {0x7F13, 0xFE, 0xFE, 16580608, true, true, 16580608.0 / 128 / 16 / 256, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "PWMC 0x" << c.pwmc << " PWMP 0x" << int(c.pwmp));
        auto tone = ComputePwmTone(c.pwmc, c.pwmp, c.sample, c.clock, c.vz);
        EXPECT_DOUBLE_EQ(tone.frequency, c.frequency);
        EXPECT_EQ(tone.publish, c.publish);
        if (tone.publish) {
            EXPECT_DOUBLE_EQ(tone.duty, c.duty);
        }
    }
}

TEST(DragonballPwm, GuestPublishesAndSilencesStopSoundDoesNot) {
    std::vector<std::pair<double, double>> tones;
    int32_t handle = gPwmSoundEvent.AddHandler([&](double f, double d) { tones.push_back({f, d}); });
    EZUnitBoard board;
    board.WriteWord(kRegs + 0x500, 0x0710);  // PWMC: enabled, prescaler 7
    board.WriteByte(kRegs + 0x504, 0x7E);    // PWMP
    EXPECT_TRUE(tones.empty());
    board.WriteByte(kRegs + 0x503, 0x3F);  // the sample starts the tone
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_DOUBLE_EQ(tones[0].first, kResetClock / 8.0 / 2 / 128);
    EXPECT_DOUBLE_EQ(tones[0].second, 0.5);

    board.StopSound();
    EXPECT_EQ(board.Reg16(0x500) & 0x10, 0u);
    EXPECT_EQ(tones.size(), 1u);

    board.WriteByte(kRegs + 0x503, 0x3F);  // not enabled: nothing
    EXPECT_EQ(tones.size(), 1u);
    board.WriteWord(kRegs + 0x500, 0x0710);
    board.WriteByte(kRegs + 0x503, 0x3F);
    board.WriteWord(kRegs + 0x500, 0x0700);  // the guest switches it off
    ASSERT_EQ(tones.size(), 3u);
    EXPECT_EQ(tones[2], std::make_pair(-1.0, -1.0));
    gPwmSoundEvent.RemoveHandler(handle);
}

// The timer under the real 68000: the guest programs a one-second compare and sleeps in STOP;
// the run loop skips to the deadline and the compare interrupt wakes it.
TEST(DragonballTimerCpu, StoppedProcessorWakesAtTheCompare) {
    DragonballCpuRig<EZUnitBoard> rig;
    rig.Program({
        0x11FC, 0x0040, 0xF300,          // MOVE.B #$40,($FFFFF300).W   IVR
        0x31FC, 0x0000, 0xF602,          // MOVE.W #0,($FFFFF602).W     TPRER
        0x31FC, 0x8000, 0xF604,          // MOVE.W #$8000,($FFFFF604).W TCMP
        0x21FC, 0x00FF, 0xFFFD, 0xF304,  // MOVE.L #$00FFFFFD,($FFFFF304).W   IMR: timer on
        0x31FC, 0x0019, 0xF600,          // MOVE.W #$0019,($FFFFF600).W TCTL: 32 kHz, interrupt
        0x4E72, 0x2000,                  // STOP #$2000
    });
    // The run loop's stopped path skips straight to the deadline within the one call.
    uint64_t ran = rig.cpu->Execute(200);
    EXPECT_FALSE(rig.cpu->IsStopped());
    EXPECT_GE(ran, kSecond);
    EXPECT_LT(ran, kSecond + 200);
    EXPECT_EQ(rig.board->TimerDeadline(), ran + kSecond);
    EXPECT_EQ(regs.intmask, 6u);
    EXPECT_GE(regs.pc, rig.VectorHandler(0x40 + 6));
    EXPECT_LT(regs.pc, rig.VectorHandler(0x40 + 7));
}

}  // namespace
