// The MediaQ 11xx: register file and byte lanes, the frame-buffer scan-out and the graphics
// engine, through the checked accessors as the guest reaches them.
#include <gtest/gtest.h>

#include <random>

#include "ExternalLcdSupport.h"
#include "emulator/hardware/EmRegsMediaQ11xx.h"
#include "emulator/hardware/LcdPixels.h"
#include "tests/common/SavestateBytes.h"

namespace {

using MQ = EmRegsMediaQ11xx;
constexpr emuptr kRegs = MQ::kPalmRegisterBase;
constexpr emuptr kVideo = MQ::kPalmFrameBufferBase;

class MediaQTest : public ExternalLcdTest {
protected:
    // Layout 0 is the m130's 160x160 screen, 1 the m520's 320x320.
    MQ& Attach(uint32_t layout, bool pacific = false) {
        // Layout 0 attaches the device as PalmM130 and any other layout as PalmM520. With pacific
        // set, the factory builds the EmRegsMediaQ11xxPacifiC subclass instead of the plain MQ.
        fMQ = &ExternalLcdTest::Attach<MQ>(layout == 0 ? "PalmM130" : "PalmM520", kVideo,
                                           [&](EmRegsFrameBuffer& fb) -> std::unique_ptr<MQ> {
                                               if (pacific)
                                                   return std::make_unique<EmRegsMediaQ11xxPacifiC>(fb, kRegs, kVideo, layout);
                                               return std::make_unique<MQ>(fb, kRegs, kVideo, layout);
                                           });
        return *fMQ;
    }
    // Byte lanes (1, 0, 3, 2): a 16-bit access at +0 is the host word's bits 0-15, at +2 bits
    // 16-31; a 32-bit access sees the two halves swapped.
    void UseWordLanes() { EmMemWriteByte(kRegs + MQ::kByteLaneControl, 0x01); }
    // Set swaps the two halves before the long write because, under word lanes (1, 0, 3, 2), a
    // 32-bit access sees them swapped. The register therefore ends up holding host. For example,
    // Set(x, 0x00020001) writes 0x00010002. Set gives this result only after UseWordLanes.
    void Set(uint32_t offset, uint32_t host) { EmMemWriteLong(kRegs + offset, host << 16 | host >> 16); }
    // Register reads the stored value directly, bypassing the byte lanes, so checks through Reg do
    // not depend on the lane setting.
    uint32_t Reg(uint32_t offset) const { return fMQ->Register(offset); }
    MQ* fMQ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Register file.

TEST_F(MediaQTest, ByteLanesFollowRegister380) {
    Attach(0);
    EmMemWriteLong(kRegs + 0x008, 0x11223344);
    // With the cleared setting, 0x11223344 is stored byte-reversed. The guest still reads the
    // words back as written: 0x1122 at +0 and 0x3344 at +2.
    EXPECT_EQ(Reg(0x008), 0x44332211u);  // the cleared setting reverses the bytes
    EXPECT_EQ(EmMemReadWord(kRegs + 0x008), 0x1122u);
    EXPECT_EQ(EmMemReadWord(kRegs + 0x00A), 0x3344u);
    EXPECT_EQ(EmMemReadByte(kRegs + 0x009), 0x22u);
    UseWordLanes();
    EXPECT_EQ(Reg(MQ::kByteLaneControl), 1u);
    // Under (1, 0, 3, 2), the word at +0 is the host word's low half, 0x2211 of 0x44332211. The
    // long read shows the halves swapped, 0x22114433.
    EXPECT_EQ(EmMemReadWord(kRegs + 0x008), 0x2211u);
    EXPECT_EQ(EmMemReadWord(kRegs + 0x00A), 0x4433u);
    EXPECT_EQ(EmMemReadLong(kRegs + 0x008), 0x22114433u);
    // This write goes through the (1, 0, 3, 2) lanes already set, so Set's half swap still leaves
    // 2 in the register.
    Set(MQ::kByteLaneControl, 2);  // bit 1 alone: lanes (2, 3, 0, 1)
    EXPECT_EQ(EmMemReadWord(kRegs + 0x008), 0x3344u);
    EXPECT_EQ(EmMemReadWord(kRegs + 0x00A), 0x1122u);
}

TEST_F(MediaQTest, ResetValuesAndReadBoundaries) {
    Attach(0);
    UseWordLanes();
    const std::pair<uint32_t, uint32_t> resets[] = {
        {0x304, 0xF0000000}, {0x384, 0xF0000000}, {0x38C, 0x40},   {0x400, 0x01204D51}, {0x404, 0x02800000},
        {0x408, 0x03800000}, {0x42C, 0x100},      {0x43C, 0x100},  {0x500, 0x10},       {0x534, 0x2EDF},
        {0x544, 0x628},      {0x548, 0x1102},     {0x608, 0x0FFCFCFF}, {0x628, 0xF0030000}, {0x180, 0},
    };
    // Reg reads past the lanes, so each reset value is compared as the register holds it.
    for (auto [offset, value] : resets) EXPECT_EQ(Reg(offset), value) << std::hex << offset;

    Set(0x38C, 0x1234);  // read-only
    EXPECT_EQ(Reg(0x38C), 0x40u);
    Set(0x004, 0x10000);
    EXPECT_EQ(EmMemReadWord(kRegs + 0x004), 0x1010u);  // bits 0-4 and 8-12 read 0x10 each
    EXPECT_EQ(Reg(0x004), 0x1010u);                    // and bit 16 reads 0
    EXPECT_EQ(EmMemReadLong(kRegs + 0x3FFFC), 0u);     // the window past the file
    EmMemWriteLong(kRegs + 0x3FFFC, 1);
    EXPECT_EQ(EmMemReadLong(kRegs + 0x1FFC), 0xFFFFFFFFu);  // inside the file, no register
    EXPECT_EQ(EmMemReadLong(kRegs + 0x1FFE), 0xFFFFFFFFu);  // its last half-word, not past it

    // Registers that keep their value across a hard reset, and one that does not.
    Set(0x208, 0x77);
    Set(0x800, 0x123456);
    Set(0x180, 0x99);
    // A soft reset leaves 0x180 as written. Only the hard reset below clears it, while 0x208 and
    // 0x800 survive even that.
    fMQ->Reset(false);
    EXPECT_EQ(Reg(0x180), 0x99u);
    fMQ->Reset(true);
    EXPECT_EQ(Reg(0x208), 0x77u);
    EXPECT_EQ(Reg(0x800), 0x123456u);
    EXPECT_EQ(Reg(0x180), 0u);
    EXPECT_EQ(EmMemReadWord(kRegs + 0x008), 0u);  // lanes back to (0, 1, 2, 3)
}

TEST_F(MediaQTest, ScreenRegistersAndThePaletteRedrawTheWholeScreen) {
    Attach(0);
    UseWordLanes();
    for (uint32_t offset : {0x180u, 0x1A0u, 0x1A4u, 0x1B0u, 0x1B8u, 0x800u, 0xBFCu}) {
        gSystemState.screenDirtyMode = kScreenDirtyNone;
        Set(offset, 0xFFFFFFFF);
        EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyAll) << std::hex << offset;
    }
    // All ones written to 0x1B0 keep only its low 18 bits.
    EXPECT_EQ(Reg(0x1B0), 0x3FFFFu);
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    Set(0x184, 1);
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyNone);
}

