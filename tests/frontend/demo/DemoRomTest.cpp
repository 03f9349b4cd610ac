// The demo ROM on the real m500, m125 and i705 boards, through the session as quarvel runs it: the
// mailbox in RAM, the LCD frame and the button echo after fixed numbers of emulated cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "emulator/EmDevice.h"
#include "emulator/ExternalStorage.h"
#include "emulator/EmSession.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/ScreenFrame.h"

namespace {

// The mailbox and screen that demo.S documents.
constexpr emuptr kMagic = 0x400, kTicks = 0x404, kChanges = 0x408, kKeyIrqs = 0x40C, kPortD = 0x410,
                 kKeys = 0x412, kWakes = 0x414, kFaults = 0x418, kBatteryRaw = 0x420, kBattery = 0x422,
                 kBatteryReads = 0x424, kSdState = 0x428, kSdFailed = 0x42A, kSdSignature = 0x42C,
                 kSdCrc = 0x42E, kSdRuns = 0x430;
constexpr uint32_t kSdNone = 0, kSdRead = 2, kSdWritten = 3;
constexpr uint32_t kMagicValue = 0x51444D4F;  // 'QDMO'
constexpr uint32_t kWidth = 160, kLines = 160, kLineBytes = 20;

constexpr int32_t kPalmM125 = 15, kPalmM500 = 17, kPalmI705 = 21;
constexpr int32_t kAppButton1 = 0, kPageDown = 5, kPower = 6;

struct Board {
    int32_t id;
    const char* rom;
    int batteryShift;  // the touch controller's battery conversion: the value << 7 or << 8
};
const Board kBoards[] = {{kPalmM500, "demo-m500", 7}, {kPalmM125, "demo-m125", 8}, {kPalmI705, "demo-i705", 7}};

// The battery record the demo lays out gives (291 * 150 + 50) / 100 - 300.
constexpr uint32_t kBatteryValue = 137;

std::vector<uint8_t> ReadFixture(const char* path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadFileToBuffer(path, bytes)) << path;
    return bytes;
}

std::vector<uint8_t> Block(const uint8_t* data, uint32_t index) {
    return {data + index * 512, data + index * 512 + 512};
}

class DemoRom : public ::testing::TestWithParam<Board> {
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
    void TearDown() override {
        gExternalStorage.UnmountAllCards();
        gExternalStorage.ClearCardRegistry();
        gSession.Teardown();
    }

    // Puts a copy of a card image fixture in slot 0, as "--mount" does.
    static CardImage* Mount(const char* path) {
        const std::string key = gExternalStorage.OpenCardImage(path);
        EXPECT_FALSE(key.empty());
        EXPECT_TRUE(gExternalStorage.MountCard(key));
        return gExternalStorage.MountedImage(0);
    }

    // Runs the session for `seconds` of emulated time, in slices as the main loop does.
    void Run(double seconds) {
        const uint64_t end = gSession.GetSystemCycles() + uint64_t(seconds * gSession.GetClockFrequency());
        while (gSession.GetSystemCycles() < end) {
            const uint64_t left = end - gSession.GetSystemCycles();
            ASSERT_GT(gSession.RunEmulation(int32_t(std::min<uint64_t>(left, 100000))), 0);
        }
    }
    static uint32_t Long(emuptr address) { return EmMemHostReadLong(address); }
    static uint32_t Word(emuptr address) { return EmMemHostReadWord(address); }

    // The whole frame as the window would ask for it.
    static ScreenFrame Frame() {
        ScreenFrame frame;
        frame.buffer.resize(kLines * kLineBytes);
        EXPECT_TRUE(EmHAL::FillScreenFrame(frame, true));
        return frame;
    }
    static bool Dark(const ScreenFrame& frame, uint32_t x, uint32_t y) {
        return frame.buffer[y * frame.bytesPerLine + x / 8] >> (7 - x % 8) & 1;
    }
    static bool MarkerDark(const ScreenFrame& frame) {
        for (uint32_t y = 136; y < 152; ++y)
            for (uint32_t x = 72; x < 88; ++x)
                if (!Dark(frame, x, y)) return false;
        return true;
    }
};

TEST_P(DemoRom, BootsAndSleepsBetween128TimerInterruptsASecond) {
    Run(0.25);
    ASSERT_EQ(Long(kMagic), kMagicValue);
    EXPECT_EQ(Long(kFaults), 0u);
    const uint32_t ticks = Long(kTicks);
    const uint32_t wakes = Long(kWakes);
    Run(2.0);
    EXPECT_NEAR(double(Long(kTicks) - ticks), 256.0, 1.0);
    // Every interrupt ends one STOP and nothing else wakes the CPU.
    EXPECT_EQ(Long(kWakes) - wakes, Long(kTicks) - ticks);
    EXPECT_EQ(Long(kChanges), 0u);
    EXPECT_EQ(Long(kFaults), 0u);
}

TEST_P(DemoRom, DrawsTheCheckerboardAndTheMarker) {
    Run(0.25);
    ASSERT_TRUE(EmHAL::LcdEnabled());
    const ScreenFrame frame = Frame();
    ASSERT_EQ(frame.bpp, 1);
    ASSERT_EQ(frame.lineWidth, kWidth);
    ASSERT_EQ(frame.lines, kLines);
    ASSERT_EQ(frame.bytesPerLine, kLineBytes);
    for (uint32_t y = 0; y < kLines; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            bool dark;
            if (y < 128) {
                dark = (x / 16 + y / 16) % 2 == 1;
            } else if (y < 130) {
                dark = true;
            } else {
                dark = y >= 136 && y < 152 && x >= 72 && x < 88;
            }
            ASSERT_EQ(Dark(frame, x, y), dark) << "pixel " << x << ", " << y;
        }
    }
}

