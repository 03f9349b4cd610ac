// The EZ's and VZ's real-time clock against an injected host clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "DragonballUnitBoard.h"
#include "emulator/EmEvent.h"
#include "emulator/hardware/EmRegsDragonballRTC.h"

namespace {

using Regs = EmRegsDragonball;

constexpr int64_t kDay = 86400;
constexpr int64_t kSomeMidnight = 20000 * kDay;  // 2024-10-04 00:00:00 UTC

class DragonballRtc : public testing::Test {
protected:
    void SetUp() override {
        // Forcing UTC and re-reading TZ makes local time of day equal host seconds modulo kDay, so
        // every value below counts from kSomeMidnight without an offset.
        setenv("TZ", "UTC0", 1);
        tzset();
    }
};

template <class Board>
void ArmAlarm(Board& board, uint32_t alarm) {
    // The clock is enabled before the alarm and its interrupt enable are written.
    board.WriteWord(kRegs + 0xB0C, 0x0080);  // RTCCTL: enabled
    // The alarm register uses the time register's packing, so 10 means 00:00:10.
    board.WriteLong(kRegs + 0xB04, alarm);
    board.WriteWord(kRegs + 0xB10, 0x0004);  // RTCIENR: alarm
}

TEST_F(DragonballRtc, TimeReadsTheHostClock) {
    VZUnitBoard board;
    board.fHostTime = kSomeMidnight + 13 * 3600 + 5 * 60 + 7;
    // The register packs hours in the top byte, minutes in the next and seconds in the low byte:
    // 13:05:07 gives 0x0D, 0x05, 0x00, 0x07.
    EXPECT_EQ(board.ReadLong(kRegs + 0xB00), 0x0D050007u);
    board.fHostTime += 1;
    EXPECT_EQ(board.ReadLong(kRegs + 0xB00), 0x0D050008u);
    board.fHostTime = kSomeMidnight + kDay - 1;
    // 23:59:59 gives 0x17, 0x3B, 0x00, 0x3B; one second later the count wraps to all zeros.
    EXPECT_EQ(board.ReadLong(kRegs + 0xB00), 0x173B003Bu);
    board.fHostTime += 1;
    EXPECT_EQ(board.ReadLong(kRegs + 0xB00), 0u);
}

TEST_F(DragonballRtc, AlarmAfterMidnightFiresOnceAtItsSecond) {
    EZUnitBoard board;
    ArmAlarm(board, 10);  // 00:00:10
    struct Step {
        int64_t secondOfDay;  // of the day after kSomeMidnight, negative for the day before
        bool fires;
    } steps[] = {
        {-2, true},   // first look: already past today
        {-1, false},  // the midnight crossing is not the alarm
        {0, false},
        {5, false},
        {10, true},
        {11, false},
        {12, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "second " << s.secondOfDay);
        // Each step places the host clock relative to the midnight after kSomeMidnight, so -2 is
        // 23:59:58 on the day before.
        board.fHostTime = kSomeMidnight + kDay + s.secondOfDay;
        board.TickHardware(false);
        // Bit 2 of RTCISR is the alarm status; it must match the RTC request in IPR.
        EXPECT_EQ((board.Reg16(0xB0E) & 0x0004) != 0, s.fires);
        EXPECT_EQ((board.Reg32(Regs::kIPR) & Regs::kIntRTC) != 0, s.fires);
        // Writing the bit back clears it, so each step sees only its own firing.
        board.WriteWord(kRegs + 0xB0E, 0x0004);  // acknowledge
    }
}

TEST_F(DragonballRtc, StatusByteWritesClearTheirOwnHalf) {
    struct Case {
        emuptr address;
        uint16_t left;
    } cases[] = {
        {kRegs + 0xB0F, 0x0400},
        {kRegs + 0xB0E, 0x0004},
    };
    for (const Case& c : cases) {
        VZUnitBoard board;
        board.SetReg16(0xB0E, 0x0404);
        // The register is big-endian: 0xB0F is the low byte and 0xB0E the high one, and a write of
        // 0x04 clears bit 2 or bit 10 of the word respectively.
        board.WriteByte(c.address, 0x04);
        EXPECT_EQ(board.Reg16(0xB0E), c.left);
    }
}

TEST_F(DragonballRtc, InterruptNeedsTheClockEnabled) {
    struct Case {
        uint16_t rtcctl, isr, ienr;
        bool pending;
    } cases[] = {
        {0x0080, 0x0004, 0x0004, true},
        {0x0000, 0x0004, 0x0004, false},
        {0x0100, 0x0004, 0x0004, false},
        {0x0080, 0x0004, 0x0008, false},
        {0x0080, 0x0030, 0x0030, true},  // bit 4 counts, bit 5 does not
        {0x0080, 0x0020, 0x0020, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.rtcctl << " " << c.isr << " " << c.ienr);
        EZUnitBoard board;
        // The status is set directly, without the write-to-clear path; the writes that follow make
        // the block re-evaluate its request.
        board.SetReg16(0xB0E, c.isr);
        board.WriteWord(kRegs + 0xB10, c.ienr);
        // RTCCTL is written last, so the request is decided when the enable arrives; 0x0100
        // without 0x0080 does not count as enabled.
        board.WriteWord(kRegs + 0xB0C, c.rtcctl);
        EXPECT_EQ((board.Reg32(Regs::kIPR) & Regs::kIntRTC) != 0, c.pending);
    }
    EZUnitBoard ez;
    VZUnitBoard vz;
    // After reset the EZ's clock is off and the VZ's is on.
    EXPECT_EQ(ez.ReadWord(kRegs + 0xB0C), 0x0000u);
    EXPECT_EQ(vz.ReadWord(kRegs + 0xB0C), 0x0080u);
}

TEST_F(DragonballRtc, DayChangeRaisesTheDayInterrupt) {
    VZUnitBoard board;
    gDayChangeEvent.Dispatch();
    EXPECT_EQ(board.Reg16(0xB0E) & 0x0008, 0u);  // not enabled
    board.WriteWord(kRegs + 0xB10, 0x0008);
    // The VZ's reset already enables the clock, so only the day bit in RTCIENR is needed for the
    // request.
    gDayChangeEvent.Dispatch();
    EXPECT_EQ(board.Reg16(0xB0E) & 0x0008, 0x0008u);
    EXPECT_TRUE(board.Reg32(Regs::kIPR) & Regs::kIntRTC);
}

}  // namespace