// Raster operation 0x55 (NOT destination) on one 8-bit pixel at the surface's origin: every
// start of the command inverts it.
TEST_F(MediaQTest, ACommandStartsWhenItsRegisterIsComplete) {
    Attach(0);
    UseWordLanes();
    // The size word carries the height in its high half and the width in its low half, so this is
    // one pixel. Raster operation 0x55 inverts it, and the pixel's value shows how many starts
    // happened: 0x00 after none or two, 0xFF after one.
    Set(MQ::kGeDimension, 1 << 16 | 1);
    Set(MQ::kGeDestinationStride, 16);
    auto pixel = [] { return EmMemReadByte(kVideo); };

    // With word lanes, the half-word at +2 is the register's bits 16-31 and the one at +0 is bits
    // 0-15.
    EmMemWriteWord(kRegs + 0x202, 0);  // a lone upper half
    EXPECT_EQ(pixel(), 0x00u);
    EmMemWriteWord(kRegs + 0x200, 0x0255);
    EXPECT_EQ(pixel(), 0x00u);  // the lower half does not complete it either
    EmMemWriteWord(kRegs + 0x202, 0);
    EXPECT_EQ(pixel(), 0xFFu);  // +0 then +2: one start
    Set(MQ::kGeControl, 0x0255);
    EXPECT_EQ(pixel(), 0x00u);  // a 32-bit write is complete on its own

    // With bit 27 the start moves to the destination register.
    Set(MQ::kGeControl, 1u << 27 | 0x0255);
    EXPECT_EQ(pixel(), 0x00u);
    EmMemWriteWord(kRegs + 0x208, 0);
    EmMemWriteWord(kRegs + 0x20A, 0);
    EXPECT_EQ(pixel(), 0xFFu);
    // A byte write to the destination register's low half does not start the command again.
    EmMemWriteByte(kRegs + 0x208, 0);
    EXPECT_EQ(pixel(), 0xFFu);
}

TEST_F(MediaQTest, PacifiCPanelRegisterReadsWithBit7Set) {
    Attach(1, true);
    UseWordLanes();
    EXPECT_EQ(EmMemReadWord(kRegs + MQ::kPacifiCPanel), 0x80u);
    EXPECT_EQ(EmMemReadByte(kRegs + MQ::kPacifiCPanel + 3), 0x80u);
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    Set(MQ::kPacifiCPanel, 0x0102);
    // Bit 7 reads as set whatever is written: 0x0102 reads back as 0x0182. The write also asks for
    // a full redraw.
    EXPECT_EQ(EmMemReadWord(kRegs + MQ::kPacifiCPanel), 0x0182u);
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyAll);
}

// ---------------------------------------------------------------------------------------------
// Chunk 0xD0.

uint32_t* Body(std::vector<uint8_t>& bytes) { return reinterpret_cast<uint32_t*>(bytes.data() + 12); }

// LoadBytes succeeds only when the bytes parse as a savestate and the block's Load leaves the
// loader unfailed. A parse failure returns before the block sees anything.
bool LoadBytes(MQ& block, const std::vector<uint8_t>& bytes) {
    SavestateLoader loader;
    if (!loader.Load(bytes.data(), bytes.size())) return false;
    block.Load(loader);
    return !loader.Failed();
}

