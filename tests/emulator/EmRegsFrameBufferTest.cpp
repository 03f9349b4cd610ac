// The frame-buffer block: video memory kept like RAM, and the change tracking its writes feed.
#include <gtest/gtest.h>

#include "ExternalLcdSupport.h"
#include "emulator/hardware/EmRegsSED1376.h"

namespace {

// Guest address where the video region starts; every access in these tests is this base plus an
// offset into the region.
constexpr emuptr kStart = EmRegsSED1376::kVideoBase;

class FrameBufferTest : public ExternalLcdTest {
protected:
    void SetUp() override {
        ExternalLcdTest::SetUp();
        // The region pointers are taken only after Attach, so they refer to the block that Attach
        // has just installed at kStart.
        Attach<EmRegsSED1376>("PalmM515", kStart, [](EmRegsFrameBuffer& fb) { return std::make_unique<EmRegsSED1376>(fb); });
        // fVideo is the host storage behind the guest addresses. fPages is the dirty bitmap, with
        // one bit per 0x400-byte page, so the 80 pages of the region fill 10 bytes.
        fVideo = MemoryBlock::RegionPointer(MemoryRegion::framebuffer);
        fPages = MemoryBlock::DirtyPages(MemoryRegion::framebuffer);
    }
    uint8_t* fVideo = nullptr;
    uint8_t* fPages = nullptr;
};

TEST_F(FrameBufferTest, BytesLieAtTheirOffsetXorOneLikeRam) {
    EXPECT_EQ(fFrameBuffer->GetAddressRange(), 81920u);
    // Guest bytes sit at their offset XOR 1. The host keeps each 16-bit word in its own order, so
    // a byte at guest 0x10 lands at host 0x11.
    EmMemWriteByte(kStart + 0x10, 0xAB);  // even address: the upper half of the host word
    EXPECT_EQ(fVideo[0x11], 0xABu);
    EXPECT_EQ(EmMemReadWord(kStart + 0x10), 0xAB00u);
    // Traced through the XOR rule: guest 0x20..0x23 hold 11 22 33 44, which puts host 0x20 = 0x22,
    // 0x21 = 0x11, 0x22 = 0x44 and 0x23 = 0x33.
    EmMemWriteLong(kStart + 0x20, 0x11223344);
    EXPECT_EQ(fVideo[0x20], 0x22u);
    EXPECT_EQ(fVideo[0x21], 0x11u);
    EXPECT_EQ(fVideo[0x22], 0x44u);
    EXPECT_EQ(fVideo[0x23], 0x33u);
    EXPECT_EQ(EmMemReadByte(kStart + 0x23), 0x44u);
    EXPECT_EQ(EmMemReadLong(kStart + 0x20), 0x11223344u);
    EXPECT_EQ(fFrameBuffer->HostAddress(kStart + 0x20), fVideo + 0x20);
    // Every address answers; the last long of the region too.
    EmMemWriteLong(kStart + 81920 - 4, 0xCAFEF00D);
    EXPECT_EQ(EmMemReadLong(kStart + 81920 - 4), 0xCAFEF00Du);
}

TEST_F(FrameBufferTest, WritesWidenTheScreenRangeAndMarkTheirPages) {
    // The offsets are written out of order, so the range must widen on both sides and ignore the
    // middle write at 0x140.
    for (uint32_t offset : {0x100u, 0x180u, 0x140u}) EmMemWriteByte(kStart + offset, 1);
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyRange);
    EXPECT_EQ(gSystemState.screenDirtyLow, kStart + 0x100);
    EXPECT_EQ(gSystemState.screenDirtyHigh, kStart + 0x180);
    EmMemWriteWord(kStart + 0x80, 1);
    EXPECT_EQ(gSystemState.screenDirtyLow, kStart + 0x80);
    EmMemWriteLong(kStart + 0x200, 1);
    // A long write moves the high mark to the end of the four written bytes, 0x200 + 4.
    EXPECT_EQ(gSystemState.screenDirtyHigh, kStart + 0x204);
    // Once the whole screen is marked, a later write does not narrow it back to a range.
    gSystemState.MarkWholeScreenDirty();
    EmMemWriteByte(kStart, 1);
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyAll);

    // The bitmap is cleared so the following checks see only the pages these writes set.
    std::memset(fPages, 0, 10);
    // 0x3FE..0x401 crosses the 0x400 page boundary, so bits 0 and 1 of byte 0 are set, giving
    // 0x03.
    EmMemWriteLong(kStart + 0x3FE, 0);  // its halves on pages 0 and 1
    EXPECT_EQ(fPages[0], 0x03u);
    // 0x13C01 / 0x400 = 79, the last page; bit 79 is bit 7 of byte 9, giving 0x80.
    EmMemWriteByte(kStart + 0x13C01, 0);  // page 79, the last
    EXPECT_EQ(fPages[9], 0x80u);
}

TEST_F(FrameBufferTest, ChunkA0RestoresTheWholeRegion) {
    const uint32_t size = 81920;
    // The savestate words are: chunk count 1, chunk type 0xA0, a chunk size of 1 + 20480 words
    // (the version word plus the whole region), and version 1, followed by the payload.
    std::vector<uint32_t> buffer = {1, 0xA0, 1 + size / 4, 1};
    buffer.resize(buffer.size() + size / 4, 0x5A5A5A5A);
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(buffer.data(), buffer.size() * 4));
    std::memset(fPages, 0, 10);
    fFrameBuffer->Load(loader);
    EXPECT_FALSE(loader.Failed());
    EXPECT_EQ(fVideo[size - 1], 0x5Au);
    // A restore marks every page dirty, so all 8 bits of the last bitmap byte are set.
    EXPECT_EQ(fPages[9], 0xFFu);

    // A newer version, or a chunk shorter than the region, leaves the memory as it was.
    for (auto [version, words] : {std::pair{2u, 1 + size / 4}, std::pair{1u, size / 8}}) {
        // The first case is version 2 at full size; the second is version 1 with only 10240 words,
        // half the region. Each must fail and leave the 0x5A fill in place.
        std::vector<uint32_t> bad = {1, 0xA0, words, version};
        bad.resize(3 + words, 0x11111111);
        SavestateLoader badLoader;
        ASSERT_TRUE(badLoader.Load(bad.data(), bad.size() * 4));
        fFrameBuffer->Load(badLoader);
        EXPECT_TRUE(badLoader.Failed());
        EXPECT_EQ(fVideo[0], 0x5Au);
    }
    // Without the chunk nothing happens.
    const uint32_t none[1] = {0};
    SavestateLoader empty;
    ASSERT_TRUE(empty.Load(none, sizeof none));
    fFrameBuffer->Load(empty);
    EXPECT_FALSE(empty.Failed());
}

}  // namespace
