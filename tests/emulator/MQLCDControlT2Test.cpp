// The NR70's LCD controller: its register table, the scan-out's differences from the MediaQ's
// (every depth code from 4 up is 16 bits, no turn, a 32-bit frame start in a 320 KiB window,
// eight-bit palette channels) and chunk 0x180.
#include <gtest/gtest.h>

#include "ExternalLcdSupport.h"
#include "SavestateFixture.h"
#include "SonyTestSupport.h"
#include "emulator/hardware/LcdPixels.h"
#include "emulator/hardware/clie/EmRegsMQLCDControlT2.h"

namespace {

using T2 = EmRegsMQLCDControlT2;
constexpr emuptr kRegs = T2::kRegisterBase;
constexpr emuptr kVideo = T2::kFrameBufferBase;
// Writing 319 to 0x1A2 and 479 to 0x1A6 in Geometry gives this 320 x 480 screen, because each
// display end names the last column or line (width = end + 1). Writing 319 to 0x1A6 instead gives
// a 320-line screen, and FrameMustEndInsideTheWindow expects that to be refused.
constexpr uint32_t kNR70Layout = 3;  // 320 x 480

class MQLCDControlT2Test : public ExternalLcdTest {
protected:
    void SetUp() override {
        ExternalLcdTest::SetUp();
        // The factory builds the controller on the frame buffer that the base fixture passes in.
        // fT2 keeps the address of the block that Attach returns, so the tests reach it directly.
        fT2 = &Attach<T2>("NR70", kVideo, [](EmRegsFrameBuffer& fb) {
            return std::make_unique<T2>(fb, kRegs, kVideo, kNR70Layout);
        });
    }

    // A 320 x 480 frame: control word, display ends, stride and start.
    void Geometry(uint16_t control, uint16_t stride, uint32_t start = 0) {
        EmMemWriteWord(kRegs + 0x1A2, 319);
        EmMemWriteWord(kRegs + 0x1A6, 479);
        EmMemWriteWord(kRegs + T2::kGcStride, stride);
        // The 32-bit frame start is written as two 16-bit halves: the low half at +0 and the high
        // half at +2. For example, 0xE1000000 writes 0 and then 0xE100.
        EmMemWriteWord(kRegs + T2::kGcFrameStart, uint16_t(start));
        EmMemWriteWord(kRegs + T2::kGcFrameStart + 2, uint16_t(start >> 16));
        EmMemWriteWord(kRegs + T2::kGcControl, control);
    }

    T2* fT2 = nullptr;
};

// A long write of 0x12345678 reads back unchanged where a register is backed, and as 0xFFFFFFFF
// where none is. The offsets come in pairs on either side of a boundary, such as 0x1FC stored and
// 0x200 not, or 0x143C stored and 0x1440 not.
TEST_F(MQLCDControlT2Test, RegisterTable) {
    struct Case {
        uint32_t offset;
        bool stored;
    };
    const Case cases[] = {
        {0x000, true},  {0x07C, true},  {0x080, true},  {0x0FC, true},  {0x17C, true},  {0x184, true},
        {0x1BC, true},  {0x1FC, true},  {0x200, false}, {0x37C, false}, {0x384, true},  {0x39C, true},
        {0x3A0, false}, {0x600, true},  {0x6D4, true},  {0x6D8, false}, {0xBFC, true},  {0xC00, false},
        {0x1400, true}, {0x143C, true}, {0x1440, false}, {0x1450, true}, {0x147C, true}, {0x14FC, true},
        {0x1500, false}, {0x1FFC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EmMemWriteLong(kRegs + c.offset, 0x12345678);
        EXPECT_EQ(EmMemReadLong(kRegs + c.offset), c.stored ? 0x12345678u : 0xFFFFFFFFu);
    }
    // The register that reads 0 and takes nothing.
    EmMemWriteLong(kRegs + T2::kNoRegister, 0x12345678);
    EXPECT_EQ(EmMemReadLong(kRegs + T2::kNoRegister), 0u);
    // The backing byte behind this register stays 0 as well, so the write went nowhere.
    EXPECT_EQ(fT2->HostAddress(kRegs + T2::kNoRegister)[0], 0u);
    // Most significant byte first.
    EmMemWriteLong(kRegs + 0x010, 0xA1B2C3D4);
    EXPECT_EQ(EmMemReadByte(kRegs + 0x010), 0xA1u);
    EXPECT_EQ(EmMemReadWord(kRegs + 0x012), 0xC3D4u);
}

// The dirty mode is reset before each write, so each offset's effect is seen on its own. The
// second loop lists writes that must leave it at kScreenDirtyNone.
TEST_F(MQLCDControlT2Test, ScreenRegistersAskForAWholeRedraw) {
    for (uint32_t offset : {0x180u, 0x1B0u, 0x1B8u, 0x800u, 0xBFEu}) {
        SCOPED_TRACE(offset);
        gSystemState.screenDirtyMode = kScreenDirtyNone;
        EmMemWriteWord(kRegs + offset, 1);
        EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyAll);
    }
    for (uint32_t offset : {0x1A0u, 0x1A4u, 0x184u}) {
        gSystemState.screenDirtyMode = kScreenDirtyNone;
        EmMemWriteWord(kRegs + offset, 1);
        EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyNone) << offset;
    }
}