// Word indices in the chunk body.
constexpr size_t kLastSize = 1 + 2048 + 1, kLeading = kLastSize + 2, kPatternPosition = kLeading + 33,
                 kSourceIndex = kPatternPosition + 33, kSkip = kSourceIndex + 1, kFlags = kSkip + 3,
                 kFifoHead = kFlags + 1, kFifoCount = kFifoHead + 1, kFifo = kFifoCount + 1;

// The destination stride's bit 30 selects 16-bit pixels. The source rows are 8 bytes, which is one
// pair of window words for four pixels. After three words, row 0 is drawn and the third word waits
// in the FIFO, so the engine is caught mid-copy.
TEST_F(MediaQTest, ChunkRoundTripsABusyEngine) {
    Attach(0);
    UseWordLanes();
    Set(MQ::kGeDestinationStride, 1u << 30 | 320);
    Set(MQ::kGeSourceStride, 8);
    Set(MQ::kGeDimension, 2 << 16 | 4);
    Set(MQ::kGeControl, 1u << 13 | 0x02CC);
    Set(MQ::kSourceWindow, 0x11111111);
    Set(MQ::kSourceWindow + 4, 0x22222222);
    Set(MQ::kSourceWindow + 8, 0x33333333);  // waits for its partner
    ASSERT_TRUE(fMQ->EngineBusy());

    SavestateProbe probe;
    std::vector<uint8_t> saved = SavestateBytes(*fMQ, probe);
    // The body is kFifo = 2125 words of state followed by a 32-word FIFO ring, 2157 words in all.
    EXPECT_EQ(probe.Chunks().at(0xD0), 2157u);
    // The flag 4 marks the engine busy; a lone 4 is refused below as busy with nothing to draw.
    // The FIFO holds the one unpaired word.
    EXPECT_EQ(Body(saved)[kFlags], 4u | 1u);
    EXPECT_EQ(Body(saved)[kFifoCount], 1u);
    fMQ->Reset(true);
    ASSERT_TRUE(LoadBytes(*fMQ, saved));
    EXPECT_TRUE(fMQ->EngineBusy());
    EXPECT_EQ(SavestateBytes(*fMQ), saved);

    // The restored copy goes on where it stopped.
    Set(MQ::kSourceWindow + 12, 0x44444444);
    EXPECT_FALSE(fMQ->EngineBusy());
    EXPECT_EQ(EmMemReadWord(kVideo + 320 + 6), 0x4444u);
}

