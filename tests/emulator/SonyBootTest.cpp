// Every Sony row, the HandEra 330 and 330C and the Acer S11 boot roms/sony_demo.S through the
// session on their real boards, with a memory stick or an SD card inserted as the user inserts
// one where the board has a slot: the picture is checked pixel by pixel and the sector the
// program read through the MB86189, the DSP or SPI 1 equals the card's. On the SZ models the
// program also reads the touch controller through the SZ's SPI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DemoProgram.h"
#include "SonyTestSupport.h"
#include "common/FileUtil.h"
#include "emulator/EmDevice.h"
#include "emulator/EmSession.h"
#include "emulator/ExternalStorage.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/LcdPixels.h"

namespace {

constexpr emuptr kMagic = 0x400, kStatus = 0x404, kFaults = 0x408, kTouch = 0x40C, kSector = 0x800;
constexpr uint32_t kMagicValue = 0x51534E59;  // 'QSNY'

enum class Picture { kBuiltIn, kIndexed, kColour };
enum class Card { kHost, kDsp, kSD };

struct Model {
    int32_t id;
    const char* rom;
    Picture picture;
    uint32_t width, lines;
    uint8_t scale;  // the T400 doubles its 160 x 160 picture
    Card card;
};

const Model kModels[] = {
    {35, "s300", Picture::kBuiltIn, 160, 160, 1, Card::kHost},
    {43, "s500c", Picture::kIndexed, 160, 160, 1, Card::kHost},
    {36, "nasc", Picture::kBuiltIn, 160, 160, 1, Card::kHost},
    {37, "vnce", Picture::kBuiltIn, 160, 160, 2, Card::kHost},
    {38, "ystn", Picture::kColour, 320, 320, 1, Card::kHost},
    {39, "mdna", Picture::kColour, 320, 320, 1, Card::kHost},
    {40, "ysmt", Picture::kColour, 320, 320, 1, Card::kDsp},
    {41, "npls", Picture::kColour, 320, 320, 1, Card::kDsp},
    {42, "rdwd", Picture::kColour, 320, 480, 1, Card::kDsp},
    {29, "handera330", Picture::kBuiltIn, 240, 320, 1, Card::kSD},
    {30, "handera330c", Picture::kColour, 240, 320, 1, Card::kSD},
    {44, "acers11", Picture::kBuiltIn, 160, 160, 1, Card::kHost},
};

// A square of 16 x 16 pixels is dark when x / 16 + y / 16 is odd.
bool Dark(uint32_t x, uint32_t y) { return (x / 16 + y / 16) % 2 == 1; }

class SonyBoot : public ::testing::TestWithParam<Model> {
protected:
    void TearDown() override {
        gExternalStorage.ClearCardRegistry();
        gSession.Teardown();
    }
};

TEST_P(SonyBoot, DrawsAndReadsASectorFromTheInsertedCard) {
    const Model& m = GetParam();
    std::vector<uint8_t> bytes;
    const std::string path = std::string(QUARVEL_ROM_DIR) + "/rom_sony_demo_" + m.rom + ".rom";
    ASSERT_TRUE(ReadFileToBuffer(path, bytes)) << path;
    auto rom = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), rom.get());
    ASSERT_TRUE(gSession.Initialize(std::make_shared<EmDevice>(m.id), std::move(rom), uint32_t(bytes.size())));

    // A memory stick of 7,904 blocks whose sector 0 the program reads, or an SD card of 7,744
    // blocks whose sector 5 it reads.
    const bool sd = m.card == Card::kSD;
    std::unique_ptr<CardImage> card = sonytest::PatternCard(sd ? 7744 : 7904);
    const std::string cardPath = testing::TempDir() + "sony_boot_" + m.rom + ".img";
    ASSERT_EQ(WriteFileAtomically(cardPath, card->Data(), card->Size()), WriteFileResult::kOk);
    testing::internal::CaptureStdout();
    const std::string key = gExternalStorage.OpenCardImage(cardPath);
    ASSERT_TRUE(gExternalStorage.MountCard(key));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              sd ? "" : "mounted memory stick image, 1 segments, 16 pages per block\n");
    ASSERT_EQ(gExternalStorage.MountedCardSlot(), sd ? 0 : 1);
    std::filesystem::remove(cardPath);

    // The colour pictures take the program a few emulated seconds.
    for (int step = 0; step < 40 && EmMemHostReadLong(kMagic) != kMagicValue; ++step) demo_program::RunFor(0.25);
    ASSERT_EQ(EmMemHostReadLong(kMagic), kMagicValue);
    EXPECT_EQ(EmMemHostReadLong(kFaults), 0u);
    // The MB86189's transaction-end and card flags (on the S11 also the card detect of the
    // insertion), the DSP's finished read, or no failed SD command.
    const uint32_t status[] = {0xC000, 0x0400, 0};
    EXPECT_EQ(EmMemHostReadWord(kStatus), status[int(m.card)] | (m.id == 44 ? 0x1000u : 0u));
    std::vector<uint8_t> sector(512);
    for (uint32_t i = 0; i < 512; ++i) sector[i] = uint8_t(EmMemHostReadByte(kSector + i));
    EXPECT_EQ(sector, sonytest::ImageBlock(*card, sd ? 5 : 0));
    if (m.id == 41 || m.id == 42) {
        // Pen positions convert to 0 (taps reach Palm OS through its pen queue); the battery
        // channel gives 137 << 8 from the program's record, its answer one clock late.
        EXPECT_EQ(EmMemHostReadWord(kTouch), 0u);
        EXPECT_EQ(EmMemHostReadWord(kTouch + 2), 0u);
        EXPECT_EQ(EmMemHostReadWord(kTouch + 4), (137u << 8) >> 1);
    }

    // The device's whole savestate restores into it, and the chunks of the stick, its host or
    // DSP, the SD card, the touch controller, the Sony and HandEra blocks save back the same
    // bytes. (Others, like the CPU's, account time across a restore and are left to their own
    // tests.)
    ASSERT_TRUE(gSession.SaveSavestate());
    const Savestate& saved = gSession.GetSavestate();
    const std::vector<uint8_t> state(saved.GetBuffer(), saved.GetBuffer() + saved.GetBufferSize());
    ASSERT_TRUE(gSession.LoadSavestate(state.size(), state.data()));
    ASSERT_TRUE(gSession.SaveSavestate());
    const std::vector<uint8_t> again(saved.GetBuffer(), saved.GetBuffer() + saved.GetBufferSize());
    int compared = 0;
    for (uint32_t type : {0x110u, 0x120u, 0x130u, 0x140u, 0x150u, 0x180u, 0x190u, 0x1A0u, 0x1B0u, 0x1D0u}) {
        const std::vector<uint8_t> before = sonytest::ChunkBody(state, type);
        if (before.empty()) continue;
        EXPECT_EQ(sonytest::ChunkBody(again, type), before) << std::hex << type;
        ++compared;
    }
    EXPECT_GT(compared, 0);

    ScreenFrame frame;
    frame.buffer.assign(size_t(m.width) * m.lines * 4, 0);
    frame.hasChanges = true;
    ASSERT_TRUE(EmHAL::FillScreenFrame(frame, true));
    EXPECT_EQ(frame.scaleX, m.scale);
    EXPECT_EQ(frame.scaleY, m.scale);
    ASSERT_EQ(frame.lineWidth, m.width);
    ASSERT_EQ(frame.lines, m.lines);
    ASSERT_EQ(frame.bpp, m.picture == Picture::kBuiltIn ? 1 : 24);
    for (uint32_t y = 0; y < m.lines; ++y) {
        for (uint32_t x = 0; x < m.width; ++x) {
            if (m.picture == Picture::kBuiltIn) {
                const bool dark = frame.buffer[y * frame.bytesPerLine + x / 8] >> (7 - x % 8) & 1;
                ASSERT_EQ(dark, Dark(x, y)) << "pixel " << x << ", " << y;
                continue;
            }
            uint32_t pixel;
            std::memcpy(&pixel, frame.buffer.data() + (size_t(y) * frame.lineWidth + x) * 4, 4);
            const uint32_t expected =
                m.picture == Picture::kIndexed
                    ? (Dark(x, y) ? 0xFF000000 : 0xFFFFFFFF)
                    : LcdPixels::Rgb565(uint16_t(((x >> 3) << 11) + ((y >> 2) << 5) + ((x ^ y) & 31)));
            ASSERT_EQ(pixel, expected) << "pixel " << x << ", " << y;
        }
    }

    // Any chunk cut to its version word is refused with a line that names its block (last: a
    // refused restore resets the device).
    for (const auto& [type, size] : sonytest::ChunkTable(state)) {
        if (size < 2) continue;
        SCOPED_TRACE(testing::Message() << "chunk 0x" << std::hex << type);
        const std::vector<uint8_t> cut = sonytest::CutChunk(state, type, 1);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gSession.LoadSavestate(cut.size(), cut.data()));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, ::testing::ContainsRegex("unable to restore [A-Za-z0-9]+: damaged savestate\n")) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(EverySonyRow, SonyBoot, ::testing::ValuesIn(kModels),
                         [](const testing::TestParamInfo<Model>& info) { return "id" + std::to_string(info.param.id); });

}  // namespace
