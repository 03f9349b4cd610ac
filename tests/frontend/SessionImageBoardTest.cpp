// save-image and the session-image launch on the real m500 board (the demo ROM of
// frontend/demo): the restored device has the RAM and processor state it was saved with, and
// its savestate, saved again, is what was restored, and it runs on as the saved device did. The
// boards with an external LCD controller come back with the colour demo's picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <tuple>
#include <utility>
#include <vector>

#include "common/Savestate.h"
#include "emulator/EmDevice.h"
#include "emulator/EmSession.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/MemoryRegion.h"
#include "emulator/hardware/ScreenFrame.h"
#include "frontend/Commands.h"
#include "frontend/Launch.h"
#include "m68k/M68kState.h"

namespace {

namespace fs = std::filesystem;

class QuietEnvironment : public cli::CommandEnvironment {
public:
    void PrintUsage() override { ADD_FAILURE() << "usage printed"; }
    void Exit() override {}
};

auto CpuState() {
    gCPU68K->GetRegister(19);  // packs the status register
    return std::tuple(std::vector<uint32_t>(regs.reg, regs.reg + 16), regs.usp, regs.isp, regs.sr, regs.pc,
                      regs.intmask, regs.s, regs.stopped, regs.vbr);
}

std::vector<uint8_t> Memory() { return {MemoryBlock::Data(), MemoryBlock::Data() + MemoryBlock::Size()}; }

std::vector<uint8_t> SavestateBytes() {
    const Savestate& state = gSession.GetSavestate();
    return {state.GetBuffer(), state.GetBuffer() + state.GetBufferSize()};
}

class SessionImageBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        fDirectory = fs::temp_directory_path() / ("quarvel-board-image-" + std::to_string(getpid()));
        fs::create_directories(fDirectory);
    }
    void TearDown() override {
        gSession.Teardown();
        fs::remove_all(fDirectory);
    }
    bool Quietly(const std::function<bool()>& action) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = action();
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "");
        return ok;
    }

    fs::path fDirectory;
};

TEST_F(SessionImageBoardTest, M500SessionRestoresItsRamAndProcessor) {
    const std::string rom = std::string(DEMO_ROM_DIR) + "/demo-m500.rom";
    const std::string image = (fDirectory / "m500.img").string();
    ASSERT_TRUE(Quietly([&] { return LaunchImage(rom, "PalmM500"); }));
    for (int i = 0; i < 20; ++i) gSession.RunEmulation(50000);
    ASSERT_EQ(EmMemHostReadLong(0x400), 0x51444D4Fu);  // the demo is up

    QuietEnvironment env;
    Quietly([&] {
        CmdSaveImage({image}, env, nullptr);
        return true;
    });
    const auto cpu = CpuState();
    const std::vector<uint8_t> memory = Memory();
    const std::vector<uint8_t> savestate = SavestateBytes();
    const uint64_t cycles = gSession.GetSystemCycles();

    for (int i = 0; i < 10; ++i) gSession.RunEmulation(50000);
    const std::vector<uint8_t> ranOn = Memory();
    const auto cpuRanOn = CpuState();
    ASSERT_NE(ranOn, memory);

    ASSERT_TRUE(Quietly([&] { return LaunchImage(image, std::nullopt); }));
    EXPECT_EQ(gSession.GetDevice()->GetID(), 17);
    EXPECT_TRUE(CpuState() == cpu);
    EXPECT_TRUE(Memory() == memory);
    EXPECT_EQ(gSession.GetSystemCycles(), cycles);

    // Every chunk of the board's blocks comes back as it was written; only the processor asks
    // for one interrupt check after a restore.
    ASSERT_TRUE(gSession.SaveSavestate());
    std::vector<uint8_t> again = SavestateBytes();
    ASSERT_EQ(again.size(), savestate.size());
    size_t differing = 0;
    for (size_t i = 0; i < again.size(); ++i) differing += again[i] != savestate[i];
    EXPECT_LE(differing, 1u);

    // The restored device carries on where it was saved: the same slices lead to the same RAM
    // and processor state as the first time (timer ticks, wake-ups, battery reads included).
    for (int i = 0; i < 10; ++i) gSession.RunEmulation(50000);
    EXPECT_GT(EmMemHostReadLong(0x404), 0u);
    EXPECT_TRUE(Memory() == ranOn);
    EXPECT_TRUE(CpuState() == cpuRanOn);
}

std::vector<uint8_t> Picture() {
    ScreenFrame frame;
    frame.buffer.assign(320 * 480 * 4, 0);
    EXPECT_TRUE(EmHAL::FillScreenFrame(frame, true));
    return frame.buffer;
}

// The colour demo on each external controller (its registers, colour table and video memory)
// comes back from a session image with the same picture. The first save after the restore may
// differ from the saved chunks in the last update of a timer that does not count (the restore
// brings it up to the cycle total, a running block only when it looks); from then on a save,
// restore, save gives the same bytes.
TEST_F(SessionImageBoardTest, ExternalControllersRestoreTheirPicture) {
    const std::pair<const char*, const char*> boards[] = {{"colour-iiic", "PalmIIIc"},
                                                          {"colour-m505", "PalmM505"},
                                                          {"colour-m130", "PalmM130"},
                                                          {"colour-i710", "PalmI710"},
                                                          {"colour-i710", "PalmPacifiC"}};
    for (const auto& [romName, deviceId] : boards) {
        SCOPED_TRACE(deviceId);
        const std::string rom = std::string(DEMO_ROM_DIR) + "/" + romName + ".rom";
        const std::string image = (fDirectory / (std::string(deviceId) + ".img")).string();
        ASSERT_TRUE(Quietly([&, id = deviceId] { return LaunchImage(rom, id); }));
        for (int i = 0; i < 20; ++i) gSession.RunEmulation(50000);
        ASSERT_EQ(EmMemHostReadLong(0x400), 0x51434C52u);  // the picture is complete
        const std::vector<uint8_t> picture = Picture();

        QuietEnvironment env;
        Quietly([&] {
            CmdSaveImage({image}, env, nullptr);
            return true;
        });
        gSession.Teardown();

        ASSERT_TRUE(Quietly([&] { return LaunchImage(image, std::nullopt); }));
        EXPECT_STREQ(DeviceIdString(gSession.GetDevice()->GetID()), deviceId);
        EXPECT_TRUE(Picture() == picture);
        ASSERT_TRUE(gSession.SaveSavestate());
        const std::vector<uint8_t> first = SavestateBytes();
        ASSERT_TRUE(gSession.LoadSavestate(first.size(), first.data()));
        EXPECT_TRUE(Picture() == picture);
        ASSERT_TRUE(gSession.SaveSavestate());
        EXPECT_TRUE(SavestateBytes() == first);
        gSession.Teardown();
    }
}

// A process that exits with the device still running (a script's end, a test program) runs
// the register blocks' teardown in its exit handlers, after other files' globals are gone or
// not: the outcome must not depend on that order.
TEST_F(SessionImageBoardTest, ExitWithTheDeviceRunningIsClean) {
    const std::string rom = std::string(DEMO_ROM_DIR) + "/demo-m500.rom";
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "w", stdout);
            if (!LaunchImage(rom, "PalmM500")) std::exit(2);
            gSession.RunEmulation(50000);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
