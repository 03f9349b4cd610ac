// Every EZ and SZ device row with a board boots a synthetic program (roms/ez_demo.S,
// roms/sz_demo.S) through the session on its real board: after a fixed emulated time the frame
// is checked pixel by pixel, the timer has interrupted 128 times a second and a pressed key shows
// on port D.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "emulator/EmDevice.h"
#include "emulator/EmSession.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/ScreenFrame.h"

namespace {

constexpr emuptr kMagic = 0x400, kTicks = 0x404, kPortD = 0x408, kFaults = 0x40C;
constexpr uint32_t kMagicEZ = 0x515A4445, kMagicSZ = 0x515A4450;
constexpr uint32_t kWidth = 160, kLines = 160;

struct Device {
    int32_t id;
    const char* rom;
    bool sz;
    int button;        // a key of row 0
    uint8_t portDBit;  // where it shows
};

// Application button 1 sits on row 0, column 0 of the EZ tables; page up on the P168's.
const Device kDevices[] = {
    {5, "rom_ez_demo_iiie", false, 0, 0x01},  {6, "rom_ez_demo_sumo", false, 0, 0x01},
    {7, "rom_ez_demo_sumo", false, 0, 0x01},  {8, "rom_ez_demo_sumo", false, 0, 0x01},
    {9, "rom_ez_demo_sumo", false, 0, 0x01},  {11, "rom_ez_demo_vii", false, 0, 0x01},
    {12, "rom_ez_demo_viix", false, 0, 0x01}, {13, "rom_ez_demo_clvn", false, 0, 0x01},
    {14, "rom_ez_demo_clvn", false, 0, 0x01}, {46, "rom_sz_demo_p168", true, 4, 0x10},
};

void RunFor(double seconds) {
    const uint64_t end = gSession.GetSystemCycles() + uint64_t(seconds * gSession.GetClockFrequency());
    while (gSession.GetSystemCycles() < end) {
        const uint64_t left = end - gSession.GetSystemCycles();
        ASSERT_GT(gSession.RunEmulation(int32_t(std::min<uint64_t>(left, 100000))), 0);
    }
}

void ExpectCheckerboard(const ScreenFrame& frame) {
    ASSERT_EQ(frame.bpp, 1);
    ASSERT_EQ(frame.lineWidth, kWidth);
    ASSERT_EQ(frame.lines, kLines);
    for (uint32_t y = 0; y < kLines; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            bool dark = frame.buffer[y * frame.bytesPerLine + x / 8] >> (7 - x % 8) & 1;
            ASSERT_EQ(dark, (x / 16 + y / 16) % 2 == 1) << "pixel " << x << ", " << y;
        }
    }
}

void ExpectColourBars(const ScreenFrame& frame) {
    ASSERT_EQ(frame.bpp, 24);
    ASSERT_EQ(frame.lineWidth, kWidth);
    ASSERT_EQ(frame.lines, kLines);
    const uint32_t bars[] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF,
                             0xFF000000, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
    for (uint32_t y = 0; y < kLines; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, frame.buffer.data() + (y * kWidth + x) * 4, 4);
            ASSERT_EQ(pixel, bars[x / 20]) << "pixel " << x << ", " << y;
        }
    }
}

class BoardBoot : public ::testing::TestWithParam<Device> {
protected:
    void TearDown() override { gSession.Teardown(); }
};

TEST_P(BoardBoot, DrawsTakesTimerInterruptsAndReadsAKey) {
    const Device& d = GetParam();
    std::vector<uint8_t> bytes;
    const std::string path = std::string(QUARVEL_ROM_DIR) + "/" + d.rom + ".rom";
    ASSERT_TRUE(ReadFileToBuffer(path, bytes)) << path;
    auto rom = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), rom.get());
    ASSERT_TRUE(gSession.Initialize(std::make_shared<EmDevice>(d.id), std::move(rom), uint32_t(bytes.size())));

    RunFor(0.25);
    ASSERT_EQ(EmMemHostReadLong(kMagic), d.sz ? kMagicSZ : kMagicEZ);
    const uint32_t ticks = EmMemHostReadLong(kTicks);
    RunFor(1.0);
    EXPECT_NEAR(double(EmMemHostReadLong(kTicks) - ticks), 128.0, 1.0);

    ScreenFrame frame;
    frame.buffer.assign(kWidth * kLines * 4, 0);
    ASSERT_TRUE(EmHAL::FillScreenFrame(frame, true));
    if (d.sz) ExpectColourBars(frame);
    else ExpectCheckerboard(frame);

    const uint32_t idle = EmMemHostReadWord(kPortD);
    gSession.QueueButtonEvent(d.button, false);
    RunFor(0.25);
    EXPECT_EQ(EmMemHostReadWord(kPortD) ^ idle, d.portDBit);
    gSession.QueueButtonEvent(d.button, true);
    RunFor(0.25);
    EXPECT_EQ(EmMemHostReadWord(kPortD), idle);
    EXPECT_EQ(EmMemHostReadLong(kFaults), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, BoardBoot, ::testing::ValuesIn(kDevices),
                         [](const testing::TestParamInfo<Device>& info) { return "id" + std::to_string(info.param.id); });

}  // namespace
