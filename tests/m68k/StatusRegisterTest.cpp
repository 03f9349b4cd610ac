/*
 * Unit tests for converting the status register between regs.sr and the separate flag globals, and
 * for the brief extension word's address computation. Each fixture test starts from zeroed
 * registers and flags, sets regs.sr or the flags, calls UnpackStatusRegister or
 * PackStatusRegister, and checks the result.
 */
#include <gtest/gtest.h>

#include "m68k/M68kState.h"

namespace {

class StatusRegisterTest : public ::testing::Test {
protected:
    // Registers and flags are shared globals, so each test clears them; otherwise an earlier
    // test's values would leak into the next.
    void SetUp() override {
        regs = {};
        flagC = flagZ = flagN = flagV = flagX = 0;
    }
};

TEST_F(StatusRegisterTest, PackPutsEachFlagInItsBit) {
    struct Case { uint32_t* flag; uint16_t bit; } cases[] = {
        {&flagC, 0x01}, {&flagV, 0x02}, {&flagZ, 0x04}, {&flagN, 0x08}, {&flagX, 0x10}};
    for (const auto& c : cases) {
        flagC = flagZ = flagN = flagV = flagX = 0;
        *c.flag = 1;
        PackStatusRegister();
        EXPECT_EQ(regs.sr, c.bit);
    }
}

TEST_F(StatusRegisterTest, UndefinedBitsPackAsZero) {
    regs.sr = 0xFFFF;
    regs.s = 1;
    UnpackStatusRegister();
    PackStatusRegister();
    // 0xFFFF comes back as 0xF71F: bits 11 and 5-7 pack as zero.
    EXPECT_EQ(regs.sr, 0xF71F);
}

TEST_F(StatusRegisterTest, LeavingSupervisorSwapsStacks) {
    // With S set, loading an SR of 0 moves the supervisor A7 into isp and makes USP the active A7.
    regs.s = 1;
    regs.reg[15] = 0x1000;
    regs.usp = 0x2000;
    regs.sr = 0x0000;
    UnpackStatusRegister();
    EXPECT_EQ(regs.reg[15], 0x2000u);
    EXPECT_EQ(regs.isp, 0x1000u);
    EXPECT_EQ(regs.s, 0);
}

TEST_F(StatusRegisterTest, SameModeMovesNoStack) {
    regs.s = 1;
    regs.reg[15] = 0x1000;
    regs.usp = 0x2000;
    regs.sr = 0x2700;
    UnpackStatusRegister();
    EXPECT_EQ(regs.reg[15], 0x1000u);
    EXPECT_EQ(regs.intmask, 7u);
}

TEST_F(StatusRegisterTest, EveryUnpackRequestsInterruptRecheck) {
    regs.s = 1;
    regs.sr = 0x2000;
    UnpackStatusRegister();
    EXPECT_EQ(regs.specialflags, kSpecialIntRecheck);
    regs.sr = 0xA000;  // T1
    UnpackStatusRegister();
    EXPECT_EQ(regs.specialflags, kSpecialIntRecheck | kSpecialTraceArmed);
    // The next unpack with T1 clear drops kSpecialTraceDue as well.
    regs.specialflags |= kSpecialTraceDue;
    regs.sr = 0x2000;
    UnpackStatusRegister();
    EXPECT_EQ(regs.specialflags, kSpecialIntRecheck);
}

TEST(BriefExtensionTest, IndexWidthFromBit11) {
    regs = {};
    regs.reg[1] = 0x0001FFFF;
    // Extension 0x1000 selects D1 as a word index: 0xFFFF is -1, giving 0x1000 - 1.
    EXPECT_EQ(BriefExtensionAddress(0x1000, 0x1000), 0x0FFFu);           // D1.W = -1
    EXPECT_EQ(BriefExtensionAddress(0x1000, 0x1800), 0x1000u + 0x1FFFF);  // D1.L
    EXPECT_EQ(BriefExtensionAddress(0x1000, 0x1700), 0x0FFFu);           // bits 8-10 ignored
    EXPECT_EQ(BriefExtensionAddress(0x1000, 0x10FE), 0x0FFDu);           // negative d8
}

}  // namespace
