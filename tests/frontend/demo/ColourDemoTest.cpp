// The colour demo ROM on the boards with external LCD controllers, through the session as quarvel
// runs it: the picture that colour.S documents, pixel by pixel, in the frame the window gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/FileUtil.h"
#include "emulator/EmDevice.h"
#include "emulator/EmSession.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/ScreenFrame.h"

namespace {

constexpr emuptr kMagic = 0x400;
constexpr uint32_t kMagicValue = 0x51434C52;  // 'QCLR'
constexpr uint32_t kSize = 160;

struct Board {
    int32_t id;
    const char* rom;
    bool engine;    // the MediaQ boards draw a square and two lines with the graphics engine
    uint8_t scale;  // the i710, PacifiC, m520 and Acer S65 double the picture
    bool indexed;   // the IIIc's SED1375 at 8 bits through its colour table
    const char* name;
};
const Board kBoards[] = {
    {18, "colour-m505", false, 1, false, "m505"}, {19, "colour-m515", false, 1, false, "m515"},
    {16, "colour-m130", true, 1, false, "m130"},  {22, "colour-i710", true, 2, false, "i710"},
    {23, "colour-i710", true, 2, false, "PacifiC"}, {20, "colour-m520", true, 2, false, "m520"},
    {45, "colour-s65", true, 2, false, "AcerS65"}, {4, "colour-iiic", false, 1, true, "IIIc"},
};

// RGB565 as the controllers widen it: the freed low bits repeat the field's own low bits.
uint32_t Widened(uint16_t w) {
    const uint32_t r = w >> 11, g = (w >> 5) & 0x3F, b = w & 0x1F;
    return 0xFF000000 | (b << 3 | (b & 7)) << 16 | (g << 2 | (g & 3)) << 8 | (r << 3 | (r & 7));
}

// Colour i of the IIIc's table: four bits of each component, widened by 17.
uint32_t TableColour(uint8_t i) {
    const uint32_t r = i >> 4, g = i & 15u, b = 15u - (i >> 4);
    return 0xFF000000 | (b * 17) << 16 | (g * 17) << 8 | r * 17;
}

uint16_t Expected(const Board& board, uint32_t x, uint32_t y) {
    if (board.engine) {
        if (x >= 60 && x < 100 && y >= 60 && y < 100) return 0xFFE0;
        if (y == 150 && x >= 10 && x < 150) return 0x001F;
        if (x == 150 && y >= 10 && y < 150) return 0xF800;
    }
    return uint16_t((x >> 3) << 11 | (y >> 2) << 5 | ((x ^ y) & 31));
}

class ColourDemo : public ::testing::TestWithParam<Board> {
protected:
    void SetUp() override {
        std::vector<uint8_t> bytes;
        const std::string path = std::string(DEMO_ROM_DIR) + "/" + GetParam().rom + ".rom";
        ASSERT_TRUE(ReadFileToBuffer(path, bytes)) << path;
        auto rom = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), rom.get());
        ASSERT_TRUE(gSession.Initialize(std::make_shared<EmDevice>(GetParam().id), std::move(rom),
                                        uint32_t(bytes.size())));
    }
    void TearDown() override { gSession.Teardown(); }

    void Run(double seconds) {
        const uint64_t end = gSession.GetSystemCycles() + uint64_t(seconds * gSession.GetClockFrequency());
        while (gSession.GetSystemCycles() < end) {
            const uint64_t left = end - gSession.GetSystemCycles();
            ASSERT_GT(gSession.RunEmulation(int32_t(std::min<uint64_t>(left, 100000))), 0);
        }
    }
};

TEST_P(ColourDemo, DrawsItsPictureThroughTheExternalController) {
    Run(0.5);
    ASSERT_EQ(EmMemHostReadLong(kMagic), kMagicValue);
    EXPECT_TRUE(EmHAL::HasExternalLcd());
    EXPECT_TRUE(EmHAL::LcdEnabled());

    ScreenFrame frame;
    frame.buffer.resize(320 * 480 * 4);
    frame.hasChanges = true;
    ASSERT_TRUE(EmHAL::FillScreenFrame(frame, true));
    ASSERT_EQ(frame.bpp, 24);
    ASSERT_EQ(frame.lineWidth, kSize);
    ASSERT_EQ(frame.lines, kSize);
    ASSERT_EQ(frame.scaleX, GetParam().scale);
    ASSERT_EQ(frame.scaleY, GetParam().scale);
    int mismatches = 0;
    for (uint32_t y = 0; y < kSize && mismatches < 5; ++y)
        for (uint32_t x = 0; x < kSize && mismatches < 5; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, frame.buffer.data() + (y * kSize + x) * 4, 4);
            const uint32_t expected = GetParam().indexed ? TableColour(uint8_t(x ^ y))
                                                         : Widened(Expected(GetParam(), x, y));
            if (pixel != expected) {
                ++mismatches;
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << std::hex << pixel << ", expected " << expected;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Boards, ColourDemo, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
