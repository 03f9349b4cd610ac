/*
 * Checks the emulator's memory layout from several sides. MemoryRegionMap must give each device
 * its expected region sizes. MemoryBlock must lay those regions out and append a trailer
 * describing them. RestoreMemoryImage must read a saved image back through that trailer.
 * MetaMemory must mark and clear LCD bytes, and ScreenFrame must turn the screen's dirty range
 * into dirty lines. The tests share global state (the single MemoryBlock, gRAM_MetaMemory and
 * gSystemState), so each test first lays out or builds what it needs.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MemoryTestSupport.h"
#include "emulator/EmDevice.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmBankSRAM.h"
#include "emulator/hardware/MemoryRegion.h"
#include "emulator/hardware/MetaMemory.h"
#include "emulator/hardware/ScreenFrame.h"

namespace {

// Region sizes in KiB: RAM, framebuffer, memorystick, sonyDsp, esram.
struct Sizes {
    // All values are in KiB, and the defaulted == compares all five at once so a mismatch prints
    // the whole row.
    uint32_t ram, framebuffer, memorystick, sonyDsp, esram;
    bool operator==(const Sizes&) const = default;
};

// Expected sizes keyed by device id. The first test requires one entry for each DeviceTable row
// and no extras, so adding a device means adding its row here.
const std::map<int32_t, Sizes> kRegionTable = {
    {1, {1024, 0, 0, 0, 0}},      {2, {1024, 0, 0, 0, 0}},      {3, {2048, 0, 0, 0, 0}},
    {5, {2048, 0, 0, 0, 0}},      {8, {2048, 0, 0, 0, 0}},      {10, {2048, 0, 0, 0, 0}},
    {11, {2048, 0, 0, 0, 0}},     {13, {2048, 0, 0, 0, 0}},     {25, {2048, 0, 0, 0, 0}},
    {26, {2048, 0, 0, 0, 0}},     {27, {2048, 0, 0, 0, 0}},     {6, {4096, 0, 0, 0, 0}},
    {7, {8192, 0, 0, 0, 0}},      {9, {8192, 0, 0, 0, 0}},      {12, {8192, 0, 0, 0, 0}},
    {14, {8192, 0, 0, 0, 0}},     {15, {8192, 0, 0, 0, 0}},     {17, {8192, 0, 0, 0, 0}},
    {21, {8192, 0, 0, 0, 0}},     {29, {8192, 0, 0, 0, 0}},     {4, {8192, 80, 0, 0, 0}},
    {18, {8192, 80, 0, 0, 0}},    {16, {8192, 256, 0, 0, 0}},   {19, {16384, 80, 0, 0, 0}},
    {20, {16384, 256, 0, 0, 0}},  {22, {16384, 256, 0, 0, 0}},  {23, {16384, 256, 0, 0, 0}},
    {30, {16384, 256, 0, 0, 0}},  {35, {8192, 0, 16, 0, 0}},    {36, {8192, 0, 16, 0, 0}},
    {37, {8192, 0, 16, 0, 0}},    {38, {8192, 256, 16, 0, 0}},  {39, {8192, 256, 16, 0, 0}},
    {40, {8192, 256, 16, 64, 0}}, {41, {16384, 256, 16, 64, 104}}, {42, {16384, 320, 16, 64, 104}},
    {43, {8192, 80, 16, 0, 0}},   {44, {16384, 0, 16, 0, 0}},   {45, {16384, 256, 16, 0, 0}},
    {46, {16384, 0, 0, 0, 104}},
};

// Reads four bytes as a little-endian word, for example 00 00 80 00 gives 0x800000.
uint32_t Get32LE(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
// Writes the low byte first, matching Get32LE.
void Put32LE(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Each device is looked up by its first id string, and every region size except metadata is
// compared in KiB. Metadata must be exactly 1 KiB on every device.
TEST(MemoryRegionMap, EveryDeviceGetsItsRegions) {
    size_t rows = 0;
    for (const DeviceDescriptor& row : DeviceTable()) {
        SCOPED_TRACE(row.idStrings[0]);
        MemoryRegionMap map(row.idStrings[0]);
        EXPECT_EQ(map.GetDeviceId(), row.id);
        auto r = [&](MemoryRegion region) { return map.GetRegionSize(region) / 1024; };
        Sizes sizes{r(MemoryRegion::ram), r(MemoryRegion::framebuffer), r(MemoryRegion::memorystick),
                    r(MemoryRegion::sonyDsp), r(MemoryRegion::esram)};
        ASSERT_TRUE(kRegionTable.count(row.id));
        EXPECT_EQ(sizes, kRegionTable.at(row.id));
        EXPECT_EQ(map.GetRegionSize(MemoryRegion::metadata), 1024u);
        ++rows;
    }
    EXPECT_EQ(rows, kRegionTable.size());
    // The lookup ignores case: this mixed-case name still resolves to id 18.
    EXPECT_EQ(MemoryRegionMap("pAlMm505").GetDeviceId(), 18);
}

// For the m505 the block is 8 MiB RAM plus 0x14000 (80 KiB) framebuffer plus a 1 KiB trailer. The
// trailer holds (id, size) pairs: regions 1 to 5 in order, then metadata as id 0 with 0x400 bytes,
// then the 0xFFFFFFFF end word. All bytes after that are zero.
TEST(MemoryBlock, TheM505BlockEndsWithItsTrailer) {
    MemoryBlock::Layout(MemoryRegionMap("PalmM505"));
    ASSERT_EQ(MemoryBlock::Size(), 0x800000u + 0x14000u + 0x400u);
    const uint8_t* trailer = MemoryBlock::Data() + MemoryBlock::Size() - 1024;
    EXPECT_EQ(MemoryBlock::RegionPointer(MemoryRegion::metadata), trailer);
    EXPECT_EQ(MemoryBlock::RegionPointer(MemoryRegion::ram), MemoryBlock::Data());
    EXPECT_EQ(MemoryBlock::RegionPointer(MemoryRegion::framebuffer), MemoryBlock::Data() + 0x800000);
    EXPECT_EQ(MemoryBlock::RegionPointer(MemoryRegion::memorystick), nullptr);
    const uint32_t expected[] = {1, 0x800000, 2, 0x14000, 3, 0, 4, 0, 5, 0, 0, 0x400, 0xFFFFFFFF};
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(Get32LE(trailer + 4 * i), expected[i]) << i;
    for (size_t i = 4 * std::size(expected); i < 1024; ++i) ASSERT_EQ(trailer[i], 0) << i;
}

// Compares a re-layout against a block laid out fresh. The block from the earlier session is
// filled with 0xA5 and its RAM dirty bits are set, so any byte carried over would show up.
TEST(MemoryBlock, ALayoutAfterAnotherStartsZeroed) {
    // The next session's block, whether it takes the last one's bytes (same size) or new ones.
    const std::pair<const char*, const char*> cases[] = {
        {"PalmM505", "PalmM505"}, {"PalmV", "PalmM505"}, {"PalmM505", "PalmV"}};
    for (auto [last, next] : cases) {
        SCOPED_TRACE(std::string(last) + " then " + next);
        // A first block of another size makes the reference a new one.
        MemoryBlock::Layout(MemoryRegionMap(std::string_view(next) == "PalmV" ? "PalmM505" : "PalmV"));
        MemoryBlock::Layout(MemoryRegionMap(next));
        const std::vector<uint8_t> fresh(MemoryBlock::Data(), MemoryBlock::Data() + MemoryBlock::Size());

        MemoryBlock::Layout(MemoryRegionMap(last));
        std::memset(MemoryBlock::Data(), 0xA5, MemoryBlock::Size());
        std::memset(MemoryBlock::DirtyPages(MemoryRegion::ram), 0xFF, 4);
        MemoryBlock::Layout(MemoryRegionMap(next));
        ASSERT_EQ(MemoryBlock::Size(), fresh.size());
        EXPECT_EQ(std::memcmp(MemoryBlock::Data(), fresh.data(), fresh.size()), 0);
        // Everything before the trailer must be zero. Only the trailer holds nonzero words.
        EXPECT_EQ(std::count(fresh.begin(), fresh.end() - 1024, 0), std::ptrdiff_t(fresh.size() - 1024));
        EXPECT_EQ(MemoryBlock::DirtyPages(MemoryRegion::ram)[0], 0);
    }
}

// Each broken call must exit with code 1, printing the failed condition. The cases are: setting
// RAM a second time; a sonyDsp size that is not a multiple of 8192; and region index 6, which is
// past the map's end.
TEST(MemoryRegionMapDeathTest, BrokenRegionSizesAreFatal) {
    MemoryRegionMap map("PalmV");
    EXPECT_EXIT(map.SetRegionSize(MemoryRegion::ram, 8192), ::testing::ExitedWithCode(1),
                "regionMap\\[static_cast<uint8>\\(region\\)\\] == 0 in emulator/hardware/MemoryRegion:");
    EXPECT_EXIT(map.SetRegionSize(MemoryRegion::sonyDsp, 1024), ::testing::ExitedWithCode(1),
                "size % \\(region == MemoryRegion::metadata \\? 1024 : 8192\\) == 0");
    EXPECT_EXIT(map.GetRegionSize(static_cast<MemoryRegion>(6)), ::testing::ExitedWithCode(1),
                "static_cast<uint8>\\(region\\) < regionMap.size\\(\\)");
}

// A memory image of the m505 block, each region filled with its own byte.
class RestoreTest : public ::testing::Test {
protected:
    // Copies the freshly laid-out block, trailer included. RAM is filled with 0x11 and the
    // framebuffer with 0x22, so a restored byte shows which region it came from.
    void SetUp() override {
        MemoryBlock::Layout(MemoryRegionMap("PalmM505"));
        fImage.assign(MemoryBlock::Data(), MemoryBlock::Data() + MemoryBlock::Size());
        std::fill(fImage.begin(), fImage.begin() + 0x800000, 0x11);
        std::fill(fImage.begin() + 0x800000, fImage.begin() + 0x814000, 0x22);
    }
    // Captures stderr so each test can check the exact diagnostics of the restore.
    bool Restore(const std::vector<uint8_t>& image) {
        testing::internal::CaptureStderr();
        bool restored = RestoreMemoryImage(image.data(), image.size());
        fMessages = testing::internal::GetCapturedStderr();
        return restored;
    }
    uint8_t* Ram() { return MemoryBlock::RegionPointer(MemoryRegion::ram); }
    uint8_t* Framebuffer() { return MemoryBlock::RegionPointer(MemoryRegion::framebuffer); }
    std::vector<uint8_t> fImage;
    std::string fMessages;
};

TEST_F(RestoreTest, AMatchingImageRestoresEveryRegion) {
    EXPECT_TRUE(Restore(fImage));
    EXPECT_EQ(fMessages, "");
    EXPECT_EQ(Ram()[0x7FFFFF], 0x11);
    EXPECT_EQ(Framebuffer()[0], 0x22);
    EXPECT_EQ(Framebuffer()[0x13FFF], 0x22);
}

// Each image is the tail of the valid image, cut or zero-padded to the given length. Each of these
// lengths must be refused with the same message.
TEST_F(RestoreTest, BadLengthsAreRefused) {
    for (size_t length : {size_t(1023), size_t(1026), size_t(0)}) {
        std::vector<uint8_t> image(fImage.end() - std::ptrdiff_t(std::min(length, fImage.size())), fImage.end());
        image.resize(length);
        EXPECT_FALSE(Restore(image)) << length;
        EXPECT_EQ(fMessages, "invalid memory image\n");
    }
}

// Only the first pair's size (offset 4) is changed. The restore must skip 4 MiB to reach the
// framebuffer. RAM is left as Layout zeroed it, not filled with 0x11.
TEST_F(RestoreTest, ARegionOfAnotherSizeIsSkippedByItsDeclaredSize) {
    // An image whose RAM is 4 MiB: its framebuffer bytes follow the 4 MiB.
    std::vector<uint8_t> image(0x400000, 0x11);
    image.resize(0x400000 + 0x14000, 0x22);
    std::vector<uint8_t> trailer(fImage.end() - 1024, fImage.end());
    Put32LE(trailer, 4, 0x400000);
    image.insert(image.end(), trailer.begin(), trailer.end());
    EXPECT_TRUE(Restore(image));
    EXPECT_EQ(fMessages, "region 1 has size 4194304 , expected 8388608 -> ignoring\n");
    EXPECT_EQ(Ram()[0], 0);
    EXPECT_EQ(Framebuffer()[0], 0x22);
    EXPECT_EQ(Framebuffer()[0x13FFF], 0x22);
}

// trailer+16 is the id of the third pair and trailer+24 the id of the fourth, and both pairs have
// size 0. Only id 9 is reported: the 0x100 pair is skipped silently.
TEST_F(RestoreTest, UnknownRegionsAreReportedAndMetadataPairsSkipped) {
    std::vector<uint8_t> image = fImage;
    size_t trailer = image.size() - 1024;
    // Region 3 (0 bytes) becomes region 9, region 4 becomes 0x100 (a metadata id).
    Put32LE(image, trailer + 16, 9);
    Put32LE(image, trailer + 24, 0x100);
    EXPECT_TRUE(Restore(image));
    EXPECT_EQ(fMessages, "ignoring unknown memory region 9\n");
    EXPECT_EQ(Framebuffer()[0], 0x22);
}

// The trailer still declares 8 MiB plus 0x14000 bytes, but only 8 MiB precede it.
TEST_F(RestoreTest, AnImageWithoutARegionsBytesIsRefused) {
    // Drop the framebuffer's bytes but keep the trailer.
    std::vector<uint8_t> image(fImage.begin(), fImage.begin() + 0x800000);
    image.insert(image.end(), fImage.end() - 1024, fImage.end());
    EXPECT_FALSE(Restore(image));
    EXPECT_EQ(fMessages, "invalid memory image\n");
}

// The whole trailer is overwritten with (0, 0) pairs, so no end word remains. The restore must
// still succeed with no message.
TEST_F(RestoreTest, ATrailerWithoutItsEndWordStopsAtTheImageEnd) {
    std::vector<uint8_t> image = fImage;
    size_t trailer = image.size() - 1024;
    // Pairs of metadata ids all the way down: the walk must stop at the image's end.
    for (size_t at = trailer; at + 8 <= image.size(); at += 8) {
        Put32LE(image, at, 0);
        Put32LE(image, at + 4, 0);
    }
    EXPECT_TRUE(Restore(image));
    EXPECT_EQ(fMessages, "");
}

// The result is ignored: the test only requires that no out-of-bounds access occurs under a
// sanitizer. The fixed seed 1234 makes the 2000 rounds repeat exactly.
TEST_F(RestoreTest, DamagedTrailersNeverReadOrWriteOutOfBounds) {
    // A small image keeps the sanitizer run fast: the block is the m505's, the image is not.
    std::mt19937 random(1234);
    const uint32_t sizes[] = {0, 0x400, 0x2000, 0x14000, 0x800000, 0xFFFFFFFF, 0x80000000};
    const uint32_t ids[] = {0, 1, 2, 3, 4, 5, 6, 0x100, 0x101, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int round = 0; round < 2000; ++round) {
        // The length is a multiple of 4 between 1024 and 1024 + 4 * 0xFFF, so the trailer area is
        // word-aligned.
        size_t length = 1024 + 4 * (random() % 0x1000);
        std::vector<uint8_t> image(length, 0x5A);
        for (size_t at = length - 1024; at + 4 <= length; at += 4)
            Put32LE(image, at, (at / 4) % 2 ? sizes[random() % std::size(sizes)] : ids[random() % std::size(ids)]);
        // One image in four loses between 4 and 1020 bytes from its end.
        if (random() % 4 == 0) image.resize(length - 4 * (1 + random() % 255));
        testing::internal::CaptureStderr();
        RestoreMemoryImage(image.data(), image.size());
        testing::internal::GetCapturedStderr();
    }
}

// ---------------------------------------------------------------------------------------------

TEST_F(MemoryTest, MarkingTheLcdRangeSetsTheScreenBits) {
    Build();
    const emuptr base = 0x10000;
    MetaMemory::MarkLcdRange(base, base + 0x2580);
    size_t marked = 0;
    // Counts over the whole RAM, so a mark outside the range would also raise the total.
    for (uint32_t i = 0; i < gRAM.size; ++i) marked += gRAM_MetaMemory[i] == 0x21;
    EXPECT_EQ(marked, 0x2580u);
    EXPECT_EQ(gRAM_MetaMemory[base], 0x21);
    EXPECT_EQ(gRAM_MetaMemory[base + 0x257F], 0x21);
    EXPECT_EQ(gRAM_MetaMemory[base + 0x2580], 0);

    MetaMemory::UnmarkLcdRange(base, base + 0x2580);
    EXPECT_EQ(gRAM_MetaMemory[base], 0x01);

    // Past the RAM the range stops before the RAM's last byte.
    MetaMemory::MarkLcdRange(0x7FFF00, 0x900000);
    EXPECT_EQ(gRAM_MetaMemory[0x7FFFFE], 0x21);
    EXPECT_EQ(gRAM_MetaMemory[0x7FFFFF], 0);
    // A range in a page without meta memory, or starting past the RAM, marks nothing.
    MetaMemory::MarkLcdRange(0x20000000, 0x20001000);
}

// Rebuilds RAM first at the same size and then at 16 MiB. Each rebuilt meta memory must be all
// zero, and ClearMetaMemory must also clear the marks.
TEST_F(MemoryTest, MetaMemoryStartsZeroedAndAResetClearsTheMarks) {
    auto unmarked = [] { return std::count(gRAM_MetaMemory, gRAM_MetaMemory + gRAM.size, 0) == gRAM.size; };
    Build();
    MetaMemory::MarkLcdRange(0x10000, 0x12580);
    // Set directly, without MarkLcdRange, so clearing must not depend on marks alone.
    gRAM_MetaMemory[0x7FFFFF] = 0xFF;  // a byte written without a mark
    // The next session on a RAM of the same size takes this meta memory; then one of another.
    for (uint32_t ramSize : {0x800000u, 0x1000000u}) {
        SCOPED_TRACE(ramSize);
        EmBankRegs::Dispose();
        EmBankSRAM::Dispose();
        Build(ramSize);
        EXPECT_TRUE(unmarked());
        MetaMemory::MarkLcdRange(0x10000, 0x12580);
    }
    EmBankSRAM::ClearMetaMemory();
    EXPECT_TRUE(unmarked());
}

// The range starts at 0x1000100, past the 0x1000000 bytes of RAM, and must leave every meta byte
// zero.
TEST_F(MemoryTest, AFrameBufferInTheRamMirrorMarksNothing) {
    Build(0x1000000, 0, 19);
    MetaMemory::MarkLcdRange(0x1000100, 0x1002680);
    for (uint32_t i = 0; i < gRAM.size; ++i) ASSERT_EQ(gRAM_MetaMemory[i], 0) << i;
}

TEST(ScreenFrame, DirtyLinesFromTheScreenDirtyRange) {
    const emuptr base = 0x20000;
    struct Case {
        uint8_t mode;
        uint32_t low, high;
        bool full, rotated;
        bool changed;
        uint32_t first, last;
    } cases[] = {
        {kScreenDirtyRange, base + 5 * 320, base + 7 * 320 + 2, false, false, true, 5, 7},
        {kScreenDirtyNone, 0, 0, false, false, false, 0, 0},
        {kScreenDirtyNone, 0, 0, true, false, true, 0, 159},
        {kScreenDirtyAll, 0, 0, false, false, true, 0, 159},
        {kScreenDirtyRange, base + 100, base + 50, false, false, true, 0, 159},  // inverted
        {kScreenDirtyRange, base - 100, base - 10, false, false, false, 0, 0},   // below the frame
        {kScreenDirtyRange, base - 100, base + 330, false, false, true, 0, 1},
        {kScreenDirtyRange, base + 100 * 320, base + 900 * 320, false, false, true, 100, 159},
        {kScreenDirtyAll, 0, 0, false, true, true, 0, 239},                     // columns
        {kScreenDirtyRange, base + 300 * 320, base + 400 * 320, false, true, true, 239, 239},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " low " << std::hex << c.low);
        gSystemState.screenDirtyMode = c.mode;
        gSystemState.screenDirtyLow = c.low;
        gSystemState.screenDirtyHigh = c.high;
        ScreenFrame frame;
        frame.lineWidth = 240;
        frame.lines = 160;
        // Starts true, so the cases expecting no change show that ComputeDirtyLines clears it.
        frame.hasChanges = true;
        frame.ComputeDirtyLines(base, 320, c.full, c.rotated);
        EXPECT_EQ(frame.hasChanges, c.changed);
        EXPECT_EQ(frame.isRotated, c.rotated);
        if (c.changed) {
            EXPECT_EQ(frame.firstDirtyLine, c.first);
            EXPECT_EQ(frame.lastDirtyLine, c.last);
        }
    }
}

}  // namespace