TEST_F(MQLCDControlT2Test, PaletteKeepsEightBitsPerChannel) {
    EmMemWriteWord(kRegs + T2::kPalette, 0x1234);
    EmMemWriteWord(kRegs + T2::kPalette + 2, 0x5678);
    Geometry(0x0031, 320);  // 8 bits per pixel, index 0 everywhere
    ScreenFrame frame = NewFrame();
    ASSERT_TRUE(fT2->FillScreenFrame(frame, true));
    // Palette entry 0 is the words 0x1234 and 0x5678. Red comes from the low byte of the first
    // word, green from its high byte, and blue from the low byte of the second word; 0x56 is not
    // shown. All eight bits survive, where the MediaQ keeps six.
    EXPECT_EQ(Pixel(frame, 0, 0), 0xFF781234u);  // blue 0x78, green 0x12, red 0x34
    EXPECT_EQ(Pixel(frame, 479, 319), 0xFF781234u);
}

TEST_F(MQLCDControlT2Test, DepthCodesFromFourUpAreSixteenBits) {
    // The first pixel of memory is red and the last 16-bit pixel of the 480th memory line (640 ×
    // 479 + 638) is blue. Each depth code must place them in the screen's two opposite corners.
    EmMemWriteWord(kVideo, 0xF800);
    EmMemWriteWord(kVideo + 640 * 479 + 638, 0x001F);
    for (uint16_t code : {4, 5, 7, 15}) {
        SCOPED_TRACE(code);
        // Bit 13 set: memory lines still run across the screen.
        Geometry(uint16_t(0x2001 | code << 4), 640);
        ScreenFrame frame = NewFrame();
        ASSERT_TRUE(fT2->FillScreenFrame(frame, true));
        EXPECT_EQ(frame.lineWidth, 320u);
        EXPECT_EQ(frame.lines, 480u);
        EXPECT_EQ(Pixel(frame, 0, 0), LcdPixels::Rgb565(0xF800));
        EXPECT_EQ(Pixel(frame, 479, 319), LcdPixels::Rgb565(0x001F));
        EXPECT_FALSE(frame.isRotated);
    }
    // A negative stride fills the rows bottom up.
    Geometry(0x0051, uint16_t(-640), 640 * 479);
    ScreenFrame frame = NewFrame();
    ASSERT_TRUE(fT2->FillScreenFrame(frame, true));
    EXPECT_EQ(Pixel(frame, 479, 0), LcdPixels::Rgb565(0xF800));
    EXPECT_EQ(Pixel(frame, 0, 319), LcdPixels::Rgb565(0x001F));
}

TEST_F(MQLCDControlT2Test, FrameMustEndInsideTheWindow) {
    struct Case {
        uint32_t start;
        bool shown;
    };
    // A frame of 640 × 480 = 307,200 bytes is shown only when its last byte lies below the
    // window's last byte, 0x50000 - 1. Start 20,479 ends at byte 327,678 and is shown; start
    // 20,480 ends at 327,679 and is refused.
    const Case cases[] = {
        {0, true},                      // 307,200 bytes
        {0x50000 - 307200 - 1, true},   // ends on the window's last byte but one
        {0x50000 - 307200, false},      // ends on the window's end
        {0x40000, false},               // 256 KiB
        {0xE1000000, false},            // passes 2^32 with the base
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        Geometry(0x0041, 640, c.start);
        ScreenFrame frame = NewFrame();
        EXPECT_EQ(fT2->FillScreenFrame(frame, true), c.shown);
    }
    // A geometry that is not the NR70's screen.
    Geometry(0x0041, 640);
    EmMemWriteWord(kRegs + 0x1A6, 319);
    ScreenFrame frame = NewFrame();
    EXPECT_FALSE(fT2->FillScreenFrame(frame, true));
}

TEST_F(MQLCDControlT2Test, ChunkRoundTripAndRefusals) {
    EmMemWriteLong(kRegs + 0x1400, 0xCAFEF00D);
    const std::vector<uint8_t> saved = sonytest::SaveBlock(*fT2);
    // The block's save is 4 × (3 + 2049) bytes. After Reset(true), loading it must restore the
    // register at 0x1400 and save again byte for byte.
    EXPECT_EQ(saved.size(), 4u * (3 + 2049));
    fT2->Reset(true);
    ASSERT_TRUE(LoadBlock(*fT2, saved));
    EXPECT_EQ(EmMemReadLong(kRegs + 0x1400), 0xCAFEF00Du);
    EXPECT_EQ(sonytest::SaveBlock(*fT2), saved);

    std::vector<uint8_t> newer = saved;
    // Chunk word 0 is the version; 2 is above what this block accepts.
    sonytest::SetChunkWord(newer, T2::kChunkType, 0, 2);
    std::string log;
    EXPECT_FALSE(LoadBlock(*fT2, newer, &log));
    EXPECT_EQ(log, "unable to restore RegsMQLCDControlT2: unsupported savestate version\n");
    EXPECT_FALSE(LoadBlock(*fT2, sonytest::WithoutChunk(saved, T2::kChunkType), &log));
    EXPECT_EQ(log, "unable to restore RegsMQLCDControlT2: missing savestate\n");
    // Neither refused load touched the registers, so the value that the first load restored is
    // still there.
    EXPECT_EQ(EmMemReadLong(kRegs + 0x1400), 0xCAFEF00Du);
}

}  // namespace
