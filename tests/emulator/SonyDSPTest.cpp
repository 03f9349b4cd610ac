// The Sony DSP's memory-stick commands as the Palm OS driver issues them: status words and the
// command-finished interrupt, page reads and writes against a FAT card, extra data and boot
// pages, dirty KiBs of the DSP memory, the bus error past the window and chunk 0x1A0.
#include <gtest/gtest.h>

#include "MemoryTestSupport.h"
#include "SavestateFixture.h"
#include "SonyTestSupport.h"
#include "common/FileUtil.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/MemoryRegion.h"
#include "emulator/hardware/clie/EmRegsSonyDSP.h"

namespace {

using namespace sonytest;
using DSP = EmRegsSonyDSP;
using MS = MemoryStick;

constexpr emuptr kBase = DSP::kPegN700CBase;
constexpr uint16_t kBuffer = 0x4400;  // word address: byte offset 0x8800

// The DSP is the only block. Initialize runs before InstallPages and RebuildBankTable, so EmMem
// accesses at kBase reach it. The layout of the N700C's map gives the sonyDsp region the DSP's
// memory lives in. The line handler appends every change of the interrupt line to fLines, in
// order.
class SonyDSPTest : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        Build(0x100000, 0, 40);
        MemoryBlock::Layout(MemoryRegionMap("PEG-N700C/N710C"));
        auto dsp = std::make_unique<DSP>(kBase);
        fDSP = dsp.get();
        EmBankRegs::AddBlock(std::move(dsp));
        fDSP->Initialize();
        EmBankRegs::InstallPages();
        RebuildBankTable();
        fDSP->Reset(true);
        fDSP->InterruptLineEvent().AddHandler([this](bool line) { fLines.push_back(line); });
    }

    // The fixture owns the card and the DSP is handed a reference to it, so fCard must outlive the
    // insertion. The mount message on stdout is captured and discarded. The stick goes in slot 1.
    void Insert(std::unique_ptr<CardImage> card) {
        fCard = std::move(card);
        testing::internal::CaptureStdout();
        fDSP->CardInserted(1, *fCard);
        testing::internal::GetCapturedStdout();
    }

    // Word and SetWord go through the bus at kBase + offset, as the guest's driver would.
    uint16_t Word(uint32_t offset) { return uint16_t(EmMemReadWord(kBase + offset)); }
    void SetWord(uint32_t offset, uint16_t value) { EmMemWriteWord(kBase + offset, value); }
    // Parameters fill consecutive words from kParameters. The command word is written last because
    // that write runs the command.
    void Command(uint16_t command, std::initializer_list<uint16_t> parameters = {}) {
        uint32_t offset = DSP::kParameters;
        for (uint16_t p : parameters) SetWord(offset, p), offset += 2;
        SetWord(DSP::kCommand, command);
    }
    // Acknowledges the command-finished interrupt.
    void Acknowledge() { SetWord(DSP::kCommandStatus, Word(DSP::kCommandStatus)); }
    // Raw bytes of the DSP's memory region, read without going through the bus.
    std::vector<uint8_t> Memory(uint32_t offset, uint32_t length) {
        const uint8_t* p = MemoryBlock::RegionPointer(MemoryRegion::sonyDsp) + offset;
        return {p, p + length};
    }
    // One bit per KiB of the DSP memory. ClearDirty zeroes 8 bytes, which covers 64 KiB.
    uint8_t* Dirty() { return MemoryBlock::DirtyPages(MemoryRegion::sonyDsp); }
    void ClearDirty() { std::fill(Dirty(), Dirty() + 8, uint8_t(0)); }

    DSP* fDSP = nullptr;
    std::unique_ptr<CardImage> fCard;
    std::vector<bool> fLines;
};

