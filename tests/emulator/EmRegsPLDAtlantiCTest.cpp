// The i710's and PacifiC's board logic device: registers that read back, the fixed and bit-7
// reads, and its chunk 0xE0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SavestateFixture.h"
#include "emulator/hardware/EmRegsPLDAtlantiC.h"
#include "tests/common/SavestateBytes.h"

namespace {

// Register offsets in these tests are added to this base.
constexpr emuptr kBase = EmRegsPLDAtlantiC::kBase;

// The chain needs an end for the logic device to pass its questions to.
struct EndOfChain : EmHALHandler {};

// Builds the handler table in the constructor, so reads and writes have handlers as soon as the
// object exists.
template <class Block>
struct Built : Block {
    Built() { this->BuildHandlerTable(); }
};

TEST(PLDAtlantiC, RegistersAndTheirReadForms) {
    // Declared before the device, so it is constructed first and destroyed last.
    EndOfChain end;
    Built<EmRegsPLDAtlantiC> pld;
    for (emuptr offset : {0x00u, 0x04u, 0x34u, 0x52u}) {
        // XOR with the offset gives each register a distinct value, so two offsets that shared
        // storage would fail the read-back.
        pld.WriteWord(kBase + offset, 0xA55A ^ offset);
        EXPECT_EQ(pld.ReadWord(kBase + offset), 0xA55Au ^ offset) << offset;
    }
    struct Case {
        emuptr offset;
        int size;
        uint32_t read;
    } cases[] = {
        {0x06, 2, 0xFFFFFFFF}, {0x50, 2, 0xFFFFFFFF}, {0x4E, 2, 0},
        {0x2E, 2, 0x00B4},     {0x2E, 1, 0x12},       {0x2F, 1, 0xB4},
        {0x2E, 4, 0x78},  // a long read shows only the byte at +3
    };
    // These are written before the reads. 0x06 and 0x4E keep their fixed reads whatever they hold,
    // and 0x2E and 0x30 feed the bit-7 and long-read cases.
    pld.WriteWord(kBase + 0x06, 0x1111);
    pld.WriteWord(kBase + 0x4E, 0x2222);
    pld.WriteWord(kBase + 0x2E, 0x1234);
    pld.WriteWord(kBase + 0x30, 0x5678);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset << " size " << c.size);
        uint32_t value = c.size == 1 ? pld.ReadByte(kBase + c.offset)
                         : c.size == 2 ? pld.ReadWord(kBase + c.offset)
                                       : pld.ReadLong(kBase + c.offset);
        // Only the bits within the access size are compared; size 4 uses a full mask because 1u <<
        // 32 is undefined.
        uint32_t mask = c.size == 4 ? 0xFFFFFFFF : (1u << (8 * c.size)) - 1;
        EXPECT_EQ(value & mask, c.read & mask);
    }
    // 84 bytes (0x54) cover the last register at 0x52.
    EXPECT_EQ(pld.GetAddressRange(), 84u);

    // The PacifiC forces bit 7 of register 0x34's low byte.
    Built<EmRegsPLDPacifiC> pacific;
    // The PacifiC sets bit 7 of the low byte on read: 0x1200 reads back as 0x1280. Register 0x2E,
    // never written here, reads as 0x0080.
    pacific.WriteWord(kBase + 0x34, 0x1200);
    EXPECT_EQ(pacific.ReadWord(kBase + 0x34), 0x1280u);
    EXPECT_EQ(pacific.ReadByte(kBase + 0x35), 0x80u);
    EXPECT_EQ(pacific.ReadWord(kBase + 0x2E), 0x0080u);

    // A soft reset keeps the registers; only a hard reset clears them.
    pld.Reset(false);
    EXPECT_EQ(pld.ReadWord(kBase + 0x00), 0xA55Au);
    pld.Reset(true);
    EXPECT_EQ(pld.ReadWord(kBase + 0x00), 0u);
}

TEST(PLDAtlantiC, ChunkRoundTripAndRefusals) {
    EndOfChain end;
    Built<EmRegsPLDAtlantiC> pld;
    // This fills all 42 word registers. Offset 0x10 gets 0x0101 * 17 = 0x1111, which is checked
    // after the restore.
    for (emuptr offset = 0; offset < 84; offset += 2) pld.WriteWord(kBase + offset, 0x0101 * (offset + 1));
    SavestateProbe probe;
    std::vector<uint8_t> bytes = SavestateBytes(pld, probe);
    // Three header words (count, type, size) plus 22 chunk words: the version and the 21 words of
    // 84 bytes.
    EXPECT_EQ(bytes.size(), 4u * (3 + 22));

    Built<EmRegsPLDAtlantiC> restored;
    ASSERT_TRUE(LoadBlock(restored, bytes));
    // Saving the restored block gives the same bytes, so nothing was lost in the round trip.
    EXPECT_EQ(SavestateBytes(restored), bytes);
    EXPECT_EQ(restored.ReadWord(kBase + 0x10), 0x1111u);

    std::vector<uint8_t> newer = bytes;
    // Chunk words are little-endian, so byte 12 is the low byte of the fourth word, the version.
    newer[12] = 2;  // the version word
    std::vector<uint8_t> shortened = bytes;
    // The last word is dropped and the size word at byte 8 is lowered by one, so the stored size
    // still agrees with the shorter buffer.
    shortened.erase(shortened.end() - 4, shortened.end());
    shortened[8] = uint8_t(shortened[8] - 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"version 2", newer, "unable to restore RegsPLDAtlantiC: unsupported savestate version\n"},
        {"no chunk", {1, 0, 0, 0, 0x20, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0},
         "unable to restore RegsPLDAtlantiC: missing savestate\n"},
        {"a word short", shortened, "unable to restore RegsPLDAtlantiC: damaged savestate\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Built<EmRegsPLDAtlantiC> block;
        // A distinct value set before each failed load, so the comparison at the end shows the
        // failed restore changed nothing.
        block.WriteWord(kBase + 0x02, 0x4242);
        std::vector<uint8_t> before = SavestateBytes(block);
        std::string log;
        EXPECT_FALSE(LoadBlock(block, c.bytes, &log));
        EXPECT_EQ(log, c.message);
        EXPECT_EQ(SavestateBytes(block), before);
    }
}

}  // namespace
