// 328, EZ and SZ device rows boot a synthetic program (roms/ez_demo.S, also built for the 328,
// and roms/sz_demo.S) through the session on its real board: after a fixed emulated time the frame
// is checked pixel by pixel, the timer has interrupted 128 times a second and a pressed key shows
// on port D. Each ROM is described so that the device picks it (the Symbol devices pick none; a
// session image is their only way in).
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "DemoProgram.h"
#include "common/FileUtil.h"
#include "emulator/EmDevice.h"
#include "emulator/EmSession.h"
#include "emulator/RomImageParser.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"

namespace {

using namespace demo_program;

struct Device {
    int32_t id;
    const char* rom;
    bool sz;
    int button;        // a key of row 0
    uint8_t portDBit;  // where it shows
};

// Application button 1 sits on row 0, column 0 of the EZ tables and on port D bit 3 of the 328;
// page up on the P168's.
const Device kDevices[] = {
    {1, "rom_ez_demo_pilot", false, 0, 0x08}, {2, "rom_ez_demo_striker", false, 0, 0x08},
    {3, "rom_ez_demo_rcky", false, 0, 0x08},  {10, "rom_ez_demo_jerry", false, 0, 0x08},
    {25, "rom_ez_demo_rcky", false, 0, 0x08}, {26, "rom_ez_demo_rcky", false, 0, 0x08},
    {27, "rom_ez_demo_rcky", false, 0, 0x08},
    {5, "rom_ez_demo_iiie", false, 0, 0x01},  {6, "rom_ez_demo_sumo", false, 0, 0x01},
    {7, "rom_ez_demo_sumo", false, 0, 0x01},  {8, "rom_ez_demo_sumo", false, 0, 0x01},
    {9, "rom_ez_demo_sumo", false, 0, 0x01},  {11, "rom_ez_demo_vii", false, 0, 0x01},
    {12, "rom_ez_demo_viix", false, 0, 0x01}, {13, "rom_ez_demo_clvn", false, 0, 0x01},
    {14, "rom_ez_demo_clvn", false, 0, 0x01}, {46, "rom_sz_demo_p168", true, 4, 0x10},
};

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

    // The SZ program fills the P168's 240 x 320 screen.
    ScreenFrame frame;
    frame.buffer.assign(240 * 320 * 4, 0);
    ASSERT_TRUE(EmHAL::FillScreenFrame(frame, true));
    if (d.sz) ExpectColourBars(frame, 240, 320);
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

// The 328 ROMs: each is taken by its own row of the device table and by no other.
TEST(BoardBootRoms, Each328RomFitsOnlyItsRow) {
    const std::pair<const char*, int32_t> roms[] = {
        {"rom_ez_demo_pilot", 1}, {"rom_ez_demo_striker", 2}, {"rom_ez_demo_rcky", 3}, {"rom_ez_demo_jerry", 10}};
    for (const auto& [name, id] : roms) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ReadFileToBuffer(std::string(QUARVEL_ROM_DIR) + "/" + name + ".rom", bytes)) << name;
        RomImageParser rom(bytes.data(), uint32_t(bytes.size()));
        ASSERT_TRUE(rom.Parse()) << name;
        for (const DeviceDescriptor& row : DeviceTable())
            EXPECT_EQ(EmDevice(row.id).SupportsRom(rom), row.id == id) << name << " on " << row.id;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, BoardBoot, ::testing::ValuesIn(kDevices),
                         [](const testing::TestParamInfo<Device>& info) { return "id" + std::to_string(info.param.id); });

}  // namespace
