// The memory-stick card model as the Palm OS driver sees it through the MB86189: layout, the block
// map, TPC scripts for page and block reads and writes, registers, erase, protocol errors and the
// card's savestate chunk.
#include <gtest/gtest.h>

#include "SavestateFixture.h"
#include "SonyTestSupport.h"

namespace {

using namespace sonytest;
using MS = MemoryStick;

constexpr emuptr kBase = EmRegsMB86189::kPegS320Base;

class MemoryStickTest : public StickHostTest {
protected:
    void SetUp() override {
        Attach("PEG-S320", kBase);
        // The card's interrupts are wanted in these scripts, not the host's.
        fHost->Stick().InterruptEvent().AddHandler([this] { fSignals.push_back(Stick().RegisterByte(MS::kInt)); });
    }

    void Mount(uint32_t blocks) {
        fCard = PatternCard(blocks);
        fMountLine = Insert(*fCard);
        fSignals.clear();
    }

    MS& Stick() { return fHost->Stick(); }

    std::unique_ptr<CardImage> fCard;
    std::string fMountLine;
    std::vector<uint8_t> fSignals;
};

TEST(MemoryStickLayout, AcceptsOnlyWholeSegmentCards) {
    struct Case {
        uint32_t blocks;
        bool accepted;
        uint8_t pagesPerBlock, segments;
    };
    const Case cases[] = {
        {7904, true, 16, 1},    {15840, true, 16, 2},   {31680, true, 32, 2},  {63424, true, 32, 4},
        {126912, true, 32, 8},  {253888, true, 32, 16}, {15808, false, 16, 0}, {16384, false, 32, 0},
        {7905, false, 16, 0},   {0, false, 16, 0},      {3952, false, 16, 0},  {507872, false, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        EXPECT_EQ(MS::Accepts(c.blocks), c.accepted);
        EXPECT_EQ(MS::PagesPerBlockFor(c.blocks), c.pagesPerBlock);
        uint8_t segments = 0;
        if (c.accepted) {
            ASSERT_TRUE(MS::DetermineLayout(c.blocks, c.pagesPerBlock, segments));
            EXPECT_EQ(segments, c.segments);
        }
    }
    // 15,808 blocks would make one segment of 16 KiB blocks; the page rule picks 16 pages.
    uint8_t segments = 0;
    EXPECT_FALSE(MS::DetermineLayout(15808, 16, segments));
}

TEST_F(MemoryStickTest, MountLaysOutBootBlocksDataAndSpares) {
    Mount(15840);
    EXPECT_EQ(fMountLine, "mounted memory stick image, 2 segments, 16 pages per block\n");
    EXPECT_EQ(Stick().MapEntry(0), MS::kUnmapped);
    EXPECT_EQ(Stick().MapEntry(1), MS::kUnmapped);
    EXPECT_EQ(Stick().MapEntry(2), 0);
    EXPECT_EQ(Stick().MapEntry(495), 493);
    for (uint32_t spare = 496; spare < 512; ++spare) EXPECT_EQ(Stick().MapEntry(spare), MS::kUnmapped);
    EXPECT_EQ(Stick().MapEntry(512), 494);
    EXPECT_EQ(Stick().MapEntry(1007), 989);
    // The map lives in the memory-stick region, all of it marked for the session image.
    const uint8_t* dirty = MemoryBlock::DirtyPages(MemoryRegion::memorystick);
    EXPECT_EQ(dirty[0], 0xFF);
    EXPECT_EQ(dirty[1], 0xFF);
}

TEST_F(MemoryStickTest, PageReadsFollowTheMap) {
    Mount(15840);
    EXPECT_EQ(Driver().ReadPage(2, 0), ImageBlock(*fCard, 0));
    EXPECT_EQ(Driver().ReadPage(512, 3), ImageBlock(*fCard, 494 * 16 + 3));
    // The page read signals command end with the buffer request, then command end when taken.
    EXPECT_EQ((std::vector<uint8_t>{0xA0, 0x80}), std::vector<uint8_t>(fSignals.end() - 2, fSignals.end()));
    EXPECT_EQ(Stick().GetState(), MS::kIdle);

    // A spare block: no data, extra data all 0xFF.
    EXPECT_EQ(Driver().ReadPage(500, 0), std::vector<uint8_t>(512, 0xFF));
    Driver().SetWindow(0x16, 8, 0x10, 0x0F);
    EXPECT_EQ(Driver().ReadTpc(MS::kReadReg, 8), std::vector<uint8_t>(8, 0xFF));
}

TEST_F(MemoryStickTest, BootBlockDescribesTheCard) {
    Mount(31680);
    const std::vector<uint8_t> page0 = Driver().ReadPage(0, 0);
    const std::pair<size_t, uint8_t> bytes[] = {
        {0x000, 0x00}, {0x001, 0x01}, {0x002, 0x01}, {0x003, 0x01}, {0x0BC, 0x01}, {0x178, 0x01},
        {0x1A0, 0x01}, {0x1A1, 0x02}, {0x1A2, 0x00}, {0x1A3, 16},   {0x1A4, 0x04}, {0x1A5, 0x00},
        {0x1A6, 0x03}, {0x1A7, 0xE0}, {0x1A8, 0x02}, {0x1A9, 0x00}, {0x1AA, 0x10}, {0x1AD, 0x14},
        {0x1AE, 0x16}, {0x1AF, 0x09}, {0x1B0, 0x1A}, {0x1B8, 0x01}, {0x1D6, 0x01}, {0x004, 0x00},
    };
    for (auto [offset, value] : bytes) EXPECT_EQ(page0[offset], value) << std::hex << offset;
    Driver().SetWindow(0x16, 4, 0x10, 0x0F);
    EXPECT_EQ(Driver().ReadTpc(MS::kReadReg, 4), (std::vector<uint8_t>{0xFF, 0xFB, 0x00, 0x00}));
    const std::vector<uint8_t> page1 = Driver().ReadPage(1, 1);
    EXPECT_EQ(page1[0], 0xFF);
    EXPECT_EQ(page1[1], 0xFF);
    EXPECT_EQ(page1[2], 0x00);
}

TEST_F(MemoryStickTest, RegisterWindows) {
    Mount(7904);
    struct Case {
        uint8_t readAddress, readSize, writeAddress, writeSize;
        uint8_t tpc;
        bool error;
    };
    // READ_REG may end at register 0x1D; WRITE_REG starts at 0x10 and ends at 0x1E.
    const Case cases[] = {
        {0x00, 30, 0x10, 0x0F, MS::kReadReg, false},
        {0x01, 30, 0x10, 0x0F, MS::kReadReg, true},
        {0x00, 30, 0x0F, 0x01, MS::kWriteReg, true},
        {0x00, 30, 0x10, 0x10, MS::kWriteReg, true},
        {0x00, 30, 0x10, 0x0F, MS::kWriteReg, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.tpc) * 0x100 + c.writeAddress);
        Driver().SetWindow(c.readAddress, c.readSize, c.writeAddress, c.writeSize);
        EXPECT_EQ(Driver().GetInt(), 0x00);
        if (c.tpc == MS::kReadReg) Driver().ReadTpc(MS::kReadReg, c.readSize);
        else Driver().WriteTpc(MS::kWriteReg, std::vector<uint8_t>(c.writeSize, 0x5A));
        EXPECT_EQ(Driver().GetInt(), c.error ? MS::kIntError : 0x00);
    }
    for (uint8_t r = 0x10; r <= 0x1E; ++r) EXPECT_EQ(Stick().RegisterByte(r), 0x5A) << int(r);
    // The reset window and the card's identity.
    Driver().SetWindow(0x00, 0x1E, 0x10, 0x0F);
    const std::vector<uint8_t> regs = Driver().ReadTpc(MS::kReadReg, 30);
    EXPECT_EQ(regs[MS::kType], 0xFF);
    EXPECT_EQ(regs[MS::kCategory], 0xFF);
    EXPECT_EQ(regs[MS::kClass], 0xFF);
    // A short SET_R_W_REG_ADRS stores what it got and reports an error.
    Driver().WriteTpc(MS::kSetRwRegAdrs, {0x02, 0x03});
    EXPECT_EQ(Driver().GetInt(), MS::kIntError);
}

TEST_F(MemoryStickTest, EraseAndReprogramMoveData) {
    Mount(7904);
    Driver().Address(2, 0x00, 0);
    Driver().SetCommand(MS::kBlockErase);
    EXPECT_EQ(fSignals.back(), MS::kIntCommandEnd);
    EXPECT_EQ(Driver().ReadPage(2, 0), std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(ImageBlock(*fCard, 0)[3], 0);  // the image keeps its data

    // Page 0 with logical address 0 maps the block again; a second block may map there too.
    const std::vector<uint8_t> data(512, 0xC3);
    Driver().WritePage(2, 0, 0, data);
    EXPECT_EQ(Stick().MapEntry(2), 0);
    EXPECT_EQ(ImageBlock(*fCard, 0), data);
    Driver().WritePage(600 % 496, 0, 0, data);
    EXPECT_EQ(Stick().MapEntry(104), 0);
    EXPECT_EQ(Driver().ReadPage(104, 0), Driver().ReadPage(2, 0));

    // Outside the card: refused, image unchanged.
    Driver().Address(512, 0x00, 0);
    Driver().SetCommand(MS::kBlockErase);
    EXPECT_EQ(fSignals.back(), MS::kIntError);
    testing::internal::CaptureStderr();
    Driver().WritePage(3, 0, 494, data);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "attempt to write beyond card bounds: block 0x1ee0\n");
    EXPECT_EQ(Stick().MapEntry(3), 1);
}

TEST_F(MemoryStickTest, BlockReadRequestsEveryPage) {
    Mount(7904);
    Driver().Address(PhysicalOf(7), 0x00, 0);
    Driver().SetCommand(MS::kBlockRead);
    for (uint32_t page = 0; page < 16; ++page) {
        EXPECT_EQ(fSignals.back(), MS::kIntBufferRequest) << page;
        EXPECT_EQ(Driver().ReadTpc(MS::kReadLongData, 512), ImageBlock(*fCard, 7 * 16 + page)) << page;
    }
    EXPECT_EQ(std::count(fSignals.begin(), fSignals.end(), MS::kIntBufferRequest), 16);
    EXPECT_EQ(fSignals.back(), MS::kIntCommandEnd);
    EXPECT_EQ(Stick().GetState(), MS::kIdle);

    // BLOCK_END leaves the page in the buffer for one last read.
    Driver().Address(PhysicalOf(8), 0x00, 0);
    Driver().SetCommand(MS::kBlockRead);
    Driver().SetCommand(MS::kBlockEnd);
    EXPECT_EQ(Stick().GetState(), MS::kPageReady);
    EXPECT_EQ(Driver().ReadTpc(MS::kReadLongData, 512), ImageBlock(*fCard, 8 * 16));
    EXPECT_EQ(fSignals.back(), MS::kIntCommandEnd);
    EXPECT_EQ(Stick().GetState(), MS::kIdle);
}

TEST_F(MemoryStickTest, BlockAndPageWrites) {
    Mount(7904);
    // A whole block: a buffer request per page, command end after the last.
    Driver().Address(PhysicalOf(5), 0x00, 0, 5);
    Driver().SetCommand(MS::kBlockWrite);
    for (uint32_t page = 0; page < 16; ++page) {
        EXPECT_EQ(fSignals.back(), MS::kIntBufferRequest) << page;
        Driver().WriteTpc(MS::kWriteLongData, std::vector<uint8_t>(512, uint8_t(0x40 + page)));
    }
    EXPECT_EQ(fSignals.back(), MS::kIntCommandEnd);
    for (uint32_t page = 0; page < 16; ++page)
        EXPECT_EQ(ImageBlock(*fCard, 5 * 16 + page), std::vector<uint8_t>(512, uint8_t(0x40 + page)));

    // BLOCK_END in a block write takes one more page.
    Driver().Address(PhysicalOf(6), 0x00, 0, 6);
    Driver().SetCommand(MS::kBlockWrite);
    Driver().SetCommand(MS::kBlockEnd);
    EXPECT_EQ(Stick().GetState(), MS::kPageWriteWaiting);
    Driver().WriteTpc(MS::kWriteLongData, std::vector<uint8_t>(512, 0x11));
    EXPECT_EQ(ImageBlock(*fCard, 6 * 16), std::vector<uint8_t>(512, 0x11));
    EXPECT_EQ(Stick().GetState(), MS::kIdle);

    // Data first, then the command: the page buffer is programmed.
    Driver().Address(PhysicalOf(9), 0x20, 4, 9);
    Driver().WriteTpc(MS::kWriteLongData, std::vector<uint8_t>(512, 0x22));
    EXPECT_TRUE(Stick().PageBufferFull());
    Driver().SetCommand(MS::kBlockWrite);
    EXPECT_FALSE(Stick().PageBufferFull());
    EXPECT_EQ(ImageBlock(*fCard, 9 * 16 + 4), std::vector<uint8_t>(512, 0x22));

    // A short WRITE_LONG_DATA is refused.
    testing::internal::CaptureStderr();
    Driver().WriteTpc(MS::kWriteLongData, std::vector<uint8_t>(64, 0x33));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "not enough data for TPC_WRITE_LONG_DATA: 64\n");
    EXPECT_EQ(fSignals.back(), MS::kIntError);
}

