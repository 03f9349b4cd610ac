/*
 * Tests the ROM loader and the bank that serves reads from the loaded ROM. EmBankROM::Initialize
 * takes an image and a device, checks the card headers, the processor family and the checksum,
 * fills gROM_Memory and sets gROM's image size, window size and base address. After Build, guest
 * reads come from that store through the memory map. Every load goes through the fixture's Load,
 * which disposes of any earlier ROM first, because loading over a loaded ROM is fatal. Load also
 * keeps the loader's stderr so refusals can be matched by message. Fixture images come from the
 * ROM_* paths, and one test reads real images from QUARVEL_ROM_DIR.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "MemoryTestSupport.h"
#include "emulator/EmDevice.h"
#include "emulator/hardware/EmBankROM.h"

namespace {

// The 68000 address-error vector number, as TakeVectors reports it.
constexpr int32_t kAddressError = 3;
using Vectors = std::vector<int32_t>;

// These are device ids for EmDevice; the comments name each device's processor family, which
// decides whether an image is accepted.
constexpr int32_t kPalmIII = 3;   // MC68328
constexpr int32_t kPalmV = 8;     // EZ
constexpr int32_t kPalmM505 = 18; // VZ
constexpr int32_t kHandEra330 = 29;
constexpr int32_t kNR70 = 42;     // SZ

std::vector<uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file is reported with its path and yields an empty vector, which the callers' size
    // or load checks then fail on.
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The long at offset o of the fixtures' filler (see rom/CardHeader.inc).
uint32_t Pattern(uint32_t offset) { return 0x5A000000 | offset >> 2; }

class ROMTest : public MemoryTest {
protected:
    bool Load(const std::vector<uint8_t>& image, int32_t deviceId) {
        // Dispose must come first because Initialize asserts that no ROM is loaded; the death test
        // shows this.
        EmBankROM::Dispose();
        testing::internal::CaptureStderr();
        bool loaded = EmBankROM::Initialize(image.data(), uint32_t(image.size()), EmDevice(deviceId));
        // The message is kept so refusals can be checked by text and printed when a load fails.
        fMessage = testing::internal::GetCapturedStderr();
        return loaded;
    }
    std::string fMessage;
};

TEST_F(ROMTest, AFullROMFillsItsWindowAndRepeatsInALargerChipSelect) {
    auto image = ReadFile(ROM_FULL);
    ASSERT_EQ(image.size(), 0x200000u);
    ASSERT_TRUE(Load(image, kPalmM505)) << fMessage;
    EXPECT_EQ(gROM.imageSize, 0x200000u);
    EXPECT_EQ(gROM.windowSize, 0x200000u);
    EXPECT_EQ(gROM.baseAddress, 0x10C00000u);

    // A 4 MiB chip-select window over a 2 MiB image makes the second half mirror the first, which
    // the loop checks at both bases.
    fRoot->fRomWindowSize = 0x400000;
    Build();
    for (emuptr base : {emuptr(0x10C00000), emuptr(0x10E00000)}) {
        EXPECT_EQ(EmMemReadLong(base), 0x00003000u);
        // Pattern(0x8100) is 0x5A000000 | 0x2040 = 0x5A002040; the word at +0x8102 and the byte at
        // +0x8103 are its low half and low byte, so reads are big-endian.
        EXPECT_EQ(EmMemReadLong(base + 0x8100), Pattern(0x8100));
        EXPECT_EQ(EmMemReadWord(base + 0x8102), Pattern(0x8100) & 0xFFFF);
        EXPECT_EQ(EmMemReadByte(base + 0x8103), Pattern(0x8100) & 0xFF);
        EXPECT_EQ(EmMemReadLong(base + 0x1FFFFC), 0xA1B2C3D4u);
    }
    // The long at the window's last word takes its second word from the window's start.
    EXPECT_EQ(EmMemReadLong(0x10DFFFFE), 0xC3D40000u);
    // The mirror address 0x10E00010 resolves to the same host bytes as offset 0x10.
    EXPECT_EQ(EmMemGetBank(0x10C00000)->hostAddress(0x10E00010), gROM_Memory + 0x10);
    EXPECT_TRUE(TakeVectors().empty());
}

TEST_F(ROMTest, ABigROMAloneGetsASmallROMOfItsHeader) {
    auto image = ReadFile(ROM_BIGONLY);
    ASSERT_EQ(image.size(), 0x1F0000u);
    ASSERT_TRUE(Load(image, kPalmIII)) << fMessage;
    // 0x8000 bytes are placed before the 0x1F0000-byte image, giving 0x1F8000, inside a 0x200000
    // window.
    EXPECT_EQ(gROM.imageSize, 0x1F8000u);
    EXPECT_EQ(gROM.windowSize, 0x200000u);
    Build(0x200000, 0x10000000, kPalmIII);
    const emuptr base = 0x10C00000;
    // The small ROM begins with a copy of the image's first 0x100 bytes, compared here as
    // big-endian words.
    for (uint32_t o = 0; o < 0x100; o += 2) EXPECT_EQ(EmMemReadWord(base + o), uint32_t(image[o] << 8 | image[o + 1]));
    // The rest of the small ROM, up to 0x8000, reads as 0xFF.
    EXPECT_EQ(EmMemReadLong(base + 0x100), 0xFFFFFFFFu);
    EXPECT_EQ(EmMemReadByte(base + 0x7FFF), 0xFFu);
    // The image itself starts at store offset 0x8000.
    EXPECT_EQ(EmMemReadLong(base + 0x8000), 0x00003000u);
    EXPECT_EQ(EmMemReadLong(base + 0x8000 + 0x100), Pattern(0x100));
    // Past the store: zero, inside the allocation.
    EXPECT_EQ(EmMemReadLong(base + 0x1F8000), 0u);
    EXPECT_EQ(EmMemReadLong(base + 0x1FFFFE), 0u);
}

TEST_F(ROMTest, AVersion1ROMHasItsBigROMAt0x3000AndReadsZeroPastItsImage) {
    auto image = ReadFile(ROM_V1);
    ASSERT_EQ(image.size(), 0x13002u);
    ASSERT_TRUE(Load(image, kPalmIII)) << fMessage;
    EXPECT_EQ(gROM.imageSize, 0x13002u);
    // A 0x13002-byte image gets a 0x20000 window based at 0x10000000.
    EXPECT_EQ(gROM.windowSize, 0x20000u);
    EXPECT_EQ(gROM.baseAddress, 0x10000000u);
    fRoot->fRomBaseAddress = 0x10C00000;
    fRoot->fRomWindowSize = 0x20000;
    fRoot->fRomChipSelectEnabled = false;  // keeps the loader's base
    Build(0x200000, 0x10000000, kPalmIII);
    // The filler is keyed by file offset: 0x3000 + 0x100 gives Pattern(0x3100).
    EXPECT_EQ(EmMemReadLong(0x10003000 + 0x100), Pattern(0x3100));
    // Bytes 0x13000 and 0x13001 are the image's last two.
    EXPECT_EQ(EmMemReadWord(0x10013000), 0xBEEFu);
    EXPECT_EQ(EmMemReadLong(0x10013002), 0u);
    EXPECT_EQ(EmMemReadByte(0x1001FFFF), 0u);
    // The window's last word reads zero, and the long wraps to take its low word from the window's
    // start.
    EXPECT_EQ(EmMemReadLong(0x1001FFFE), 0x00000000u | (EmMemReadWord(0x10000000)));
}

TEST_F(ROMTest, WritesLeaveTheROMAloneAndOddOnesFault) {
    ASSERT_TRUE(Load(ReadFile(ROM_FULL), kPalmM505));
    Build();
    // Aligned writes of each size are dropped without a fault.
    EmMemWriteWord(0x10C08100, 0);
    EmMemWriteLong(0x10C08100, 0);
    EmMemWriteByte(0x10C08100, 0);
    EXPECT_TRUE(TakeVectors().empty());
    EmMemWriteWord(0x10C08101, 0);
    EmMemWriteLong(0x10C08101, 0);
    // An odd word write and an odd long write each record vector 3 and still leave the ROM
    // unchanged.
    EXPECT_EQ(TakeVectors(), (Vectors{kAddressError, kAddressError}));
    EXPECT_EQ(EmMemReadLong(0x10C08100), Pattern(0x8100));
    // The odd word read at 0x8103 faults and returns the aligned word at 0x8102, the low half of
    // Pattern(0x8100), 0x2040.
    EXPECT_EQ(EmMemReadWord(0x10C08103), Pattern(0x8100) & 0xFFFF);
    EXPECT_EQ(TakeVectors(), Vectors{kAddressError});
}

TEST_F(ROMTest, TheProcessorFamilyDecides) {
    auto full = ReadFile(ROM_FULL);    // header version 3, VZ flag
    auto v1 = ReadFile(ROM_V1);        // header version 1: MC68328
    struct Case {
        const std::vector<uint8_t>* image;
        int32_t device;
        bool loads;
    } cases[] = {
        {&full, kPalmM505, true}, {&full, kPalmV, false},     {&full, kPalmIII, false},
        {&full, kNR70, true},     {&v1, kPalmIII, true},      {&v1, kPalmM505, false},
        {&v1, kNR70, true},       {&v1, kHandEra330, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.device);
        EXPECT_EQ(Load(*c.image, c.device), c.loads) << fMessage;
        // A refused load leaves no store behind.
        EXPECT_EQ(gROM_Memory != nullptr, c.loads);
        if (!c.loads) {
            EXPECT_NE(fMessage.find("does not fit the processor"), std::string::npos);
        }
    }

    // An EZ ROM also runs on the HandEra 330; an SZ-flagged one on no non-SZ device.
    auto ez = full;
    // Byte 15 is set to 0x20 in both the header at 0 and the big ROM's header at 0x8000, which
    // makes the image EZ-flagged.
    ez[15] = 0x20;
    ez[0x8000 + 15] = 0x20;
    EXPECT_TRUE(Load(ez, kPalmV));
    EXPECT_TRUE(Load(ez, kHandEra330));
    EXPECT_FALSE(Load(ez, kPalmM505));
    auto sz = full;
    sz[15] = 0x80;
    EXPECT_FALSE(Load(sz, kPalmM505));
}

TEST_F(ROMTest, BadImagesAreRefused) {
    auto full = ReadFile(ROM_FULL);
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        const char* message;
    } cases[] = {
        {"255 bytes", std::vector<uint8_t>(full.begin(), full.begin() + 255), "too short"},
        {"no signature", full, "no valid card header"},
        {"stack pointer 0", full, "no valid card header"},
        {"flag bit 0", full, "no valid card header"},
        {"shorter than its offset", std::vector<uint8_t>(full.begin(), full.begin() + 0x7FFF), "big-ROM offset"},
    };
    // Zeroing byte 8, zeroing the first four bytes, and setting bit 0 of byte 15 each spoil the
    // header of an otherwise full image.
    cases[1].image[8] = 0;
    for (int i = 0; i < 4; ++i) cases[2].image[i] = 0;
    cases[3].image[15] |= 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Load(c.image, kPalmM505));
        EXPECT_NE(fMessage.find(c.message), std::string::npos) << fMessage;
        EXPECT_EQ(gROM_Memory, nullptr);
    }
}

TEST_F(ROMTest, TheHandEra330cFindsItsBigROMAt0x10000) {
    auto image = ReadFile(ROM_FULL);
    // Move the big ROM's header from 0x8000 to 0x10000.
    std::copy(image.begin() + 0x8000, image.begin() + 0x8100, image.begin() + 0x10000);
    // Because the old copy is zeroed, the load succeeds only if device 30's loader looks at
    // 0x10000.
    std::fill(image.begin() + 0x8000, image.begin() + 0x8100, 0);
    ASSERT_TRUE(Load(image, 30)) << fMessage;
    EXPECT_EQ(gROM.imageSize, 0x200000u);  // a full ROM, not a big ROM alone
}

TEST_F(ROMTest, AChecksumOf0x9BEDMarksAnImageNotToBeRun) {
    auto refused = ReadFile(ROM_V1_REFUSED);
    // The checksum runs from 0x3000 to the end of the image.
    EXPECT_EQ(EmBankROM::Crc16(refused.data() + 0x3000, refused.size() - 0x3000), EmBankROM::kRefusedChecksum);
    EXPECT_FALSE(Load(refused, kPalmIII));
    EXPECT_NE(fMessage.find("checksum"), std::string::npos) << fMessage;
    EXPECT_EQ(gROM_Memory, nullptr);
}

TEST_F(ROMTest, Crc16MatchesPythonsCrcHqx) {
    auto image = ReadFile(ROM_V1);
    FILE* file = std::fopen(ROM_V1_CRC, "r");
    ASSERT_NE(file, nullptr);
    unsigned start, length, crc;
    int lines = 0;
    // Each fixture line holds start, length and expected CRC in decimal, and exactly three lines
    // are required.
    while (std::fscanf(file, "%u %u %u", &start, &length, &crc) == 3) {
        ASSERT_LE(start + length, image.size());
        EXPECT_EQ(EmBankROM::Crc16(image.data() + start, length), crc) << start << "+" << length;
        ++lines;
    }
    std::fclose(file);
    EXPECT_EQ(lines, 3);
    // 0x31C3 is the standard CRC-16 check value of "123456789" for polynomial 0x1021 with initial
    // value 0.
    EXPECT_EQ(EmBankROM::Crc16(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x31C3);
}

TEST_F(ROMTest, TheROMKitsImagesLoadOnTheirDevices) {
    struct Case {
        const char* rom;
        int32_t device;
        uint32_t bigROMOffset;
    } cases[] = {
        {"rom_colour", 4, 0x8000},
        {"rom_pilot", 1, 0x3000},
        {"rom_handera", 30, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rom);
        auto image = ReadFile((std::string(QUARVEL_ROM_DIR) + "/" + c.rom + ".rom").c_str());
        ASSERT_TRUE(Load(image, c.device)) << fMessage;
        EXPECT_EQ(gROM.imageSize, image.size());
        // The big ROM's card header, as the store holds it.
        const uint8_t* header = image.data() + c.bigROMOffset;
        uint32_t offset = c.bigROMOffset;
        auto word = [&](uint32_t at) { return uint32_t(header[at] << 8 | header[at + 1]); };
        for (uint32_t at = 0; at < 16; at += 2) {
            uint16_t host;
            // Copying into a host uint16_t and comparing with the big-endian header word means the
            // store holds each word in host byte order.
            std::memcpy(&host, gROM_Memory + offset + at, 2);
            EXPECT_EQ(host, word(at)) << at;
        }
        // The base is the header long at offset 4 cut to a 1 MiB boundary: for example, 0x10C08000
        // gives 0x10C00000.
        EXPECT_EQ(gROM.baseAddress, uint32_t(word(4) << 16 | word(6)) & 0xFFF00000);
    }
}

using ROMDeathTest = ROMTest;

TEST_F(ROMDeathTest, LoadingOverALoadedROMIsFatal) {
    auto image = ReadFile(ROM_FULL);
    ASSERT_TRUE(Load(image, kPalmM505));
    // Calling Initialize directly, without the fixture's Dispose, makes the no-ROM assertion fire.
    EXPECT_EXIT(EmBankROM::Initialize(image.data(), uint32_t(image.size()), EmDevice(kPalmM505)),
                ::testing::ExitedWithCode(1), "ASSERTION FAILED: gROM_Memory == __null in emulator/hardware/EmBankROM:");
}

}  // namespace
