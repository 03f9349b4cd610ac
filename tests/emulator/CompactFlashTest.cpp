// The HandEra's empty CompactFlash card: what the attribute and common memory answer with the
// CPLD's power, access and byte order, and the ATA task file through a read, a write, identify,
// diagnostics and an unsupported command.
#include <gtest/gtest.h>

#include "emulator/hardware/handera/EmRegsCFMemCard.h"

namespace {

using CF = EmRegsCFMemCard;
constexpr emuptr kTask = CF::kStart + CF::kTaskFile;

class CompactFlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        fCard.Initialize();
        fCard.Reset(true);
        fState.cfPowered = 8;
        fState.cfAccessEnabled = 1;
        fState.cfByteSwap = 0;
    }
    uint32_t Reg(uint32_t r) { return fCard.ReadByte(kTask + r); }
    void SetReg(uint32_t r, uint8_t value) { fCard.WriteByte(kTask + r, value); }

    HandEraBoardState fState;
    CF fCard{fState};
};

TEST_F(CompactFlashTest, WindowAnswersByPowerAccessAndByteOrder) {
    struct Case {
        int32_t powered, access, swap;
        emuptr address;
        int size;
        uint32_t value;
    };
    const Case cases[] = {
        {0, 1, 0, CF::kStart + 0x203, 1, 0x3F},   {0, 1, 0, CF::kStart + 0x202, 2, 0x003F},
        {8, 0, 0, CF::kStart + 0x203, 1, 0x3F},   {8, 1, 0, CF::kStart + 0x203, 1, 0x80},
        {8, 1, 0, CF::kStart + 0x205, 1, 0x2E},   {8, 1, 0, CF::kStart + 0x200, 1, 0x00},
        {8, 1, 0, CF::kStart + 0x000, 1, 0x00},   {8, 1, 0, CF::kStart + 0x208, 1, 0x00},
        {8, 1, 0, CF::kStart + 0x2100, 2, 0x0000}, {8, 1, 0, CF::kStart + 0x202, 2, 0x8000},
        {8, 0, 1, CF::kStart + 0x202, 2, 0x0080}, {8, 1, 0, CF::kStart + 0x207, 2, 0x0000},
        {8, 1, 0, CF::kStart + 0x204, 2, 0x2E00}, {8, 1, 0, CF::kStart + 0x204, 4, 0},
        {8, 1, 0, kTask + 3, 1, 3},               {8, 1, 0, kTask + 6, 1, 0xA0},
        {8, 1, 0, kTask + 4, 2, 0x0504},          {8, 1, 4, kTask + 4, 2, 0x0405},
        {8, 1, 0, kTask + 0x20, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " size " << c.size << " swap " << c.swap);
        fState.cfPowered = c.powered;
        fState.cfAccessEnabled = c.access;
        fState.cfByteSwap = c.swap;
        const uint32_t value = c.size == 1 ? fCard.ReadByte(c.address)
                               : c.size == 2 ? fCard.ReadWord(c.address)
                                             : fCard.ReadLong(c.address);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(CompactFlashTest, WritesNeedPowerAndFollowTheByteOrder) {
    fState.cfPowered = 0;
    SetReg(3, 0x77);
    fState.cfPowered = 8;
    EXPECT_EQ(Reg(3), 3u);
    fCard.WriteWord(kTask + 4, 0x1234);
    EXPECT_EQ(Reg(4), 0x34u);
    EXPECT_EQ(Reg(5), 0x12u);
    fState.cfByteSwap = 4;
    fCard.WriteWord(kTask + 4, 0x1234);
    EXPECT_EQ(Reg(4), 0x12u);
    EXPECT_EQ(Reg(5), 0x34u);
    // Access off does not stop writes; long writes and writes outside the task file do nothing.
    fState.cfAccessEnabled = 0;
    fState.cfByteSwap = 0;
    SetReg(3, 0x55);
    fState.cfAccessEnabled = 1;
    EXPECT_EQ(Reg(3), 0x55u);
    fCard.WriteLong(kTask + 3, 0);
    fCard.WriteByte(CF::kStart + 0x203, 0);
    EXPECT_EQ(Reg(3), 0x55u);
    EXPECT_EQ(fCard.ReadByte(CF::kStart + 0x203), 0x80u);
}

TEST_F(CompactFlashTest, ReadSectorsOfCountZeroMovesTwoHundredFiftySixSectorsOfZeros) {
    SetReg(2, 0);
    SetReg(3, 0x10);
    SetReg(4, 0);
    SetReg(5, 0);
    SetReg(6, 0xE0);
    SetReg(7, 0x20);
    EXPECT_EQ(Reg(7), 0x58u);
    uint32_t nonZero = 0;
    for (uint32_t i = 0; i < 256 * 512 / 2; ++i) {
        if (i == 256 * 512 / 2 - 1) {
            EXPECT_EQ(Reg(14), 0x58u);  // the last word is still to come
        }
        nonZero += fCard.ReadWord(kTask + 0) != 0;
    }
    EXPECT_EQ(nonZero, 0u);
    EXPECT_EQ(Reg(2), 0u);  // 256 transferred reads as 0
    // Every status read after the transfer moves the address on by the count.
    EXPECT_EQ(Reg(7), 0x50u);
    EXPECT_EQ(Reg(3), 0x10u);
    EXPECT_EQ(Reg(4), 0x01u);  // 0x10 + 256
    EXPECT_EQ(Reg(7), 0x50u);
    EXPECT_EQ(Reg(4), 0x02u);
    EXPECT_EQ(fCard.Ata().IO().lba, 0x10u + 255);
}

TEST_F(CompactFlashTest, WriteSectorsTakesTheDataAndDropsIt) {
    SetReg(2, 2);
    SetReg(7, 0x30);
    EXPECT_EQ(Reg(2), 0u);
    for (uint32_t i = 0; i < 512; ++i) fCard.WriteWord(kTask + 8, 0xA5A5);
    EXPECT_EQ(Reg(2), 2u);
    EXPECT_EQ(Reg(7), 0x50u);
    // A later read finds zeros: nothing was kept.
    SetReg(2, 1);
    SetReg(7, 0x20);
    EXPECT_EQ(fCard.ReadWord(kTask + 8), 0u);
}

TEST_F(CompactFlashTest, CommandsWithoutStorage) {
    SetReg(7, 0xC6);  // set multiple mode: refused
    EXPECT_EQ(Reg(7), 0x51u);
    EXPECT_EQ(Reg(1), 0x04u);
    SetReg(7, 0x90);  // diagnostics
    EXPECT_EQ(Reg(1), 0x01u);
    EXPECT_EQ(Reg(13), 0x01u);
    SetReg(7, 0xEC);  // identify: one sector of what the buffer holds
    EXPECT_EQ(Reg(7), 0x58u);
    for (int i = 0; i < 256; ++i) fCard.ReadWord(kTask + 8);
    EXPECT_EQ(Reg(7), 0x50u);
    // The device-control register ends a transfer.
    SetReg(2, 4);
    SetReg(7, 0x20);
    SetReg(14, 0x04);
    EXPECT_EQ(fCard.Ata().IO().count, 0u);
    EXPECT_EQ(Reg(7), 0x50u);
}

}  // namespace