TEST_F(MemoryStickTest, ProtocolFaultsReachTheInterruptRegister) {
    Mount(7904);
    struct Case {
        uint8_t tpc;
        std::vector<uint8_t> data;  // empty: a read TPC
        uint8_t parameter;
        const char* line;
        int signal;  // -1: no interrupt
    };
    const Case cases[] = {
        {MS::kReadLongData, {}, 0, "TPC READ_LONG_DATA without anything to read\n", MS::kIntError},
        {0x9, {0, 0}, 0, "unsupported TPC 0x9\n", MS::kIntError},
        {MS::kSetCmd, {0x12}, 0, "invalid command 0x12\n", MS::kIntRefused},
        {MS::kSetCmd, {MS::kBlockWrite}, 0x10, "unhandled access type 0x10\n", -1},
        {MS::kSetCmd, {MS::kBlockRead}, 0x80, "unhandled access type 0x80\n", -1},
        {MS::kSetCmd, {0x33, 0x00}, 0, "", MS::kIntError},
        {MS::kSetCmd, {MS::kReset}, 0, "memory stick reset\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Driver().Address(2, c.parameter, 0);
        fSignals.clear();
        testing::internal::CaptureStderr();
        if (c.data.empty()) Driver().ReadTpc(c.tpc, 512);
        else Driver().WriteTpc(c.tpc, c.data);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        if (c.signal < 0) EXPECT_TRUE(fSignals.empty());
        else EXPECT_EQ(fSignals, std::vector<uint8_t>{uint8_t(c.signal)});
    }
    // A page past the block is an invalid read.
    Driver().Address(2, 0x20, 16);
    testing::internal::CaptureStderr();
    Driver().SetCommand(MS::kBlockRead);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "invalid parameters for read\n");
    EXPECT_EQ(fSignals.back(), MS::kIntError);
}