// Each case changes one body word of a good save. The test then sets 0x008 to 0x1111 and checks
// that the refused load leaves it alone, so a load is refused as a whole.
TEST_F(MediaQTest, CraftedChunksAreRefusedWithoutChangingTheBlock) {
    Attach(0);
    UseWordLanes();
    Set(0x008, 0xABCD);
    const std::vector<uint8_t> saved = SavestateBytes(*fMQ);
    struct Case {
        const char* what;
        size_t word;
        uint32_t value;
    };
    // Packed cases carry two fields in one word. The source index is in the high half and the fill
    // in the low half, so 5 << 16 | 4 is index 5 of a fill of 4. The pattern column is in the high
    // half and the row in the low half, and each must stay under 8. Ring values 32 and 33 exceed
    // the 32-slot ring.
    const Case cases[] = {
        {"newer version", 0, 2},
        {"FIFO head past the ring", kFifoHead, 32},
        {"FIFO count past the ring", kFifoCount, 33},
        {"source index past the fill", kSourceIndex, 5u << 16 | 4},
        {"fill past the buffer", kSourceIndex, 65},
        {"pattern column past the row", kPatternPosition, 8u << 16},
        {"pattern row past the pattern", kPatternPosition, 8},
        {"leading pixels past 63", kLeading, 64u << 16},
        {"skip past 63", kSkip, 64},
        {"access size 3", kLastSize, 3},
        {"busy with nothing to draw", kFlags, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = saved;
        Body(bad)[c.word] = c.value;
        fMQ->Reset(true);
        Set(0x008, 0x1111);
        EXPECT_FALSE(LoadBytes(*fMQ, bad));
        EXPECT_EQ(Reg(0x008), 0x1111u);
    }
    // The chunk is cut to its 12-byte head plus 2125 body words, and the size word is rewritten to
    // match. The chunk then ends just before the FIFO ring, and that must be refused as well.
    std::vector<uint8_t> shortChunk(saved.begin(), saved.begin() + 12 + 4 * 2125);
    reinterpret_cast<uint32_t*>(shortChunk.data())[2] = 2125;
    EXPECT_FALSE(LoadBytes(*fMQ, shortChunk));
}

// ---------------------------------------------------------------------------------------------
// Scan-out.

// A 16-bit frame of 160 x 160 whose memory pixel j of memory line k holds k << 8 | j.
class MediaQScanOut : public MediaQTest {
protected:
    void SetUp() override {
        MediaQTest::SetUp();
        Attach(0);
        UseWordLanes();
        // Display ends sit in the registers' high halves; 159 means 160 columns and 160 lines.
        Set(MQ::kGcHorizontalDisplayEnd, 159u << 16);
        Set(MQ::kGcVerticalDisplayEnd, 159u << 16);
    }
    // Memory line k starts at lowest + k × 320, and its pixel j holds k << 8 | j. Every shown
    // pixel therefore names the memory line and pixel it came from.
    void FillEncoded(uint32_t lowest) {
        for (uint32_t k = 0; k < 160; ++k)
            for (uint32_t j = 0; j < 160; ++j) EmMemWriteWord(kVideo + lowest + k * 320 + 2 * j, k << 8 | j);
    }
};

TEST_F(MediaQScanOut, EveryTraversalPlacesMemoryPixelsByTheTable) {
    constexpr uint32_t kLowest = 0x2000, kStride = 320, kLine = 320;
    FillEncoded(kLowest);
    struct Row {
        bool mirror, columns, negative;
    };
    for (int index = 0; index < 8; ++index) {
        const Row row{(index & 4) != 0, (index & 2) != 0, (index & 1) != 0};
        SCOPED_TRACE(testing::Message() << "bit 12 " << row.mirror << " bit 13 " << row.columns << " negative "
                                        << row.negative);
        uint32_t start = kLowest;
        if (row.mirror) start += kLine - 2;
        if (row.negative) start += kStride * 159;
        Set(MQ::kGcFrameStart, start);
        // 0x10000 - 320 is -320 as a 16-bit stride.
        Set(MQ::kGcStride, row.negative ? 0x10000 - kStride : kStride);
        Set(MQ::kGcControl, 1 | 4 << 4 | (row.mirror ? 1 << 12 : 0) | (row.columns ? 1 << 13 : 0));
        ScreenFrame frame = NewFrame();
        ASSERT_TRUE(fMQ->FillScreenFrame(frame, true));
        ASSERT_EQ(frame.lineWidth, 160u);
        ASSERT_EQ(frame.lines, 160u);
        EXPECT_EQ(frame.firstDirtyLine, 0u);
        EXPECT_EQ(frame.lastDirtyLine, 159u);
        EXPECT_FALSE(frame.isRotated);
        int mismatches = 0;
        // At most three mismatches are reported for each traversal, so a wrong table yields a
        // short log instead of 25,600 failures.
        for (uint32_t y = 0; y < 160 && mismatches < 3; ++y)
            for (uint32_t x = 0; x < 160 && mismatches < 3; ++x) {
                // The memory line and pixel that the table sends to (x, y).
                uint32_t k = row.columns ? x : y, j = row.columns ? y : x;
                if (row.negative) k = 159 - k;
                if (row.mirror) j = 159 - j;
                const uint32_t expected = LcdPixels::Rgb565(uint16_t(k << 8 | j));
                if (Pixel(frame, y, x) != expected) {
                    ++mismatches;
                    ADD_FAILURE() << "(" << x << ", " << y << ") shows " << std::hex << Pixel(frame, y, x)
                                  << ", expected line " << std::dec << k << " pixel " << j;
                }
            }
    }
}

TEST_F(MediaQScanOut, ANegativeStrideMirrorsTheChangedLines) {
    FillEncoded(0);
    Set(MQ::kGcFrameStart, 320 * 159);
    Set(MQ::kGcStride, 0x10000 - 320);
    Set(MQ::kGcControl, 1 | 4 << 4);
    ScreenFrame frame = NewFrame();
    ASSERT_TRUE(fMQ->FillScreenFrame(frame, true));
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    EmMemWriteWord(kVideo + 320 * 10 + 4, 0xF800);  // memory line 10, shown as row 149
    frame.hasChanges = true;
    ASSERT_TRUE(fMQ->FillScreenFrame(frame, false));
    EXPECT_EQ(frame.firstDirtyLine, 149u);
    EXPECT_EQ(frame.lastDirtyLine, 149u);
    EXPECT_EQ(Pixel(frame, 149, 2), 0xFF0000FFu);
}

TEST_F(MediaQScanOut, GeometryThatDoesNotFillTheScreenGivesNoFrame) {
    ScreenFrame frame = NewFrame();
    Set(MQ::kGcHorizontalDisplayEnd, 0);
    Set(MQ::kGcVerticalDisplayEnd, 0);
    // With both ends at 0, the stride register is still 0, and the frame is refused.
    EXPECT_FALSE(fMQ->FillScreenFrame(frame, true));  // all zero: the stride limits X to 0

    Set(MQ::kGcHorizontalDisplayEnd, 159u << 16);
    Set(MQ::kGcVerticalDisplayEnd, 159u << 16);
    Set(MQ::kGcControl, 4 << 4);
    Set(MQ::kGcStride, 318);  // shorter than a line of 160 16-bit pixels
    EXPECT_FALSE(fMQ->FillScreenFrame(frame, true));
    Set(MQ::kGcStride, 320);
    EXPECT_TRUE(fMQ->FillScreenFrame(frame, true));

    // The last line must end below the window's end.
    Set(MQ::kGcFrameStart, 0x40000 - 320 * 160);
    EXPECT_FALSE(fMQ->FillScreenFrame(frame, true));
    Set(MQ::kGcFrameStart, 0x40000 - 320 * 160 - 2);
    EXPECT_TRUE(fMQ->FillScreenFrame(frame, true));
    Set(MQ::kGcFrameStart, 0);
    Set(MQ::kGcControl, 4 << 4 | 1 << 12);  // the far end of line 0 lies below the window
    EXPECT_FALSE(fMQ->FillScreenFrame(frame, true));

    ScreenFrame small;
    // The buffer is one pixel short of 160 × 160 four-byte pixels, so the frame is refused.
    small.buffer.resize(160 * 160 * 4 - 4);
    Set(MQ::kGcControl, 4 << 4);
    EXPECT_FALSE(fMQ->FillScreenFrame(small, true));
}

TEST_F(MediaQTest, PixelDoublingHalvesTheFrameOfALargeScreen) {
    Attach(1);
    UseWordLanes();
    Set(MQ::kGcHorizontalDisplayEnd, 319u << 16);
    Set(MQ::kGcVerticalDisplayEnd, 319u << 16);
    Set(MQ::kGcStride, 160);
    // The control word selects depth code 3 (8 bits) and bit 14, pixel doubling. The 320-pixel
    // screen comes back as 160 pixels a line with scaleX 2. bytesPerLine is 160 × 4.
    Set(MQ::kGcControl, 1 | 3 << 4 | 1 << 14);
    ScreenFrame frame = NewFrame();
    ASSERT_TRUE(fMQ->FillScreenFrame(frame, true));
    EXPECT_EQ(frame.lineWidth, 160u);
    EXPECT_EQ(frame.lines, 320u);
    EXPECT_EQ(frame.scaleX, 2);
    EXPECT_EQ(frame.scaleY, 1);
    EXPECT_EQ(frame.bytesPerLine, 640u);
}

TEST_F(MediaQScanOut, SixteenBitPixelsWidenFromTheirOwnLowBits) {
    Set(MQ::kGcControl, 1 | 4 << 4);
    Set(MQ::kGcStride, 320);
    // Each channel widens from its own low bits: red 1 (0x0800) becomes 1 << 3 | 1 = 9, not 8, and
    // 31 becomes 0xFF. Pixels read as 0xAABBGGRR, so red is the low byte.
    const std::pair<uint16_t, uint32_t> cases[] = {
        {0xF800, 0xFF0000FF}, {0x07E0, 0xFF00FF00}, {0x001F, 0xFFFF0000},
        {0xFFFF, 0xFFFFFFFF}, {0x0800, 0xFF000009}, {0x0000, 0xFF000000},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EmMemWriteWord(kVideo + 2 * uint32_t(i), cases[i].first);
    ScreenFrame frame = NewFrame();
    ASSERT_TRUE(fMQ->FillScreenFrame(frame, true));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Pixel(frame, 0, uint32_t(i)), cases[i].second) << std::hex << cases[i].first;
}

TEST_F(MediaQScanOut, APaletteWriteShowsWithoutAFrameBufferChange) {
    Set(MQ::kGcControl, 1 | 3 << 4);
    Set(MQ::kGcStride, 160);
    EmMemWriteByte(kVideo + 1, 7);
    ScreenFrame frame = NewFrame();
    ASSERT_TRUE(fMQ->FillScreenFrame(frame, true));
    EXPECT_EQ(Pixel(frame, 0, 1), 0xFF000000u);
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    // Entry 7 lies 7 × 4 bytes into the palette. 0x00FF8041 keeps six bits a channel: red 0x41
    // becomes 0x40 and blue 0xFF becomes 0xFC.
    Set(MQ::kPalette + 7 * 4, 0x00FF8041);
    frame.hasChanges = true;
    ASSERT_TRUE(fMQ->FillScreenFrame(frame, false));
    EXPECT_TRUE(frame.hasChanges);
    EXPECT_EQ(Pixel(frame, 0, 1), 0xFFFC8040u);  // six bits a channel
}

// ---------------------------------------------------------------------------------------------
// Graphics engine.

TEST(MediaQRop, DirectFormsEqualTheTernaryFormula) {
    const uint8_t direct[] = {0x00, 0x0A, 0x0F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x5A, 0x5F, 0x66, 0x77, 0x88,
                              0x99, 0xA0, 0xA5, 0xAF, 0xBB, 0xC0, 0xCC, 0xEE, 0xF0, 0xFA, 0xFB, 0xFF};
    // A fixed seed makes the 200 random triples for each code the same on every run. Each direct
    // form must match the ternary formula bit for bit.
    std::mt19937 random(40);
    for (uint8_t code : direct)
        for (int i = 0; i < 200; ++i) {
            const uint32_t p = random() & 0xFFFF, s = random() & 0xFFFF, d = random() & 0xFFFF;
            ASSERT_EQ(MQ::ApplyRop3(p, s, d, code), MQ::Rop3Formula(p, s, d, code)) << std::hex << int(code);
        }
    // With P, S and D spelling each bit's own index the result is the code itself.
    EXPECT_EQ(MQ::Rop3Formula(0xF0F0, 0xCCCC, 0xAAAA, 0xCA), 0xCACAu);
    EXPECT_EQ(MQ::ApplyRop3(0x1234, 0, 0, 0xF0), 0x1234u);
    EXPECT_EQ(MQ::ApplyRop3(0, 0x5678, 0, 0xCC), 0x5678u);
    // 0x5A is P xor D: 0x00FF ^ 0x0F0F = 0x0FF0.
    EXPECT_EQ(MQ::ApplyRop3(0x00FF, 0, 0x0F0F, 0x5A), 0x0FF0u);
}

// An 8-bit surface with a 16-byte stride at the window's start, unless a test says otherwise.
class MediaQEngine : public MediaQTest {
protected:
    void SetUp() override {
        MediaQTest::SetUp();
        Attach(0);
        UseWordLanes();
        Set(MQ::kGeDestinationStride, 16);
    }
    // Pixels are read as bytes at y × stride + x, which suits the 8-bit surface that the fixture
    // sets up.
    static uint32_t At(uint32_t x, uint32_t y, uint32_t stride = 16) { return EmMemReadByte(kVideo + y * stride + x); }
    // The 8-bit surface's rows as text, one character a pixel: '.' for 0, else the low hex digit.
    static std::string Picture(uint32_t width, uint32_t height, uint32_t stride = 16) {
        std::string text;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t v = At(x, y, stride);
                text += v ? "0123456789ABCDEF"[v & 15] : '.';
            }
            text += '\n';
        }
        return text;
    }
};

