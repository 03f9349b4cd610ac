// The HandEra 330 and 330C as the factory builds them: the CPLD's registers and the board state
// they set, its mirror on the 330C, the board's answers, the current-sense ADC and the three
// chunks against fixtures written by tests/emulator/savestate/make_handera_chunks.py.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "SavestateFixture.h"
#include "SonyTestSupport.h"
#include "emulator/EmDevice.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegsFactory.h"
#include "emulator/hardware/MemoryRegion.h"
#include "emulator/hardware/handera/EmRegs330CPLD.h"
#include "emulator/hardware/handera/EmRegsVZHandEra330.h"

namespace {

using CPLD = EmRegs330CPLD;
using DB = EmRegsDragonball;

// Loads a saved chunk by file name from HANDERA_CHUNK_DIR through ReadSavestateFixture.
std::vector<uint8_t> Fixture(const char* name) { return ReadSavestateFixture(HANDERA_CHUNK_DIR, name); }

// Each test calls Build with a device id, then reaches the board and the CPLD through the created
// register blocks and uses offsets into the CPLD's window.
class HandEraTest : public ::testing::Test {
protected:
    // Disposes the blocks the factory created, so the next test's Build creates its own set.
    void TearDown() override { EmBankRegs::Dispose(); }

    // The steps run in this order: lay out the memory regions, create the blocks for the device,
    // initialize them, install their pages, rebuild the bank table, then reset the blocks.
    void Build(int32_t id) {
        // Id 29 lays out the HandEra330 region map; any other id lays out the HandEra330c map.
        MemoryBlock::Layout(MemoryRegionMap(id == 29 ? "HandEra330" : "HandEra330c"));
        ASSERT_TRUE(EmRegsFactory::CreateBlocks(EmDevice(id)));
        EmBankRegs::InitializeBlocks();
        EmBankRegs::InstallPages();
        RebuildBankTable();
        EmBankRegs::ResetBlocks(true);
        // Block 0 must be the board and block 1 the CPLD; any other order makes a cast yield null,
        // and the checks below then fail.
        fBoard = dynamic_cast<EmRegsVZHandEra330*>(EmBankRegs::Blocks()[0].get());
        fCPLD = dynamic_cast<CPLD*>(EmBankRegs::Blocks()[1].get());
        ASSERT_NE(fBoard, nullptr);
        ASSERT_NE(fCPLD, nullptr);
        // Register offsets are added to the CPLD's start address, which is k330Base on the 330 and
        // k330cBase on the 330C.
        fBase = fCPLD->StartAddress();
    }

    // Size 2 reads a word, size 1 a byte, and any other size a long. The default is a word because
    // only 16-bit accesses reach the registers.
    uint32_t Read(uint32_t offset, int size = 2) {
        return size == 2 ? fCPLD->ReadWord(fBase + offset) : size == 1 ? fCPLD->ReadByte(fBase + offset)
                                                                        : fCPLD->ReadLong(fBase + offset);
    }
    // Every write goes out as a word.
    void Write(uint32_t offset, uint32_t value) { fCPLD->WriteWord(fBase + offset, value); }
    // Returns a reference into the board, so each expectation sees the state a CPLD write has just
    // set.
    HandEraBoardState& State() { return fBoard->BoardState(); }