TEST_F(SonyDSPTest, StatusCommandsAndTheirInterrupt) {
    // After the hard reset with no card, the interrupt status shows removal and the command status
    // reads 0xFC00.
    EXPECT_EQ(Word(DSP::kInterruptStatus), DSP::kIntCardRemoved);
    EXPECT_EQ(Word(DSP::kCommandStatus), 0xFC00);
    SetWord(DSP::kInterruptEnable, DSP::kIntCommandFinished);
    struct Case {
        uint16_t command, status;
    };
    const Case cases[] = {{0x0036, 0xD800}, {0x0037, 0xDC00}, {0x0C85, 0xFC00}, {0x1E01, 0x1C00}, {0x4401, 0x440F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Results is preset to 0x1234 so the test can show that every command clears it.
        SetWord(DSP::kResults, 0x1234);
        fLines.clear();
        testing::internal::CaptureStderr();
        Command(c.command);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.command == 0x4401 ? "unknown DSP command\n" : "");
        EXPECT_EQ(Word(DSP::kCommandStatus), c.status);
        EXPECT_EQ(Word(DSP::kResults), 0);
        // Each command raises the line exactly once, including the unknown 0x4401.
        EXPECT_EQ(fLines, std::vector<bool>{true});
        // Any write of the command status acknowledges.
        SetWord(DSP::kCommandStatus, 0);
        EXPECT_FALSE(fDSP->InterruptLine());
        EXPECT_EQ(fLines, (std::vector<bool>{true, false}));
    }
    // The status-reset register and the refused status write.
    SetWord(DSP::kStatusReset, 0);
    EXPECT_EQ(Word(DSP::kCommandStatus), 0xFC00);
    testing::internal::CaptureStderr();
    // The write is refused with a line on stderr and the interrupt status keeps its value.
    SetWord(DSP::kInterruptStatus, 0xFFFF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unsupported write to int status register\n");
    EXPECT_EQ(Word(DSP::kInterruptStatus), DSP::kIntCardRemoved);
    // Other sizes on the command registers.
    char line[64];
    // A byte write to the command register is reported with its address and runs nothing: the
    // status stays 0xFC00.
    std::snprintf(line, sizeof line, "0x%08x : unsupported write size 1\n", kBase + DSP::kCommand);
    testing::internal::CaptureStderr();
    EmMemWriteByte(kBase + DSP::kCommand, 0x36);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(Word(DSP::kCommandStatus), 0xFC00);
}

TEST_F(SonyDSPTest, InsertionAndRemovalFollowTheirEnables) {
    SetWord(DSP::kInterruptEnable, DSP::kIntCardInserted);
    Insert(PatternCard(7904));
    // Only insertion is enabled, so the insertion raises the line. The removal below changes the
    // status and drops the line without raising it.
    EXPECT_EQ(fLines, std::vector<bool>{true});
    EXPECT_EQ(Word(DSP::kInterruptStatus), DSP::kIntCardInserted);
    fDSP->CardRemoved(1);
    EXPECT_EQ(Word(DSP::kInterruptStatus), DSP::kIntCardRemoved);
    EXPECT_EQ(fLines, (std::vector<bool>{true, false}));
    EXPECT_EQ(fDSP->Stick().Image(), nullptr);
    // Enabling removal while removal is already the status raises the line at once.
    SetWord(DSP::kInterruptEnable, DSP::kIntCardInserted | DSP::kIntCardRemoved);
    EXPECT_EQ(fLines, (std::vector<bool>{true, false, true}));
    // The query is true only for slot 1 with the 7,904-block card notified.
    fDSP->CardSlotNotify(1, *fCard);
    EXPECT_TRUE(fDSP->CardSlotQuery(1, 7904));
    EXPECT_FALSE(fDSP->CardSlotQuery(0, 7904));
}

TEST_F(SonyDSPTest, PageRoundTripOnAFatCard) {
    std::vector<uint8_t> file;
    ASSERT_TRUE(ReadFileToBuffer(std::string(STICK_FAT_IMAGE), file));
    Insert(std::make_unique<CardImage>(file));
    // Logical block 3, pages 0-14, packed from 0x8800.
    const uint32_t logical = 3;
    // Parameters: physical block, buffer word address, first page, last page. Pages 0 to 14 are 15
    // pages, or 7,680 bytes from byte 0x8800.
    Command(0x0601, {uint16_t(PhysicalOf(logical)), kBuffer, 0, 14});
    EXPECT_EQ(Word(DSP::kCommandStatus), 0x0400);
    EXPECT_EQ(Memory(0x8800, 15 * 512),
              std::vector<uint8_t>(file.begin() + logical * 16 * 512, file.begin() + (logical * 16 + 15) * 512));
    Acknowledge();

    // Write pages 2-3 of a block from a whole-block buffer, each page at its own place.
    std::vector<uint8_t> block(16 * 512);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
    EmMemWriteBlock(kBase + 0x8000, block.data(), block.size());
    // Parameters: the new physical block, an old block of 0xFFFF, the logical block, the buffer
    // word 0x4000 (byte 0x8000), then first and last page. Each written page comes from its own
    // offset in the whole-block buffer.
    Command(0x0A01, {uint16_t(PhysicalOf(logical)), 0xFFFF, uint16_t(logical), 0x4000, 2, 3});
    EXPECT_EQ(Word(DSP::kCommandStatus), 0x0800);
    for (uint32_t page = 0; page < 16; ++page) {
        // Pages 2 and 3 come from the buffer; every other page of the block keeps the image file's
        // bytes.
        const uint8_t* expected = page == 2 || page == 3 ? block.data() + page * 512 : file.data() + (logical * 16 + page) * 512;
        EXPECT_TRUE(std::equal(expected, expected + 512, fCard->Data() + (logical * 16 + page) * 512)) << page;
    }
    Acknowledge();
    // And read them back packed from the buffer's start.
    Command(0x2601, {uint16_t(PhysicalOf(logical)), kBuffer, 2, 3});
    EXPECT_EQ(Word(DSP::kCommandStatus), 0x2400);
    EXPECT_EQ(Memory(0x8800, 1024), std::vector<uint8_t>(block.begin() + 1024, block.begin() + 2048));

    // 0x2A01 takes its old block and logical address from the saved words.
    Command(0x0800, {0xFFFF, 0, uint16_t(logical), 0, 0, 0});
    Acknowledge();
    Command(0x2A01, {uint16_t(PhysicalOf(logical)), 0x4000, 5, 5});
    EXPECT_EQ(Word(DSP::kCommandStatus), 0x2800);
    EXPECT_TRUE(std::equal(block.data() + 5 * 512, block.data() + 6 * 512, fCard->Data() + (logical * 16 + 5) * 512));
}

TEST_F(SonyDSPTest, PageReadsMarkEveryKiBTheyReach) {
    Insert(PatternCard(7904));
    // Two pages from 0x8A00 reach 0x8DFF: KiBs 34 and 35 (the last page crosses into 35).
    ClearDirty();
    Command(0x0601, {uint16_t(PhysicalOf(0)), 0x4500, 0, 1});
    EXPECT_EQ(Word(DSP::kCommandStatus), 0x0400);
    // KiB 34 is bit 34 % 8 = 2 of byte 34 / 8 = 4, and KiB 35 is bit 3 of the same byte, which
    // gives 0x0C.
    EXPECT_EQ(Dirty()[4], 0x0C);  // KiBs 34 and 35
    EXPECT_EQ(Dirty()[3] | Dirty()[5], 0);
    // One page from 0x8B00 starts in KiB 34 and ends in 35: both are marked.
    ClearDirty();
    // Word 0x4580 is byte 0x8B00; a single page runs to 0x8CFF.
    Command(0x0601, {uint16_t(PhysicalOf(0)), 0x4580, 0, 0});
    EXPECT_EQ(Dirty()[4], 0x0C);
    EXPECT_EQ(Memory(0x8B00, 512), ImageBlock(*fCard, 0));
}

TEST_F(SonyDSPTest, ParameterFaultsAnswerThroughTheStatus) {
    Insert(PatternCard(7904));
    struct Case {
        uint16_t command;
        std::vector<uint16_t> parameters;
        uint16_t status;
        const char* line;
    };
    // Every fault sets bit 0 of the command status and still finishes the command. Only some of
    // the faults also log a line.
    const Case cases[] = {
        {0x0601, {2, kBuffer, 2, 1}, 0x0401, ""},             // first page after the last
        {0x0601, {2, kBuffer, 0, 16}, 0x0401, ""},            // past the block
        {0x0601, {2, 0x3000, 0, 0}, 0x0401, ""},              // below the buffer area
        {0x0601, {2, 0x7F00, 0, 1}, 0x0401, ""},              // past the window
        {0x2A01, {2, 0x4000, 0, 16}, 0x2801, "last page out of bounds\n"},
        {0x0A01, {512, 0xFFFF, 0, 0x4000, 0, 0}, 0x0801, "new block out of bounds\n"},
        {0x0A01, {2, 600, 0, 0x4000, 0, 0}, 0x0801, "old block out of bounds\n"},
        {0x0A01, {2, 0xFFFF, 0, 0x4000, 3, 2}, 0x0801, "fist page out of bounds\n"},
        {0x0A01, {2, 0xFFFF, 0, 0x7100, 0, 0}, 0x0801, ""},   // a whole block does not fit
        {0x1A01, {0, 0, 0x7E00}, 0x1801, ""},
        {0x2201, {0x3000}, 0x2001, ""},
        {0x2201, {0x6B01}, 0x2001, ""},
        {0x1201, {512}, 0x1001, ""},
        {0x1601, {512}, 0x1401, ""},
    };
    const std::vector<uint8_t> image(fCard->Data(), fCard->Data() + fCard->Size());
    SetWord(DSP::kInterruptEnable, DSP::kIntCommandFinished);
    for (const Case& c : cases) {
        // The trace combines the command and its first parameter, e.g. 0x06010002 for the first
        // case.
        SCOPED_TRACE(c.command * 0x10000 + c.parameters[0]);
        fLines.clear();
        testing::internal::CaptureStderr();
        // Parameters are written before the command word, as Command does, so each case runs with
        // its own words.
        for (size_t i = 0; i < c.parameters.size(); ++i) SetWord(DSP::kParameters + 2 * uint32_t(i), c.parameters[i]);
        SetWord(DSP::kCommand, c.command);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(Word(DSP::kCommandStatus), c.status);
        EXPECT_EQ(fLines.back(), true);
        Acknowledge();
    }
    // None of the refused commands changed a byte of the card.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), fCard->Data()));
}

TEST_F(SonyDSPTest, ExtraDataBootPagesAndErase) {
    Insert(PatternCard(7904));
    // Extra data fills the buffer at 4 bytes per block; the entry of block b is at 0x8800 + 4 * b.
    Command(0x3A01, {0, 0, kBuffer});
    EXPECT_EQ(Word(DSP::kCommandStatus), 0x3800);
    EXPECT_EQ(Memory(0x8800, 4), (std::vector<uint8_t>{0xFF, 0xFB, 0x00, 0x00}));
    EXPECT_EQ(Memory(0x8800 + 4 * 2, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(Memory(0x8800 + 4 * 496, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE}));
    Acknowledge();
    // After 0x1A01, block 496's entry reads FF FF FF FF in place of FF FF FF FE.
    Command(0x1A01, {0, 0, kBuffer});
    EXPECT_EQ(Memory(0x8800 + 4 * 496, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    Acknowledge();

    Command(0x6A01, {kBuffer});
    EXPECT_EQ(Word(DSP::kCommandStatus), 0x6800);
    EXPECT_EQ(Word(DSP::kResults + 2), 0x4000);
    EXPECT_EQ(Memory(0x8800 + 0x2400, 4), (std::vector<uint8_t>{0x00, 0x01, 0x01, 0x01}));
    EXPECT_EQ(Memory(0x8800 + 0x2600, 3), (std::vector<uint8_t>{0xFF, 0xFF, 0x00}));
    Acknowledge();
    Command(0x2201, {kBuffer});
    EXPECT_EQ(Word(DSP::kResults + 2), 1);
    Acknowledge();

    // After 0x1601 on block 2 reports 0xFFFF in its result, 0x3201 leaves block 2 unmapped in the
    // stick's map.
    Command(0x1601, {2});
    EXPECT_EQ(Word(DSP::kCommandStatus), 0x1400);
    EXPECT_EQ(Word(DSP::kResults), 0xFFFF);
    Acknowledge();
    Command(0x3201, {2});
    EXPECT_EQ(Word(DSP::kCommandStatus), 0x3000);
    EXPECT_EQ(fDSP->Stick().MapEntry(2), MS::kUnmapped);
}

TEST_F(SonyDSPTest, AccessPastTheWindowIsABusError) {
    // Drains any vectors already recorded, so the next check sees only this test's faults.
    TakeVectors();
    // A long at 0xFFFE runs past the 64 KiB window and raises vector 2.
    EmMemReadLong(kBase + 0xFFFE);
    EXPECT_EQ(TakeVectors(), std::vector<int32_t>{2});
    // The block's own bound, for a caller that hands it such an access.
    EXPECT_EQ(fDSP->ReadLong(kBase + 0xFFFE), 0u);
    EXPECT_EQ(TakeVectors(), std::vector<int32_t>{2});
    // A word at 0xFFFE stays inside the window. The byte at 0xFFFF is its low byte, 0xEF, because
    // words are stored big-endian.
    EmMemWriteWord(kBase + 0xFFFE, 0xBEEF);
    EXPECT_EQ(EmMemReadWord(kBase + 0xFFFE), 0xBEEFu);
    EXPECT_EQ(EmMemReadByte(kBase + 0xFFFF), 0xEFu);
    EXPECT_TRUE(TakeVectors().empty());
}

TEST_F(SonyDSPTest, ChunkAfterTheCardsChunk) {
    Insert(PatternCard(7904));
    // Word 0 of the chunk is its version. The six saved words follow, packed two to a long with
    // the first in the high half, and the last long reads 1.
    Command(0x0800, {1, 2, 3, 4, 5, 6});
    const std::vector<uint8_t> saved = SaveBlock(*fDSP);
    // The stick's chunk is saved before the DSP's chunk.
    EXPECT_LT(ChunkWordOffset(saved, MS::kChunkType, 0), ChunkWordOffset(saved, DSP::kChunkType, 0));
    const uint32_t words[] = {1, 0x00010002, 0x00030004, 0x00050006, 1};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(ChunkWord(saved, DSP::kChunkType, i), words[i]) << i;

    // The removal and the zeroed words make the restore visible: the load brings back the card and
    // the words.
    fDSP->CardRemoved(1);
    Command(0x0800, {0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(LoadBlock(*fDSP, saved));
    EXPECT_EQ(SaveBlock(*fDSP), saved);
    EXPECT_TRUE(fDSP->CardPresent());
    EXPECT_EQ(fDSP->SavedWord(5), 6);

    // Nines make it visible whether a refused restore changed the words.
    Command(0x0800, {9, 9, 9, 9, 9, 9});
    ExpectFaultsRefused(*fDSP, saved, DSP::kChunkType,
                        {
                            {0, 2, "unable to restore RegsSonyDSP: unsupported savestate version\n"},
                            {4, 2, "unable to restore RegsSonyDSP: damaged savestate\n"},
                        });
    // Without chunk 0x1A0 the DSP keeps its words.
    ASSERT_TRUE(LoadBlock(*fDSP, WithoutChunk(saved, DSP::kChunkType)));
    EXPECT_EQ(fDSP->SavedWord(0), 9);
}

}  // namespace
