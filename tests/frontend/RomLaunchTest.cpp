/*
 * Checks the frontend's ROM launch helpers against two fixture images read from FIXTURE_DIR: the
 * info block PrintRomInfo writes to stdout for a parsed EZ image, and which device
 * ChooseDeviceForRom picks, or why it refuses, with and without a requested device ID. Each
 * fixture must parse before a helper is called, so helper failures are not confused with parse
 * failures.
 */
#include <gtest/gtest.h>

#include "common/FileUtil.h"
#include "emulator/EmDevice.h"
#include "emulator/RomImageParser.h"
#include "frontend/RomLaunch.h"

namespace {

std::vector<uint8_t> ReadRom(const char* name) {
    std::vector<uint8_t> bytes;
    // EXPECT rather than ASSERT: a missing fixture records a failure and returns an empty buffer,
    // which then fails the Parse assertion.
    EXPECT_TRUE(ReadFileToBuffer(std::string{FIXTURE_DIR} + "/" + name, bytes)) << name;
    return bytes;
}

TEST(RomLaunchTest, RomInfoBlock) {
    std::vector<uint8_t> image = ReadRom("rom_launch_ez.rom");
    RomImageParser rom(image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_TRUE(rom.Parse());
    testing::internal::CaptureStdout();
    PrintRomInfo(rom);
    // An 80-character rule of '=' frames the block above and below.
    const std::string rule(80, '=');
    // List lines such as CPU and Databases end with a space, because each listed item is followed
    // by one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ROM info\n" + rule +
                  "\n"
                  "Card version:          3\n"
                  "Card name:             Quarvel launch\n"
                  "Card manufacturer:     Palm Computing\n"
                  "Store version:         1\n"
                  "Company ID:            0\n"
                  "HAL ID:                0\n"
                  "ROM version:           55586816\n"
                  "ROM version string:    v. 3.5.0\n"
                  "CPU:                   EZ \n"
                  "Databases:             System Memo Pad \n" +
                  rule + "\n");
}

TEST(RomLaunchTest, DeviceChoice) {
    std::vector<uint8_t> ez = ReadRom("rom_launch_ez.rom"), alien = ReadRom("rom_launch_alien.rom");
    RomImageParser ezRom(ez.data(), static_cast<uint32_t>(ez.size())),
        alienRom(alien.data(), static_cast<uint32_t>(alien.size()));
    ASSERT_TRUE(ezRom.Parse());
    ASSERT_TRUE(alienRom.Parse());

    struct Case {
        const RomImageParser* rom;
        std::optional<std::string> deviceId;
        const char* chosen;  // null: refused
        const char* message;
    };
    // With no ID the EZ image gets PalmV; a named ID is honoured only if the ROM supports it; the
    // alien image is refused either way, with a different message.
    const Case cases[] = {
        {&ezRom, std::nullopt, "PalmV", ""},
        {&ezRom, "PalmIIIx", "PalmIIIx", ""},
        {&ezRom, "PalmM505", nullptr, "deviceId not supported by ROM\n"},
        {&alienRom, std::nullopt, nullptr, "unsupported ROM\n"},
        {&alienRom, "PalmV", nullptr, "deviceId not supported by ROM\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        std::shared_ptr<EmDevice> device = ChooseDeviceForRom(*c.rom, c.deviceId);
        // Each call's stderr must match exactly; "" means the choice was made silently.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        if (c.chosen) {
            ASSERT_TRUE(device);
            EXPECT_STREQ(DeviceIdString(device->GetID()), c.chosen);
        } else {
            EXPECT_FALSE(device);
        }
    }
}

}  // namespace
