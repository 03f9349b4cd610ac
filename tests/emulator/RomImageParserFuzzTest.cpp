// Damaged ROM images: truncations and random corruption of kit-built images. Every image is
// copied into a buffer of exactly its size, so the sanitizer build catches any read past it.
#include "emulator/EmDevice.h"
#include "emulator/RomImageParser.h"

#include "RomDump.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<uint8_t> Rom(const std::string& name) {
    std::vector<uint8_t> image = ReadTestFile(std::string(QUARVEL_ROM_DIR) + "/" + name + ".rom");
    EXPECT_FALSE(image.empty()) << name;
    return image;
}

// Runs everything that reads the first `size` bytes; the answers do not matter, only that they come.
size_t Exercise(const std::vector<uint8_t>& bytes, size_t size) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    std::copy(bytes.begin(), bytes.begin() + ptrdiff_t(size), exact.get());
    RomImageParser rom(exact.get(), uint32_t(size));
    if (!rom.Parse()) return 0;
    size_t seen = rom.Chunks().size() + rom.Databases().size() + rom.GetOsVersion();
    seen += rom.HasColorBitmap();
    for (const DeviceDescriptor& row : DeviceTable()) seen += EmDevice(row.id).SupportsRom(rom);
    return seen + 1;
}

const char* const kRoms[] = {"rom_colour", "rom_sony", "rom_pilot", "rom_handera", "rom_lostheap", "rom_loop"};

TEST(RomImageParserFuzz, EveryTruncation) {
    for (const char* name : kRoms) {
        const std::vector<uint8_t> image = Rom(name);
        RomImageParser clean(image.data(), uint32_t(image.size()));
        ASSERT_TRUE(clean.Parse()) << name;
        // Every cut inside the headers and the big ROM; the small ROM's filler only coarsely.
        const size_t big = clean.CardHeaderPosition();
        size_t parsed = 0;
        for (size_t size = 0; size <= image.size();) {
            parsed += Exercise(image, size) != 0;
            size += size < 0x200 || size >= big ? 1 : 0x100;
        }
        EXPECT_GT(parsed, 0u) << name;
    }
}

TEST(RomImageParserFuzz, RandomCorruption) {
    std::mt19937 random(20261214);
    for (const char* name : kRoms) {
        const std::vector<uint8_t> image = Rom(name);
        ASSERT_GT(image.size(), 0x300u);
        // Most damage goes where the structures are: the first header and the big ROM.
        RomImageParser clean(image.data(), uint32_t(image.size()));
        ASSERT_TRUE(clean.Parse()) << name;
        const uint32_t big = clean.CardHeaderPosition();
        auto position = [&]() -> size_t {
            if (random() % 8 == 0) return random() % 256;
            return big + random() % (image.size() - big);
        };
        size_t parsed = 0;
        for (int round = 0; round < 1000; ++round) {
            std::vector<uint8_t> bytes = image;
            const int edits = 1 + int(random() % 6);
            for (int e = 0; e < edits; ++e) {
                const size_t at = position();
                switch (random() % 5) {
                    case 0: bytes[at] = uint8_t(random()); break;
                    case 1: bytes[at] ^= uint8_t(1u << (random() % 8)); break;
                    case 2:  // a plausible count, size or id
                        for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = 0xFF;
                        break;
                    case 3:  // a word copied from elsewhere: ids that point into the image
                        for (size_t i = 0, from = position(); i < 4 && at + i < bytes.size() && from + i < bytes.size(); ++i) {
                            bytes[at + i] = image[from + i];
                        }
                        break;
                    case 4: bytes[at] = 0; break;
                }
            }
            if (random() % 4 == 0) bytes.resize(big + random() % (bytes.size() - big));
            parsed += Exercise(bytes, bytes.size()) != 0;
        }
        EXPECT_GT(parsed, 0u) << name;
    }
}

}  // namespace