TEST_F(MediaQEngine, ASolidPatternFillsTheRectangleWithoutSourceOrFifo) {
    Set(MQ::kGePatternForeground, 0x07);
    Set(MQ::kGeDimension, 3 << 16 | 4);
    Set(MQ::kGeDestination, 1 << 16 | 2);
    // Control bit 30 with raster operation 0xF0 fills from the pattern foreground. The destination
    // word puts y = 1 in its high half and x = 2 in its low half, so a 4 × 3 block starts at
    // column 2, row 1.
    Set(MQ::kGeControl, 1u << 30 | 0x02F0);
    EXPECT_FALSE(fMQ->EngineBusy());
    EXPECT_EQ(fMQ->FifoCount(), 0u);
    EXPECT_EQ(Picture(8, 5),
              "........\n"
              "..7777..\n"
              "..7777..\n"
              "..7777..\n"
              "........\n");
    // An empty rectangle draws nothing and leaves the engine idle.
    Set(MQ::kGePatternForeground, 0x03);
    // The height is 3 and the width 0, so nothing is drawn and the earlier 7 stays.
    Set(MQ::kGeDimension, 3 << 16);
    Set(MQ::kGeControl, 1u << 30 | 0x02F0);
    EXPECT_FALSE(fMQ->EngineBusy());
    EXPECT_EQ(At(2, 1), 7u);
}

