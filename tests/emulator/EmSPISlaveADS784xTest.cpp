#include "emulator/hardware/EmSPISlaveADS784x.h"

#include <gtest/gtest.h>

#include "MemoryTestSupport.h"
#include "tests/common/SavestateBytes.h"

namespace {

using Kind = EmSPISlaveADS784x::ChannelKind;
constexpr uint16_t kEightBits = 0x0007;
constexpr uint16_t kSixteenBits = 0x000F;

// Start bit, channel, 12-bit conversion, differential, power down between conversions.
uint8_t CommandByte(int channel) { return static_cast<uint8_t>(0x80 | channel << 4); }

class ADS784xTest : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        Build(0x10000);
    }
    // A battery record of `version` at 0x1000 with the three fields of the conversion.
    void PutBatteryRecord(uint16_t version, uint16_t f, uint16_t g, uint16_t h) {
        static constexpr uint32_t kOffsets[4][3] = {{0, 0, 0}, {58, 26, 28}, {62, 30, 32}, {46, 14, 16}};
        EmMemHostWriteLong(0x2C2, 0x1000);
        EmMemHostWriteWord(0x1000, version);
        if (version >= 1 && version <= 3) {
            EmMemHostWriteWord(0x1000 + kOffsets[version][0], f);
            EmMemHostWriteWord(0x1000 + kOffsets[version][1], g);
            EmMemHostWriteWord(0x1000 + kOffsets[version][2], h);
        }
    }
    // The conversion of `channel` as the guest reads it: a command byte, then 16 clocks.
    static uint16_t Read(EmSPISlaveADS784x& adc, int channel) {
        adc.Exchange(kEightBits, CommandByte(channel));
        uint16_t first = adc.Exchange(kSixteenBits, 0);
        uint16_t next = adc.Exchange(kEightBits, 0);
        // The first clock sends the shift register's old top bit, the result follows.
        return static_cast<uint16_t>(first << 1 | next >> 7);
    }
};

TEST_F(ADS784xTest, ChannelsAnswerTheirBoardsKinds) {
    PutBatteryRecord(3, 50, 37, 3);  // (37 * 50 + 50) / 100 - 3 = 16
    struct Case {
        Kind kinds[4];
        int channel;
        uint16_t result;
    };
    const Case cases[] = {
        // EZ boards and the HandEra 330.
        {{Kind(0), Kind(3), Kind(5), Kind(0)}, 1, 0x0000},
        {{Kind(0), Kind(3), Kind(5), Kind(0)}, 2, 16 << 8},
        {{Kind(0), Kind(3), Kind(5), Kind(0)}, 5, 0x0000},
        {{Kind(0), Kind(3), Kind(5), Kind(0)}, 6, 0x0000},
        // Palm m125.
        {{Kind(0), Kind(3), Kind(6), Kind(0)}, 2, 16 << 8},
        {{Kind(0), Kind(3), Kind(6), Kind(0)}, 6, 0xFFF0},
        // ADS7846 boards: m500 and its kin.
        {{Kind(7), Kind(4), Kind(6), Kind(8)}, 0, 0xFFF0},
        {{Kind(7), Kind(4), Kind(6), Kind(8)}, 1, 0x0000},
        {{Kind(7), Kind(4), Kind(6), Kind(8)}, 2, 16 << 7},
        {{Kind(7), Kind(4), Kind(6), Kind(8)}, 5, 0x0000},
        {{Kind(7), Kind(4), Kind(6), Kind(8)}, 6, 0xFFF0},
        {{Kind(7), Kind(4), Kind(6), Kind(8)}, 7, 0xFFF0},
    };
    for (const Case& c : cases) {
        EmSPISlaveADS784x adc(c.kinds[0], c.kinds[1], c.kinds[2], c.kinds[3]);
        EXPECT_EQ(Read(adc, c.channel), c.result) << "channel " << c.channel << " kinds "
                                                   << c.kinds[0] << c.kinds[1] << c.kinds[2] << c.kinds[3];
        // Twice: the framing is back where it started.
        EXPECT_EQ(Read(adc, c.channel), c.result);
    }
}

TEST_F(ADS784xTest, BitStreamAroundTheCommandByte) {
    PutBatteryRecord(1, 100, 0x21, 0);  // 33 << 8 = 0x2100
    EmSPISlaveADS784x adc(Kind(0), Kind(3), Kind(5), Kind(0));

    // An 8-bit command, then 16 zero clocks: the old top bit, then the result's top 15 bits.
    EXPECT_EQ(adc.Exchange(kEightBits, CommandByte(2)), 0x00);
    EXPECT_EQ(adc.Exchange(kSixteenBits, 0), 0x2100 >> 1);
    // The next exchange begins with the result's bit 0.
    EXPECT_EQ(adc.Exchange(kEightBits, 0), (0x2100 & 1) << 7);

    // Within one 16-bit exchange the result loads at the 9th clock: its top 7 bits follow.
    EXPECT_EQ(adc.Exchange(kSixteenBits, uint16_t(CommandByte(2) << 8)), 0x2100 >> 9);
    // The remaining 9 bits, then zeros.
    EXPECT_EQ(adc.Exchange(kSixteenBits, 0), uint16_t((0x2100 << 7) & 0xFF80));

    // Leading zeros do not shift the framing: 5 zeros, the command over two exchanges.
    EXPECT_EQ(adc.Exchange(kEightBits, CommandByte(2) >> 5), 0x00);
    EXPECT_EQ(adc.Exchange(kEightBits, uint16_t(CommandByte(2) << 3 & 0xFF)), 0x00);
    // The last command clock went by in the second exchange; the result loads at the next.
    // Its top two bits went out at the end of the second exchange.
    EXPECT_EQ(adc.Exchange(kSixteenBits, 0), uint16_t(0x2100 << 2));
}