    EmRegsVZHandEra330* fBoard = nullptr;
    CPLD* fCPLD = nullptr;
    emuptr fBase = 0;
};

TEST_F(HandEraTest, CpldStatusSetsRowsAndCompactFlash) {
    Build(29);
    EXPECT_EQ(fBase, CPLD::k330Base);
    // Register 0 reads 0x0002 straight after the reset.
    EXPECT_EQ(Read(CPLD::kRegister0), 0x0002u);
    // Flags A and B clear and no SD card read as ones in bits 15, 13 and 14.
    EXPECT_EQ(Read(CPLD::kStatus), 0xE3E2u);
    EXPECT_EQ(Read(CPLD::kControl), 0x0066u);
    // A status word to write, the expected drive flag of each of the four rows, and the expected
    // CompactFlash power, access and byte-swap values.
    struct Case {
        uint16_t write;
        std::array<uint16_t, 4> rows;
        int32_t powered, access, swap;
    };
    // Traced through the table: 0x0020 undrives row 0, and 0x01E0 (bits 5 to 8) undrives all four
    // rows. 0x0008 powers the card. 0x000C adds bit 2, which gives a swap of 4. 0x0009 sets bit 0,
    // which turns access off and gives a swap of 1. In 0xF10D, bit 8 undrives row 3, and the top
    // nibble is ignored.
    const Case cases[] = {
        {0x0000, {1, 1, 1, 1}, 0, 1, 0},  {0x0020, {0, 1, 1, 1}, 0, 1, 0}, {0x01E0, {0, 0, 0, 0}, 0, 1, 0},
        {0x0008, {1, 1, 1, 1}, 8, 1, 0},  {0x000C, {1, 1, 1, 1}, 8, 1, 4}, {0x0009, {1, 1, 1, 1}, 8, 0, 1},
        {0xF10D, {1, 1, 1, 0}, 8, 0, 1},
    };
    for (const Case& c : cases) {
        // Failures are labelled with the status word that was written.
        SCOPED_TRACE(c.write);
        Write(CPLD::kStatus, c.write);
        EXPECT_EQ(State().rowDriven, c.rows);
        EXPECT_EQ(State().cfPowered, c.powered);
        EXPECT_EQ(State().cfAccessEnabled, c.access);
        EXPECT_EQ(State().cfByteSwap, c.swap);
        // The top four bits stay the CPLD's own on the 330.
        EXPECT_EQ(fCPLD->StatusRegister() & 0xF000, 0xE000);
    }
    // Only 16-bit accesses act.
    EXPECT_EQ(Read(CPLD::kStatus, 1), 0u);
    // A long read of the status register also returns 0.
    EXPECT_EQ(Read(CPLD::kStatus, 4), 0u);
    // As a word, 0x0020 would undrive row 0, so row 0 staying driven shows that the byte write did
    // nothing.
    fCPLD->WriteByte(fBase + CPLD::kStatus, 0x20);
    EXPECT_EQ(State().rowDriven[0], 1);
    // Offset 0x10 in the window reads as 0.
    EXPECT_EQ(Read(0x10), 0u);
}

TEST_F(HandEraTest, CpldControlSetsDisplayLinesAndSlaves) {
    Build(29);
    Write(CPLD::kControl, 0x0481);  // LCD, backlight, current sense, line driver on, SD selected
    EXPECT_TRUE(fBoard->LcdEnabled());
    EXPECT_TRUE(fBoard->BacklightEnabled());
    EXPECT_TRUE(fBoard->LineDriverOn(1));
    EXPECT_TRUE(State().sdSelectActive);
    EXPECT_EQ(fBoard->UartTransportKind(0), 1);
    // With current sense selected in the control word, SPI 2 talks to the board's current-sense
    // ADC.
    EXPECT_EQ(fBoard->GetSPI2Slave(), &fBoard->CurrentSense());
    Write(CPLD::kControl, 0x0024);  // display off, line driver off, touch ADC, SD deselected
    EXPECT_FALSE(fBoard->LcdEnabled());
    EXPECT_FALSE(fBoard->LineDriverOn(1));
    EXPECT_FALSE(State().sdSelectActive);
    EXPECT_EQ(fBoard->UartTransportKind(1), 2);
    // Selecting the touch ADC swaps in a different slave that is not null.
    EXPECT_NE(fBoard->GetSPI2Slave(), &fBoard->CurrentSense());
    EXPECT_NE(fBoard->GetSPI2Slave(), nullptr);
    // PJ3 high selects no SPI 2 slave at all; PB6 is line driver 0.
    fBoard->SetReg8(0x439, 0x08);
    EXPECT_EQ(fBoard->GetSPI2Slave(), nullptr);
    fBoard->SetReg8(0x409, 0x40);
    EXPECT_EQ(fBoard->UartTransportKind(1), 0);

    // A card change raises level 2 until register 0 is written; the CPLD's reset drops it too.
    fBoard->CardRemoved(0);
    // Removing the card in slot 0 leaves interrupt level 2 pending.
    EXPECT_EQ(fBoard->PendingInterruptLevel(), 2);
    // A write to register 0 acknowledges the card change; -1 means no level is pending.
    Write(CPLD::kRegister0, 0);
    EXPECT_EQ(fBoard->PendingInterruptLevel(), -1);
    Write(CPLD::kControl, 0x0480);
    // 0x0480 still holds the LCD bit, yet after this reset the board reports the LCD off. The
    // reset clears the board lines but not the register.
    fCPLD->Reset(false);
    EXPECT_FALSE(fBoard->LcdEnabled());
    EXPECT_EQ(Read(CPLD::kControl), 0x0480u);  // the register keeps its value
}

TEST_F(HandEraTest, BoardAnswers) {
    Build(29);
    // The 330's ROM window is 2 MiB.
    EXPECT_EQ(fBoard->RomWindowSize(), 0x200000u);
    EXPECT_EQ(fBoard->ReadPortExternal('D') & 0xF0, 0xF0);  // no card detect on port D
    // Each port reads the same value as input and as external.
    const std::pair<char, uint8_t> ports[] = {{'E', 0}, {'F', 0x82}, {'G', 0x27}, {'J', 0x08},
                                              {'K', 0x5C}, {'M', 0x20}, {'A', 0}, {'B', 0}};
    for (auto [port, value] : ports) {
        EXPECT_EQ(fBoard->ReadPortInput(port), value) << port;
        EXPECT_EQ(fBoard->ReadPortExternal(port), value) << port;
    }
    int rows = 0, columns = 0;
    std::vector<uint16_t> keys;
    std::vector<bool> driven;
    // Writing 0x0040 clears only row 1's drive, which the driven vector below shows.
    Write(CPLD::kStatus, 0x0040);  // row 1 not driven
    fBoard->DescribeKeyMatrix(rows, columns, keys, driven);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(columns, 4);
    // There is one key bit for each of the 16 row and column positions, with 0 where no key sits.
    EXPECT_EQ(keys, (std::vector<uint16_t>{0x0008, 0x0010, 0x0020, 0x0040, 0x0002, 0x0004, 0, 0x1000, 0x0001, 0,
                                           0x0200, 0x4000, 0, 0, 0, 0x2000}));
    EXPECT_EQ(driven, (std::vector<bool>{true, false, true, true}));
    // Button 9 maps through the base EmRegsVZ mapping, and buttons 10 and 14 map to no key bit.
    const std::pair<int, uint16_t> buttons[] = {{0, 0x0008}, {9, fBoard->EmRegsVZ::ButtonToKeyBit(9)}, {10, 0},
                                                {11, 0x2000}, {12, 0x1000}, {13, 0x4000}, {14, 0}};
    for (auto [button, bit] : buttons) EXPECT_EQ(fBoard->ButtonToKeyBit(button), bit) << button;
    EXPECT_EQ(fBoard->ResetReleaseScans(), 25);
    // Slot 0 answers the query and slot 1 does not.
    EXPECT_TRUE(fBoard->CardSlotQuery(0, 7744));
    EXPECT_FALSE(fBoard->CardSlotQuery(1, 7744));
}

TEST_F(HandEraTest, TheColourModelsCpldAndItsMirror) {
    Build(30);
    EXPECT_EQ(fBase, CPLD::k330cBase);
    // The 330C's ROM window is 8 MiB, four times the 330's.
    EXPECT_EQ(fBoard->RomWindowSize(), 0x800000u);
    // Through the mirror the status reads 0xEBE2, where the 330 reads 0xE3E2: bit 11 also reads as
    // the CPLD's own here.
    EXPECT_EQ(EmMemReadWord(EmRegs330CPLDMirror::kStart + CPLD::kStatus), 0xEBE2u);
    // Writing 0xFFFF changes only the low eleven bits. The upper five keep 0xE800, so the register
    // reads 0xEFFF.
    EmMemWriteWord(EmRegs330CPLDMirror::kStart + CPLD::kStatus, 0xFFFF);
    EXPECT_EQ(fCPLD->StatusRegister(), 0xEFFF);  // bits 11-15 stay the CPLD's own
    EmMemWriteWord(EmRegs330CPLDMirror::kStart + CPLD::kControl, 0x0400);
    EXPECT_TRUE(State().lcdOn);
    // A byte read through the mirror returns 0, as a byte access does at the CPLD's own base.
    EXPECT_EQ(EmMemReadByte(EmRegs330CPLDMirror::kStart + CPLD::kControl), 0u);
}

TEST_F(HandEraTest, CurrentSenseAnswersAllOnes) {
    EmSPISlave330Current current;
    // A command byte (start bit first), then 16 clocks of the result.
    EXPECT_EQ(current.Exchange(0x7, 0x87), 0);
    EXPECT_EQ(current.Exchange(0xF, 0), 0x7FFF);  // the result lands one clock after the command
    // The next exchange's low bit is 1, so the all-ones answer continues past the 0x7FFF.
    EXPECT_EQ(current.Exchange(0x0, 0) & 1, 1u);
}

TEST_F(HandEraTest, ChunksFromTheirPublishedLayouts) {
    Build(29);
    // CPLD, chunk 0x130.
    std::string log;
    const std::vector<uint8_t> cpld = Fixture("cpld_v1.bin");
    // A version 1 CPLD chunk loads and sets both registers.
    ASSERT_TRUE(LoadBlock(*fCPLD, cpld));
    EXPECT_EQ(fCPLD->StatusRegister(), 0x63E0);
    EXPECT_EQ(fCPLD->ControlRegister(), 0x0424);
    // Saving again reproduces the fixture byte for byte.
    EXPECT_EQ(sonytest::SaveBlock(*fCPLD), cpld);
    EXPECT_FALSE(LoadBlock(*fCPLD, Fixture("cpld_v2.bin"), &log));
    EXPECT_EQ(log, "unable to restore Regs330CPLD: unsupported savestate version\n");
    // The current-sense file holds no CPLD chunk, so the CPLD reports it as missing.
    EXPECT_FALSE(LoadBlock(*fCPLD, Fixture("current_v1.bin"), &log));
    EXPECT_EQ(log, "unable to restore Regs330CPLD: missing savestate\n");

    // The current-sense ADC, chunk 0x120: missing restores nothing, newer fails.
    EmSPISlave330Current current;
    SavestateLoader loader;
    const std::vector<uint8_t> currentBytes = Fixture("current_v1.bin");
    ASSERT_TRUE(loader.Load(currentBytes.data(), currentBytes.size()));
    // The ADC's Load reports through the loader's Failed flag rather than a return value.
    current.Load(loader);
    EXPECT_FALSE(loader.Failed());
    // Saving takes two passes: the probe measures what Save writes, Layout sizes the buffer from
    // that, and the second Save fills it.
    SavestateProbe probe;
    current.Save(probe);
    Savestate saved;
    ASSERT_TRUE(saved.Layout(probe));
    current.Save(saved);
    // The round trip gives back exactly the fixture's bytes.
    EXPECT_EQ(std::vector<uint8_t>(saved.GetBuffer(), saved.GetBuffer() + saved.GetBufferSize()), currentBytes);
    const std::vector<uint8_t> newer = Fixture("current_v2.bin");
    SavestateLoader newerLoader;
    ASSERT_TRUE(newerLoader.Load(newer.data(), newer.size()));
    // The ADC writes its failure line to stderr, so stderr is captured to check it.
    testing::internal::CaptureStderr();
    current.Load(newerLoader);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unable to restore SPISlave330Current: unsupported savestate version\n");
    EXPECT_TRUE(newerLoader.Failed());

    // The board, chunk 0x110, in place of its own in a saved board's savestate.
    std::vector<uint8_t> board = sonytest::SaveBlock(*fBoard);
    const std::vector<uint8_t> words = Fixture("board_v1.words");
    // A version 1 board chunk is 80 bytes, which the copy below relies on.
    ASSERT_EQ(words.size(), 80u);
    std::copy(words.begin(), words.end(),
              board.begin() + ptrdiff_t(sonytest::ChunkWordOffset(board, EmRegsVZHandEra330::kChunkType, 0)));
    ASSERT_TRUE(LoadBlock(*fBoard, board));
    EXPECT_TRUE(fBoard->LcdEnabled());
    EXPECT_FALSE(fBoard->BacklightEnabled());
    EXPECT_TRUE(State().cardChangePending);
    EXPECT_EQ(State().rowDriven, (std::array<uint16_t, 4>{1, 0, 1, 0}));
    // Saving after the load gives back the spliced buffer unchanged.
    EXPECT_EQ(sonytest::SaveBlock(*fBoard), board);
    const std::vector<uint8_t> v2 = Fixture("board_v2.words");
    std::copy(v2.begin(), v2.end(),
              board.begin() + ptrdiff_t(sonytest::ChunkWordOffset(board, EmRegsVZHandEra330::kChunkType, 0)));
    // The version 2 words go at the same offset, and loading them fails on the version.
    EXPECT_FALSE(LoadBlock(*fBoard, board, &log));
    EXPECT_EQ(log, "unable to restore RegsVZHandEra330: unsupported savestate version\n");
    // With chunk 0x110 removed entirely, the failure is "missing" instead.
    EXPECT_FALSE(LoadBlock(*fBoard, sonytest::WithoutChunk(board, EmRegsVZHandEra330::kChunkType), &log));
    EXPECT_EQ(log, "unable to restore RegsVZHandEra330: missing savestate\n");
}

}  // namespace