TEST_F(MediaQEngine, AProcessorFedCopyDrawsFourPixelsPerPairOfWords) {
    Set(MQ::kGeDestinationStride, 1u << 30 | 32);  // 16 bits
    Set(MQ::kGeSourceStride, 8);                    // rows of four 16-bit pixels
    Set(MQ::kGeDimension, 2 << 16 | 4);
    Set(MQ::kGeDestination, 0);
    Set(MQ::kGeControl, 1u << 13 | 0x02CC);
    ASSERT_TRUE(fMQ->EngineBusy());
    // A window word carries two 16-bit pixels, low half first: 0x00020001 gives 1 then 2. A source
    // row of four pixels needs a pair of words.
    Set(MQ::kSourceWindow, 0x00020001);
    EXPECT_EQ(EmMemReadWord(kVideo), 0u);  // one word waits for its partner
    Set(MQ::kSourceWindow + 4, 0x00040003);
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(EmMemReadWord(kVideo + 2 * x), x + 1) << x;
    Set(MQ::kSourceWindow + 8, 0x00060005);
    EXPECT_EQ(EmMemReadWord(kVideo + 32), 0u);
    EXPECT_TRUE(fMQ->EngineBusy());
    Set(MQ::kSourceWindow + 12, 0x00080007);
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(EmMemReadWord(kVideo + 32 + 2 * x), x + 5) << x;
    EXPECT_FALSE(fMQ->EngineBusy());

    // 16-bit window writes complete a word only as +0 then +2.
    Set(MQ::kGeControl, 1u << 13 | 0x02CC);
    // A lone write to the +2 half does not count as a word; only +0 followed by +2 adds one to the
    // FIFO.
    EmMemWriteWord(kRegs + MQ::kSourceWindow + 2, 1);
    EXPECT_EQ(fMQ->FifoCount(), 0u);
    EmMemWriteWord(kRegs + MQ::kSourceWindow, 1);
    EmMemWriteWord(kRegs + MQ::kSourceWindow + 2, 1);
    EXPECT_EQ(fMQ->FifoCount(), 1u);
}

TEST_F(MediaQEngine, LeadingSourcePixelsOfEachRowAreDropped) {
    // 8 bits, two leading bytes in the first row (0x224 bits 28-30); rows of 8 bytes, so later
    // rows drop 8 - 4 - 2 = 2 as well.
    Set(MQ::kGeSourceStride, 2u << 28 | 8);
    Set(MQ::kGeDimension, 2 << 16 | 4);
    Set(MQ::kGeControl, 1u << 13 | 0x02CC);
    // The words hold bytes 1 to 16 in order. Row 0 drops 1 and 2 and takes 3 to 6. Bytes 7 and 8
    // are the two dropped before row 1, which shows 9 to C.
    for (uint32_t word : {0x04030201u, 0x08070605u, 0x0C0B0A09u, 0x100F0E0Du}) Set(MQ::kSourceWindow, word);
    EXPECT_EQ(Picture(4, 2), "3456\n9ABC\n");
}

