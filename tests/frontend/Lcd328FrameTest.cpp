// The MC68328's 1- and 2-bit LCD as the window shows it: the block's frame, expanded with its
// grey levels by the window's line conversion, against pixels converted by an independent script
// (tests/emulator/lcd/make_328_frames.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DragonballUnitBoard.h"
#include "MemoryTestSupport.h"
#include "lcd/FrameFixture.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegs328.h"
#include "emulator/hardware/ScreenFrame.h"
#include "frontend/MainWindow.h"

namespace {

using Board328 = DragonballUnitBoard<EmRegs328>;
// The emulated address where each fixture frame is written, and the value programmed into the
// controller's start register at offset 0xA00.
constexpr emuptr kFrameStart = 0x2000;

// One fixture holds the six register values, the frame's bytes, and the expected window pixels as
// one 32-bit word per pixel.
struct FrameCase {
    uint32_t lpicf, lposr, lgpmr, lvpw, lxmax, lymax;
    std::vector<uint8_t> frame;
    std::vector<uint32_t> pixels;
};

// Fields are read in the fixture file's fixed order, so this sequence must match the file's
// layout.
FrameCase ReadFrameCase(const std::string& name) {
    FrameFixture fixture(std::string(FRAME_328_DIR) + "/" + name + ".bin");
    FrameCase c;
    c.lpicf = fixture.Word();
    c.lposr = fixture.Word();
    c.lgpmr = fixture.Word();
    c.lvpw = fixture.Word();
    c.lxmax = fixture.Word();
    c.lymax = fixture.Word();
    c.frame = fixture.Block();
    // lxmax and lymax are the last column and line, so 159 and 159 mean 160 * 160 pixel words.
    c.pixels = fixture.Words(size_t(c.lxmax + 1) * (c.lymax + 1));
    return c;
}

class Lcd328Frames : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        Build(0x100000);
    }
};

TEST_F(Lcd328Frames, WindowPixelsMatchTheConverter) {
    for (const char* name : {"328_1bpp", "328_1bpp_offset13", "328_1bpp_narrow", "328_2bpp_reset_levels",
                             "328_2bpp_offset5", "328_2bpp_every_level"}) {
        SCOPED_TRACE(name);
        const FrameCase c = ReadFrameCase(name);
        ASSERT_FALSE(c.frame.empty());
        // A fresh board per case means no register setting carries over from the previous fixture.
        EmMemHostWriteBlock(kFrameStart, c.frame.data(), uint32_t(c.frame.size()));
        Board328 board;
        board.WriteLong(kRegs + 0xA00, kFrameStart);
        board.WriteByte(kRegs + 0xA05, c.lvpw);
        board.WriteWord(kRegs + 0xA08, c.lxmax);
        board.WriteWord(kRegs + 0xA0A, c.lymax);
        board.WriteByte(kRegs + 0xA20, c.lpicf);
        board.WriteByte(kRegs + 0xA2D, c.lposr);
        board.WriteWord(kRegs + 0xA32, c.lgpmr);

        ScreenFrame frame;
        // The buffer is pre-sized to 0x10000 zero bytes before the board fills it.
        frame.buffer.assign(0x10000, 0);
        ASSERT_TRUE(board.FillScreenFrame(frame, true));
        const uint32_t width = c.lxmax + 1, lines = c.lymax + 1;
        ASSERT_EQ(frame.lineWidth, width);
        ASSERT_EQ(frame.lines, lines);
        std::vector<uint32_t> pixels(size_t(width) * lines, 0);
        // Each output row holds width 4-byte pixels, so the stride is width * 4. The grey levels
        // come from the board's own registers as just programmed.
        ConvertScreenLines(frame, board.LcdGrayLevels(), reinterpret_cast<uint8_t*>(pixels.data()), int(width * 4));
        int mismatches = 0;
        // At most five mismatches are reported per fixture, which keeps a wholesale failure
        // readable.
        for (size_t i = 0; i < pixels.size() && mismatches < 5; ++i) {
            if (pixels[i] != c.pixels[i]) {
                ++mismatches;
                ADD_FAILURE() << "pixel (" << i % width << ", " << i / width << ") " << std::hex << pixels[i]
                              << ", converted " << c.pixels[i];
            }
        }
    }
}

}  // namespace