TEST_F(ADS784xTest, BatteryRecordVersions) {
    struct Case {
        uint16_t version;
        uint16_t f, g, h;
        uint16_t kind3, kind4;
    };
    const Case cases[] = {
        {1, 100, 40, 8, 32 << 8, 32 << 7},
        {2, 50, 37, 3, 16 << 8, 16 << 7},
        {3, 99, 101, 0, 100 << 8, 100 << 7},  // (9999 + 50) / 100 = 100
        {4, 100, 40, 8, 0xFFF0, 0xFFF0},       // a record newer than the conversion knows
    };
    for (const Case& c : cases) {
        PutBatteryRecord(c.version, c.f, c.g, c.h);
        EmSPISlaveADS784x ez(Kind(0), Kind(3), Kind(5), Kind(0));
        EmSPISlaveADS784x vz(Kind(7), Kind(4), Kind(6), Kind(8));
        EXPECT_EQ(Read(ez, 2), c.kind3) << "version " << c.version;
        EXPECT_EQ(Read(vz, 2), c.kind4) << "version " << c.version;
    }
    // No record at all.
    EmMemHostWriteLong(0x2C2, 0);
    EmSPISlaveADS784x ez(Kind(0), Kind(3), Kind(5), Kind(0));
    EXPECT_EQ(Read(ez, 2), 0xFFF0);
    // A record the OS left at an odd address is read without a guest exception.
    EmMemHostWriteLong(0x2C2, 0x2001);
    EmMemHostWriteByte(0x2001, 0);
    EmMemHostWriteByte(0x2002, 3);
    EXPECT_EQ(Read(ez, 2), 0);  // version 3, fields all 0: (0 + 50) / 100 - 0
    EXPECT_TRUE(TakeVectors().empty());
}

TEST_F(ADS784xTest, SavestateRoundTripAndChecks) {
    PutBatteryRecord(2, 50, 37, 3);
    EmSPISlaveADS784x adc(Kind(7), Kind(4), Kind(6), Kind(8));
    // Mid-command, with a result pending and a shift register full.
    adc.Exchange(kEightBits, CommandByte(2));
    adc.Exchange(kEightBits, 0x00);
    adc.Exchange(kSixteenBits, 0x0038);  // a new command's first three bits

    auto save = [](EmSPISlaveADS784x& slave) {
        SavestateProbe probe;
        std::vector<uint8_t> bytes = SavestateBytes(slave, probe);
        EXPECT_EQ(probe.Chunks().at(EmSPISlaveADS784x::kChunkType), 6u);
        return bytes;
    };
    std::vector<uint8_t> first = save(adc);

    EmSPISlaveADS784x restored(Kind(7), Kind(4), Kind(6), Kind(8));
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(first.data(), first.size()));
    restored.Load(loader);
    EXPECT_FALSE(loader.Failed());
    EXPECT_EQ(save(restored), first);
    EXPECT_EQ(restored.Exchange(kSixteenBits, 0x0A00), adc.Exchange(kSixteenBits, 0x0A00));

    // Word 4 carries the output shift high and the pending result low.
    std::vector<uint8_t> bytes = first;
    auto word = [&](int index) -> uint8_t* { return bytes.data() + 12 + 4 * index; };  // count, type, size
    word(4)[0] = 0x34; word(4)[1] = 0x12; word(4)[2] = 0x78; word(4)[3] = 0x56;
    word(5)[0] = 1;
    word(2)[0] = 0; word(3)[0] = 0;  // idle
    EmSPISlaveADS784x split(Kind(7), Kind(4), Kind(6), Kind(8));
    ASSERT_TRUE(loader.Load(bytes.data(), bytes.size()));
    split.Load(loader);
    ASSERT_FALSE(loader.Failed());
    // The first clock sends the shift's top bit (0x5678 -> 0), then the pending 0x1234 loads.
    EXPECT_EQ(split.Exchange(kSixteenBits, 0), 0x1234 >> 1);

    // Counters that could not come out of an exchange, and a newer version, fail the restore.
    struct Bad { int word; uint8_t value; const char* line; };
    const Bad bads[] = {
        {2, 9, "invalid bit counters"},   // bits in without a command to hold them
        {3, 8, "invalid bit counters"},   // a command byte already complete
        {0, 2, "unsupported savestate version"},
    };
    for (const Bad& bad : bads) {
        bytes = first;
        word(bad.word)[0] = bad.value;
        if (bad.word == 3) word(2)[0] = bad.value;
        ASSERT_TRUE(loader.Load(bytes.data(), bytes.size()));
        testing::internal::CaptureStderr();
        restored.Load(loader);
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(loader.Failed());
        EXPECT_NE(printed.find(std::string("unable to restore PISlaveADS784x: ") + bad.line),
                  std::string::npos) << printed;
    }

    // A missing chunk restores nothing and fails nothing.
    SavestateProbe emptyProbe;
    *emptyProbe.GetChunk(0x30) += 1;
    Savestate empty;
    ASSERT_TRUE(empty.Layout(emptyProbe));
    ASSERT_TRUE(loader.Load(empty.GetBuffer(), empty.GetBufferSize()));
    restored.Load(loader);
    EXPECT_FALSE(loader.Failed());
}

}  // namespace