TEST_F(MediaQEngine, MonochromeSourcesExpandInEitherBitOrder) {
    for (bool lsbFirst : {false, true}) {
        SCOPED_TRACE(lsbFirst);
        Set(MQ::kGeDestinationStride, (lsbFirst ? 1u << 28 : 0) | 16);
        Set(MQ::kGeSourceForeground, 0x0A);
        Set(MQ::kGeSourceBackground, 0x05);
        Set(MQ::kGeSourceStride, 1);  // one byte a row
        Set(MQ::kGeDimension, 1 << 16 | 8);
        Set(MQ::kGeDestination, 0);
        Set(MQ::kGeControl, 1u << 14 | 1u << 13 | 0x02CC);
        // 0xC1 is 11000001, where 1 gives the source foreground A and 0 the background 5.
        // MSB-first order gives AA55555A, and LSB-first gives A55555AA. The second word completes
        // the pair that the engine waits for.
        Set(MQ::kSourceWindow, 0x000000C1);
        Set(MQ::kSourceWindow, 0);
        EXPECT_EQ(Picture(8, 1), lsbFirst ? "A55555AA\n" : "AA55555A\n");
    }
}

TEST_F(MediaQEngine, TransparencyLeavesTheTransparentColourUnwritten) {
    Set(MQ::kGePatternForeground, 0x09);
    Set(MQ::kGeDimension, 1 << 16 | 8);
    Set(MQ::kGeControl, 1u << 30 | 0x02F0);  // fill with 9 first
    Set(MQ::kGeSourceForeground, 0x0A);
    Set(MQ::kGeSourceBackground, 0x05);
    Set(MQ::kGeSourceStride, 1);
    // Bit 18 skips the background colour, so only the 1 bits of 0xC1 write A over the nines.
    Set(MQ::kGeControl, 1u << 18 | 1u << 14 | 1u << 13 | 0x02CC);  // background transparent
    Set(MQ::kSourceWindow, 0x000000C1);
    Set(MQ::kSourceWindow, 0);
    EXPECT_EQ(Picture(8, 1), "AA99999A\n");
    // Bit 19 makes the foreground the transparent colour instead. 0xFE leaves its seven 1 bits
    // unwritten, and only the last pixel becomes 5.
    Set(MQ::kGeControl, 1u << 19 | 1u << 18 | 1u << 14 | 1u << 13 | 0x02CC);  // foreground transparent
    Set(MQ::kSourceWindow, 0x000000FE);
    Set(MQ::kSourceWindow, 0);
    EXPECT_EQ(Picture(8, 1), "AA999995\n");
}

TEST_F(MediaQEngine, ColourCompareSkipsMatchingOrDifferingPixels) {
    for (uint32_t x = 0; x < 4; ++x) EmMemWriteByte(kVideo + x, x);
    Set(MQ::kGeColourCompare, 2);
    Set(MQ::kGePatternForeground, 0x0E);
    Set(MQ::kGeDimension, 1 << 16 | 4);
    // The destination holds 0, 1, 2 and 3. With bit 16 alone, pixels equal to 2 are skipped;
    // adding bit 17 below skips the others instead. 0 prints as '.'.
    Set(MQ::kGeControl, 1u << 31 | 1u << 16 | 1u << 30 | 0x02F0);  // skip where D == 2
    EXPECT_EQ(Picture(4, 1), "EE2E\n");
    for (uint32_t x = 0; x < 4; ++x) EmMemWriteByte(kVideo + x, x);
    Set(MQ::kGeControl, 1u << 31 | 1u << 17 | 1u << 16 | 1u << 30 | 0x02F0);  // skip where D != 2
    EXPECT_EQ(Picture(4, 1), ".1E3\n");
}

TEST_F(MediaQEngine, ClippingKeepsTheFillInsideTheRectangle) {
    Set(MQ::kGeClipTopLeft, 1 << 16 | 2);
    // The clip runs from row 1, column 2 up to row 3, column 5 exclusive, so columns 2-4 of rows
    // 1-2 are filled.
    Set(MQ::kGeClipBottomRight, 3 << 16 | 5);  // right and bottom exclusive
    Set(MQ::kGePatternForeground, 0x0C);
    Set(MQ::kGeDimension, 4 << 16 | 8);
    Set(MQ::kGeControl, 1u << 26 | 1u << 30 | 0x02F0);
    EXPECT_EQ(Picture(8, 4),
              "........\n"
              "..CCC...\n"
              "..CCC...\n"
              "........\n");
}

TEST_F(MediaQEngine, FrameBufferSourcesCopyPlainAndPackedRows) {
    for (uint32_t i = 0; i < 16; ++i) EmMemWriteByte(kVideo + 0x100 + i, i + 1);
    // Plain: the source rectangle at (0, 16) of the same surface, rows 16 bytes apart.
    Set(MQ::kGeSource, 16 << 16 | 2);
    Set(MQ::kGeDimension, 1 << 16 | 3);
    Set(MQ::kGeControl, 0x02CC);
    EXPECT_EQ(Picture(3, 1), "345\n");

    // Packed: rows of 3 bytes follow each other from (0x100 + 4), with one byte between rows.
    Set(MQ::kGeSource, 16 << 16);
    Set(MQ::kGeSourceStride, 1u << 28 | 4 << 3);
    Set(MQ::kGeDestination, 2 << 16);
    Set(MQ::kGeDimension, 2 << 16 | 3);
    Set(MQ::kGeControl, 1u << 20 | 0x02CC);
    // The destination's high half is 2, so rows 2 and 3 hold the copy. substr(8) drops the first
    // two rows' four characters each.
    EXPECT_EQ(Picture(3, 4, 16).substr(8), "567\n9AB\n");
}