TEST_F(MemoryStickTest, WithoutACardTpcsDoNothing) {
    Mount(7904);
    fHost->CardRemoved(1);
    Driver().Address(2, 0x20, 0);
    Driver().SetCommand(MS::kBlockRead);
    EXPECT_TRUE(fSignals.empty());
    EXPECT_EQ(Stick().GetState(), MS::kIdle);
    // The restored session re-attaches the card with its map.
    fHost->CardSlotNotify(1, *fCard);
    EXPECT_EQ(Driver().ReadPage(2, 0), ImageBlock(*fCard, 0));
}

TEST_F(MemoryStickTest, ChunkRoundTripKeepsThePageBufferAsReadSource) {
    Mount(7904);
    Driver().Address(PhysicalOf(3), 0x20, 2);
    Driver().SetCommand(MS::kBlockRead);
    Driver().Command(MS::kReadLongData, 512);  // the transfer starts; no word taken yet
    ASSERT_EQ(Stick().ReadSource(), Stick().PageBuffer().data());
    const std::vector<uint8_t> saved = SaveBlock(*fHost);
    EXPECT_EQ(ChunkWord(saved, MS::kChunkType, 0), 2u);
    EXPECT_EQ(ChunkWord(saved, MS::kChunkType, 139), 16u << 24 | 1u << 16 | 1u << 8 | 255u);

    fHost->Reset(true);
    ASSERT_TRUE(LoadBlock(*fHost, saved));
    EXPECT_EQ(SaveBlock(*fHost), saved);
    EXPECT_EQ(Stick().ReadSource(), Stick().PageBuffer().data());
    EXPECT_EQ(Driver().Take(512), ImageBlock(*fCard, 3 * 16 + 2));
    EXPECT_EQ(Stick().GetState(), MS::kIdle);
}