TEST_P(DemoRom, EchoesButtonsThroughTheKeyMatrix) {
    Run(0.25);
    const uint32_t keyIrqs = Long(kKeyIrqs);
    EXPECT_EQ(Word(kKeys), 0u);
    EXPECT_TRUE(MarkerDark(Frame()));

    // Application button 1 is row 0, column 0 on every board.
    gSession.QueueButtonEvent(kAppButton1, false);
    Run(0.1);
    EXPECT_EQ(Long(kChanges), 1u);
    EXPECT_EQ(Word(kKeys), 0x001u);
    EXPECT_EQ(Word(kPortD) & 0x0F, 0x01u);
    EXPECT_EQ(Long(kKeyIrqs), keyIrqs + 1);
    EXPECT_FALSE(MarkerDark(Frame()));

    gSession.QueueButtonEvent(kAppButton1, true);
    Run(0.1);
    EXPECT_EQ(Long(kChanges), 2u);
    EXPECT_EQ(Word(kKeys), 0x000u);
    EXPECT_EQ(Word(kPortD) & 0x0F, 0x00u);
    EXPECT_EQ(Long(kKeyIrqs), keyIrqs + 1);  // a release raises no column
    EXPECT_TRUE(MarkerDark(Frame()));

    // Two buttons on other rows: page down is row 1, column 1; power row 2, column 0.
    gSession.QueueButtonEvent(kPageDown, false);
    gSession.QueueButtonEvent(kPower, false);
    Run(0.3);
    EXPECT_EQ(Long(kChanges), 4u);
    EXPECT_EQ(Word(kKeys), 0x120u);
    EXPECT_EQ(Word(kPortD) & 0x0F, 0x03u);
    EXPECT_EQ(Long(kFaults), 0u);
}

TEST_P(DemoRom, ReadsTheBatteryChannelAtStartAndOnceASecond) {
    Run(0.25);
    const uint32_t conversion = kBatteryValue << GetParam().batteryShift;
    // The 16 clocks after the command bring a leading 0, then the conversion's top 15 bits.
    EXPECT_EQ(Word(kBatteryRaw), conversion >> 1);
    EXPECT_EQ(Word(kBattery), (conversion >> 4) & 0x0FFF);
    EXPECT_EQ(Long(kBatteryReads), 1u);
    Run(2.0);
    EXPECT_EQ(Long(kBatteryReads), 3u);
    EXPECT_EQ(Word(kBatteryRaw), conversion >> 1);
    // Selecting the controller left the board's other port G lines as they were.
    EXPECT_TRUE(EmHAL::LcdEnabled());
    EXPECT_TRUE(EmHAL::BacklightEnabled());
}

TEST_P(DemoRom, ReadsBlock0AndWritesBlock1OfAFatCard) {
    const std::vector<uint8_t> original = ReadFixture(SD_CARD_SPARE);
    CardImage* card = Mount(SD_CARD_SPARE);
    ASSERT_NE(card, nullptr);
    Run(0.25);
    EXPECT_EQ(Long(kSdRuns), 1u);
    EXPECT_EQ(Word(kSdFailed), 0u);
    EXPECT_EQ(Word(kSdState), kSdWritten);
    EXPECT_EQ(Word(kSdSignature), 0x55AAu);
    const std::vector<uint8_t> crcText = ReadFixture(SD_CARD_SPARE_CRC);  // "0x1234"
    EXPECT_EQ(Word(kSdCrc), std::stoul(std::string(crcText.begin(), crcText.end()), nullptr, 16));

    // Block 1 holds block 0 inverted; nothing else changed.
    std::vector<uint8_t> expected = original;
    for (size_t i = 0; i < 512; ++i) expected[512 + i] = uint8_t(~original[i]);
    ASSERT_EQ(card->Size(), expected.size());
    EXPECT_EQ(Block(card->Data(), 1), Block(expected.data(), 1));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), card->Data()));
    EXPECT_EQ(Long(kFaults), 0u);
}

TEST_P(DemoRom, LeavesBlock1AloneWhereTheFileSystemUsesIt) {
    // mkfs.vfat's default: one reserved sector, so block 1 is the first FAT.
    const std::vector<uint8_t> original = ReadFixture(SD_CARD_PLAIN);
    CardImage* card = Mount(SD_CARD_PLAIN);
    ASSERT_NE(card, nullptr);
    Run(0.25);
    EXPECT_EQ(Word(kSdState), kSdRead);
    EXPECT_EQ(Word(kSdSignature), 0x55AAu);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), card->Data()));
}

TEST_P(DemoRom, RunsTheCardAtEveryInsertion) {
    Run(0.25);
    EXPECT_EQ(Long(kSdRuns), 0u);
    EXPECT_EQ(Word(kSdState), kSdNone);

    Mount(SD_CARD_SPARE);
    Run(0.1);
    EXPECT_EQ(Long(kSdRuns), 1u);
    EXPECT_EQ(Word(kSdState), kSdWritten);
    Run(0.1);
    EXPECT_EQ(Long(kSdRuns), 1u);

    gExternalStorage.UnmountAllCards();
    Run(0.1);
    Mount(SD_CARD_PLAIN);
    Run(0.1);
    EXPECT_EQ(Long(kSdRuns), 2u);
    EXPECT_EQ(Word(kSdState), kSdRead);
    EXPECT_EQ(Long(kFaults), 0u);
}

INSTANTIATE_TEST_SUITE_P(Boards, DemoRom, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<Board>& info) {
                             return std::string(info.param.rom).substr(5);
                         });

}  // namespace