TEST_F(MediaQEngine, LinesInEveryOctantAndTheEndPoint) {
    // Major delta 4, minor delta 2: the minor axis steps on every second pixel.
    const int major[] = {0, 1, 2, 3, 4, 5}, minor[] = {0, 0, 1, 1, 2, 2};
    struct OctantRow {
        bool yMajor, xNegative, yNegative;
    };
    const OctantRow octants[8] = {{false, false, false}, {true, false, false}, {true, true, false},
                                  {false, true, false},  {false, true, true},  {true, true, true},
                                  {true, false, true},   {false, false, true}};
    for (uint32_t octant = 0; octant < 8; ++octant) {
        SCOPED_TRACE(octant);
        for (uint32_t i = 0; i < 16 * 16; ++i) EmMemWriteByte(kVideo + i, 0);
        const OctantRow& o = octants[octant];
        Set(MQ::kGePatternForeground, 0x01);
        Set(MQ::kGeDestination, octant << 29 | 4 << 12 | 8);
        Set(MQ::kGeSource, 2 << 12 | 8);
        // Bit 30 asks for the end point, so a length of 5 draws six pixels, 0 to 5 along the major
        // axis. The sum check then catches any pixel drawn off the line.
        Set(MQ::kGeDimension, 1u << 30 | 5 << 17);
        Set(MQ::kGeControl, 0x04F0);
        for (int i = 0; i < 6; ++i) {
            const int dx = (o.yMajor ? minor[i] : major[i]) * (o.xNegative ? -1 : 1);
            const int dy = (o.yMajor ? major[i] : minor[i]) * (o.yNegative ? -1 : 1);
            EXPECT_EQ(At(uint32_t(8 + dx), uint32_t(8 + dy)), 1u) << "pixel " << i;
        }
        uint32_t drawn = 0;
        for (uint32_t i = 0; i < 16 * 16; ++i) drawn += EmMemReadByte(kVideo + i);
        EXPECT_EQ(drawn, 6u);
    }
    // Length 0 draws nothing, unless the end point is asked for.
    for (uint32_t i = 0; i < 16 * 16; ++i) EmMemWriteByte(kVideo + i, 0);
    Set(MQ::kGeDimension, 0);
    Set(MQ::kGeControl, 0x04F0);
    EXPECT_EQ(At(8, 8), 0u);
    // Length 0 with bit 30 draws the start pixel alone.
    Set(MQ::kGeDimension, 1u << 30);
    Set(MQ::kGeControl, 0x04F0);
    EXPECT_EQ(At(8, 8), 1u);
    // Bit 31 takes the direction from the control bits: y-major, x negative.
    Set(MQ::kGeDestination, 4 << 12 | 8);
    Set(MQ::kGeDimension, 1u << 31 | 1u << 29 | 2 << 17);
    Set(MQ::kGeControl, 1u << 11 | 0x04F0);
    EXPECT_EQ(At(8, 9), 1u);
}

TEST_F(MediaQEngine, TheEngineWritesTheWindowAndNothingAbove) {
    // An 8-bit surface whose origin is the last byte of the window.
    Set(MQ::kGeBaseOffset, 0x3FFFF);
    Set(MQ::kGePatternForeground, 0x5A);
    Set(MQ::kGeDimension, 1 << 16 | 2);
    const uint32_t before = EmMemReadLong(kRegs);
    Set(MQ::kGeControl, 1u << 30 | 0x02F0);
    EXPECT_EQ(EmMemReadByte(kVideo + 0x3FFFF), 0x5Au);
    EXPECT_EQ(EmMemReadLong(kRegs), before);  // register 0, right above the window
    // A 16-bit pixel that would straddle the end is not written either.
    Set(MQ::kGeDestinationStride, 1u << 30 | 16);
    Set(MQ::kGePatternForeground, 0x1234);
    Set(MQ::kGeDimension, 1 << 16 | 1);
    Set(MQ::kGeControl, 1u << 30 | 0x02F0);
    // A 16-bit pixel at 0x3FFFF would straddle the end, so it is not written. At 0x3FFFE it fits
    // and is written.
    EXPECT_EQ(EmMemReadByte(kVideo + 0x3FFFF), 0x5Au);
    Set(MQ::kGeBaseOffset, 0x3FFFE);
    Set(MQ::kGeControl, 1u << 30 | 0x02F0);
    EXPECT_EQ(EmMemReadWord(kVideo + 0x3FFFE), 0x1234u);
}

TEST_F(MediaQEngine, AFullFifoKeepsTheNewestWords) {
    // No command consumes the words, so 33 window writes overfill the 32-slot ring. The 33rd
    // replaces the oldest in slot 0, and the head moves to slot 1, which still holds 2.
    for (uint32_t i = 1; i <= 33; ++i) Set(MQ::kSourceWindow + 4 * (i % 256), i);
    EXPECT_EQ(fMQ->FifoCount(), 32u);
    std::vector<uint8_t> state = SavestateBytes(*fMQ);
    EXPECT_EQ(Body(state)[kFifoHead], 1u);
    EXPECT_EQ(Body(state)[kFifo + 0], 33u);
    EXPECT_EQ(Body(state)[kFifo + 1], 2u);
}

}  // namespace