TEST_F(MemoryStickTest, CraftedChunksAreRefusedWholesale) {
    Mount(7904);
    Driver().Address(PhysicalOf(3), 0x20, 2);
    const std::vector<uint8_t> good = SaveBlock(*fHost);
    struct Case {
        uint32_t word, value;
        const char* line;
    };
    const Case cases[] = {
        {0, 3, "unable to restore MemoryStick: unsupported savestate version\n"},
        {139, 16u << 24 | 3u << 16, "unable to restore MemoryStick: damaged savestate\n"},   // 3 segments
        {139, 8u << 24 | 1u << 16, "unable to restore MemoryStick: damaged savestate\n"},    // 8 pages
        {139, 16u << 24 | 1u << 16 | 5u << 8, "unable to restore MemoryStick: damaged savestate\n"},
        // The page buffer as source outside a read, a register source past the file.
        {139, 16u << 24 | 1u << 16 | 255u, "unable to restore MemoryStick: damaged savestate\n"},
        {139, 16u << 24 | 1u << 16 | 1u << 8 | 20u, "unable to restore MemoryStick: damaged savestate\n"},
        {10, 513, "unable to restore MemoryStick: damaged savestate\n"},
        {140, 2, "unable to restore MemoryStick: damaged savestate\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        std::vector<uint8_t> bytes = good;
        SetChunkWord(bytes, MS::kChunkType, c.word, c.value);
        if (c.word == 139 && (c.value & 0xFF) == 20) SetChunkWord(bytes, MS::kChunkType, 10, 12);
        fHost->Reset(true);
        const std::vector<uint8_t> before = SaveBlock(*fHost);
        std::string log;
        EXPECT_FALSE(LoadBlock(*fHost, bytes, &log));
        EXPECT_EQ(log, c.line);
        EXPECT_EQ(SaveBlock(*fHost), before);
    }
    // Version 1 has no page-buffer flag: the flag keeps its value.
    std::vector<uint8_t> v1 = good;
    SetChunkWord(v1, MS::kChunkType, 0, 1);
    EXPECT_TRUE(LoadBlock(*fHost, v1));
}

}  // namespace
