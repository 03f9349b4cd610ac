// The EZ's and VZ's clock and chip-select answers and the bank-table rebuild requests.
#include <gtest/gtest.h>

#include "DragonballUnitBoard.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegsDragonballClock.h"

namespace {

TEST(DragonballClock, SystemClockTable) {
    struct Case {
        uint16_t pllcr, pllfsr;
        bool vz;
        uint32_t hz;
    } cases[] = {
        {0x2430, 0x0123, false, 8290304},   // EZ reset
        {0x24B3, 0x0123, true, 8290304},    // VZ reset
        {0x2410, 0x0123, false, 16580608},  // EZ without the prescaler
        {0x2493, 0x0123, true, 16580608},   // VZ without the prescaler
        {0x0010, 0x0123, false, 8290304},   // EZ S = 0: vco / 2
        {0x0310, 0x0123, false, 1036288},   // S = 3: vco / 16
        {0x0410, 0x0123, false, 16580608},  // S = 4: vco itself
        {0x2423, 0x0123, true, 16580608},   // VZ low VCO range off, prescaler on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "PLLCR 0x" << c.pllcr << " vz " << c.vz);
        EXPECT_EQ(DragonballClock::SystemClockHz(c.pllcr, c.pllfsr, c.vz), c.hz);
    }
}

TEST(DragonballClock, PllfsrReadsAlternateInBit15) {
    VZUnitBoard board;
    uint32_t first = board.ReadWord(kRegs + 0x202);
    uint32_t second = board.ReadWord(kRegs + 0x202);
    EXPECT_EQ(first ^ second, 0x8000u);
}

template <class Board>
void ExpectRomWindow(uint16_t csaReset) {
    Board board;
    EXPECT_EQ(board.ReadWord(kRegs + 0x110), csaReset);
    EXPECT_FALSE(board.RomChipSelectEnabled());
    EXPECT_EQ(board.RomWindowSize(), 0x1000000u);
    EXPECT_EQ(board.RomBaseAddress(), 0xFFFFFFFFu);
    board.WriteWord(kRegs + 0x100, 0x8000);  // CSGBA
    board.WriteWord(kRegs + 0x110, 0x0001);
    EXPECT_EQ(board.RomWindowSize(), 0x20000u);
    EXPECT_EQ(board.RomBaseAddress(), 0x10000000u);
}

TEST(DragonballClock, RomWindowFromCsaAndCsgba) {
    ExpectRomWindow<EZUnitBoard>(0x00E0);
    ExpectRomWindow<VZUnitBoard>(0x00B0);
}

TEST(DragonballClock, ChipSelectWritesRebuildOnlyWhenTheSizeChanges) {
    struct Case {
        uint16_t offset, value;
        int rebuilds;
    } cases[] = {
        {0x110, 0x00E0, 0},  // CSA rewritten as it is
        {0x110, 0x00E1, 0},  // only the enable bit
        {0x110, 0x00E3, 1},  // size bits
        {0x116, 0x0000, 0},  // CSD as it is
        {0x116, 0x2000, 0},  // write protection alone
        {0x116, 0x0800, 1},  // unprotected size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.offset << " := 0x" << c.value);
        EZUnitBoard board;
        board.WriteWord(kRegs + c.offset, c.value);
        EXPECT_EQ(board.fBankRebuilds, c.rebuilds);
    }
}

TEST(DragonballClock, CsdWriteProtectsAtOnce) {
    EZUnitBoard board;
    board.WriteWord(kRegs + 0x116, 0x2000);
    EXPECT_TRUE(gStorageWriteProtect);
    board.WriteWord(kRegs + 0x116, 0x0000);
    EXPECT_FALSE(gStorageWriteProtect);
    EXPECT_EQ(board.fBankRebuilds, 0);
    gStorageWriteProtect = true;
}

TEST(DragonballClock, DynamicRamSize) {
    EZUnitBoard ez;
    ez.WriteWord(kRegs + 0x116, 0x1800);
    EXPECT_EQ(ez.DynamicRamSize(), 0x40000u);

    struct Case {
        uint16_t csctrl1, csd;
        uint32_t size;
    } cases[] = {
        {0x0000, 0x0800, 0x10000},   // as the EZ
        {0x4040, 0x0203, 0x20000},   // SIZ 1 with DSIZ: 16 MiB / 128
        {0x4050, 0x1A03, 0x1000000}, // x = 7: the whole range
        {0x4040, 0x020F, 0x10000},   // out of spec: 8 MiB / 128
        {0x4000, 0x0005, 0x400},     // SIZ 2 without DSIZ: 128 KiB / 128
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "CSCTRL1 0x" << c.csctrl1 << " CSD 0x" << c.csd);
        VZUnitBoard vz;
        vz.WriteWord(kRegs + 0x10A, c.csctrl1);
        vz.WriteWord(kRegs + 0x116, c.csd);
        EXPECT_EQ(vz.DynamicRamSize(), c.size);
    }
}

TEST(DragonballClock, VZControlWriteRebuildsOnItsSizeBits) {
    VZUnitBoard board;
    board.WriteWord(kRegs + 0x10A, 0x0001);
    EXPECT_EQ(board.fBankRebuilds, 0);
    board.WriteWord(kRegs + 0x10A, 0x0041);
    EXPECT_EQ(board.fBankRebuilds, 1);
    board.WriteWord(kRegs + 0x10A, 0x4041);
    EXPECT_EQ(board.fBankRebuilds, 2);
}

TEST(DragonballClock, M515RamMask) {
    EXPECT_EQ(DragonballClock::M515RamMask(0x0018), 0xFFFFFFu);
    EXPECT_EQ(DragonballClock::M515RamMask(0x0008), 0xBFFFFFu);
    EXPECT_EQ(DragonballClock::M515RamMask(0x0000), 0x3FFFFFu);
    EXPECT_EQ(DragonballClock::M515RamMask(0x0010), 0x7FFFFFu);
}

}  // namespace
