/*
 * Checks RomImageParser against ROM images built by the kit. Each test reads an image from
 * QUARVEL_ROM_DIR, wraps a parser around its bytes and calls Parse before any query, keeping the
 * image vector alive for the whole life of that parser. The parsed results are then compared in
 * one of two ways: with the kit decoder's text through DumpRom, or with fixed per-image values for
 * card placement, OS version, features, databases and the chunk map. Other tests overwrite single
 * words of a good image to see Parse refuse it, and drive DecodeChunkHeader directly on hand-made
 * header bytes.
 */
#include "emulator/RomImageParser.h"

#include "emulator/EmDevice.h"

#include "RomDump.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Packs four characters big-endian with the first in the top byte, so "sony" becomes 's' << 24 |
// 'o' << 16 | 'n' << 8 | 'y'; the uint8_t casts stop characters above 0x7F from sign-extending
// into the higher bytes.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

std::string RomPath(const std::string& name) { return std::string(QUARVEL_ROM_DIR) + "/" + name; }

// An unreadable image is reported as a non-fatal failure naming the ROM, and the empty vector is
// still returned, so each caller's own asserts decide whether the test stops.
std::vector<uint8_t> Rom(const std::string& name) {
    std::vector<uint8_t> image = ReadTestFile(RomPath(name + ".rom"));
    EXPECT_FALSE(image.empty()) << name;
    return image;
}

// Reads the big-endian word at byte offset `at`; nothing is bounds-checked, so at + 3 must lie
// inside the image.
uint32_t Read32(const std::vector<uint8_t>& image, uint32_t at) {
    return uint32_t(image[at]) << 24 | uint32_t(image[at + 1]) << 16 | uint32_t(image[at + 2]) << 8 |
           image[at + 3];
}

// Stores `value` big-endian: step i = 0 writes bits 31..24, so 0x00100000 at 104 puts 00 10 00 00
// into bytes 104..107.
void Write32(std::vector<uint8_t>& image, uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(value >> (24 - 8 * i));
}

// The parser's dump must equal the decoder's text byte for byte; the expected file is read as
// bytes and turned into a string only for the comparison.
TEST(RomImageParser, KitRomsReadAsTheDecoderReadsThem) {
    for (const char* name : {"rom_colour", "rom_sony", "rom_pilot", "rom_handera"}) {
        std::vector<uint8_t> image = Rom(name);
        std::vector<uint8_t> expected = ReadTestFile(RomPath(std::string(name) + ".rom.txt"));
        ASSERT_FALSE(expected.empty()) << name;
        RomImageParser rom(image.data(), uint32_t(image.size()));
        ASSERT_TRUE(rom.Parse()) << name;
        EXPECT_EQ(DumpRom(rom), std::string(expected.begin(), expected.end())) << name;
    }
}

// Each case lists exactly the device ids that must accept the image.
TEST(RomImageParser, KitRomsFitTheirDevices) {
    struct Case {
        const char* rom;
        std::set<int32_t> devices;
    };
    const Case cases[] = {
        {"rom_colour", {4}}, {"rom_sony", {40}}, {"rom_pilot", {1}}, {"rom_handera", {30}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> image = Rom(c.rom);
        RomImageParser rom(image.data(), uint32_t(image.size()));
        ASSERT_TRUE(rom.Parse()) << c.rom;
        std::set<int32_t> accepted;
        // The whole DeviceTable is scanned, so an extra device that also accepts the image fails
        // the test just as a missing one does.
        for (const DeviceDescriptor& row : DeviceTable()) {
            if (EmDevice(row.id).SupportsRom(rom)) accepted.insert(row.id);
        }
        EXPECT_EQ(accepted, c.devices) << c.rom;
    }
}

TEST(RomImageParser, ColourRom) {
    std::vector<uint8_t> image = Rom("rom_colour");
    RomImageParser rom(image.data(), uint32_t(image.size()));
    ASSERT_TRUE(rom.Parse());
    // The card base 0x10C08000 minus the header position 0x8000 gives 0x10C00000 as the address of
    // image offset 0.
    EXPECT_EQ(rom.CardHeaderPosition(), 0x8000u);
    EXPECT_EQ(rom.CardBase(), 0x10C08000u);
    EXPECT_TRUE(rom.SupportsEZ());
    EXPECT_FALSE(rom.Supports328() || rom.SupportsVZ() || rom.SupportsSZ());
    EXPECT_EQ(rom.CardName(), "Quarvel colour");
    EXPECT_EQ(rom.GetOsVersion(), 0x030500u);
    EXPECT_TRUE(rom.HasColorBitmap());
    // HasDatabase matches the whole name and is case-sensitive: neither a prefix nor a different
    // case is found.
    EXPECT_TRUE(rom.HasDatabase("Memo Pad"));
    EXPECT_FALSE(rom.HasDatabase("Memo"));
    EXPECT_FALSE(rom.HasDatabase("memo pad"));

    // Roles: two directories (the second named by the first's link), three database headers,
    // six entries that point back at their database and position, three free chunks.
    std::map<int, int> roles;
    // Chunks() is keyed by the data address just past each header, so every key must equal its
    // chunk's localDataAddress.
    for (const auto& [address, chunk] : rom.Chunks()) {
        ++roles[chunk.role];
        EXPECT_EQ(address, chunk.localDataAddress);
        // Entry chunks carry back-links to their database and entry; the entry found there must
        // point at this very map element, which the by-reference loop binding lets &chunk compare.
        if (chunk.role == RomChunk::kEntryData) {
            ASSERT_LT(size_t(chunk.databaseIndex), rom.Databases().size());
            const RomDatabase& db = rom.Databases()[size_t(chunk.databaseIndex)];
            ASSERT_LT(size_t(chunk.entryIndex), db.entries.size());
            EXPECT_EQ(db.entries[size_t(chunk.entryIndex)].chunk, &chunk);
        }
    }
    EXPECT_EQ(roles[RomChunk::kDirectory], 2);
    EXPECT_EQ(roles[RomChunk::kDatabaseHeader], 3);
    EXPECT_EQ(roles[RomChunk::kEntryData], 6);
    EXPECT_EQ(roles[RomChunk::kFree], 3);

    // The format-1 heap holds "Memo Pad" and "AddressDB": six-byte headers, lock 15.
    const RomDatabase& address = rom.Databases()[2];
    // Databases()[2] is the third database listed; its sort-info pointer is asserted non-null
    // before it is dereferenced.
    ASSERT_TRUE(address.sortInfoChunk);
    EXPECT_EQ(address.sortInfoChunk->headerSize, 6);
    EXPECT_EQ(address.sortInfoChunk->lockCount, 15);
    const RomDbEntry& record = address.entries[0];
    EXPECT_TRUE(record.isRecord);
    EXPECT_EQ(record.category, 2);
    EXPECT_TRUE(record.dirty && record.secret && !record.deleted && !record.busy);
    ASSERT_TRUE(record.chunk);
    EXPECT_EQ(record.chunk->sizeAdjustment, 1);  // "Ada" padded to four bytes
    // The first database's entry sits in a heap with eight-byte headers, unlike the six-byte
    // headers checked just above.
    EXPECT_EQ(rom.Databases()[0].entries[0].chunk->headerSize, 8);
    EXPECT_EQ(rom.Databases()[0].creationDate, 0xB5E6A000u);
}

// Ties the image layout to the separately built boot code: both reset vectors hold 0x10C08200,
// which is card base 0x10C08000 plus 0x200, and the code bytes sit at image offset 0x8000 + 0x200
// = 0x8200.
TEST(RomImageParser, KitPlacesTheBootCodeAtItsLinkAddress) {
    std::vector<uint8_t> image = Rom("rom_colour");
    std::vector<uint8_t> code = ReadTestFile(RomPath("rom_colour_code.bin"));
    ASSERT_GE(code.size(), 4u);
    EXPECT_EQ(Read32(image, 4), 0x10C08200u);           // the small ROM's reset vector
    EXPECT_EQ(Read32(image, 0x8000 + 4), 0x10C08200u);  // the big ROM's
    ASSERT_GE(image.size(), 0x8200 + code.size());
    EXPECT_TRUE(std::equal(code.begin(), code.end(), image.begin() + 0x8200));
    EXPECT_EQ(Read32(image, 0x8200), 0x46FC2700u);  // move.w #0x2700,%sr
}

TEST(RomImageParser, SonyRomWithFormatsTwoAndThree) {
    std::vector<uint8_t> image = Rom("rom_sony");
    RomImageParser rom(image.data(), uint32_t(image.size()));
    ASSERT_TRUE(rom.Parse());
    // Only a big ROM: its first card header is its own.
    EXPECT_EQ(rom.CardHeaderPosition(), 0u);
    EXPECT_EQ(rom.CardVersion(), 5);
    // FourCC compares these ids as the big-endian words the parser returns.
    EXPECT_EQ(rom.CompanyId(), FourCC("sony"));
    EXPECT_EQ(rom.HalId(), FourCC("ysmt"));
    EXPECT_EQ(rom.StoreVersion(), 2);
    // The second 'feat' resource redefines 'psys' 1 and keeps 5.
    EXPECT_EQ(rom.Features().at(FourCC("psys")).at(1), 0x04103000u);
    EXPECT_EQ(rom.Features().at(FourCC("psys")).at(5), 0xAAu);
    EXPECT_EQ(rom.GetOsVersion(), 0x040100u);
    // 'Tbsb' 19001 of "System" (not 19000 of "Boot", which is 8 bits deep) is the family.
    ASSERT_TRUE(rom.ColorBitmapChunk());
    // The chunk is identified by pointer identity with the second entry of the second database.
    EXPECT_EQ(rom.ColorBitmapChunk(), rom.Databases()[1].entries[1].chunk);
    // Finding the chunk does not by itself make HasColorBitmap true.
    EXPECT_FALSE(rom.HasColorBitmap());
    int directories = 0;
    // The bool adds 0 or 1 per chunk; this image's directory chain has three directories.
    for (const auto& [address, chunk] : rom.Chunks()) directories += chunk.role == RomChunk::kDirectory;
    EXPECT_EQ(directories, 3);
}

TEST(RomImageParser, SmallRomHops) {
    struct Case {
        const char* rom;
        uint32_t header;
        uint32_t os;
    };
    // Version 1 cards always keep the big ROM at 0x3000; the HandEra 330C at 0x10000.
    for (const Case& c : {Case{"rom_pilot", 0x3000, 0x010000}, Case{"rom_handera", 0x10000, 0}}) {
        std::vector<uint8_t> image = Rom(c.rom);
        RomImageParser rom(image.data(), uint32_t(image.size()));
        ASSERT_TRUE(rom.Parse()) << c.rom;
        EXPECT_EQ(rom.CardHeaderPosition(), c.header) << c.rom;
        EXPECT_EQ(rom.GetOsVersion(), c.os) << c.rom;
        EXPECT_EQ(rom.Databases().size(), 1u) << c.rom;
    }
}

// Parse still succeeds; only the database of the later heap and two chunks remain in the results.
TEST(RomImageParser, HeapWithWrongSizeDropsTheChunksGatheredSoFar) {
    std::vector<uint8_t> image = Rom("rom_lostheap");
    RomImageParser rom(image.data(), uint32_t(image.size()));
    ASSERT_TRUE(rom.Parse());
    ASSERT_EQ(rom.Databases().size(), 1u);
    EXPECT_EQ(rom.Databases()[0].name, "In heap 2");
    EXPECT_EQ(rom.Chunks().size(), 2u);  // the directory and the one database header
}

// A directory chain that comes back on itself still parses, and lists A and B once each, in chain
// order.
TEST(RomImageParser, DirectoryLoopListsEachDatabaseOnce) {
    std::vector<uint8_t> image = Rom("rom_loop");
    RomImageParser rom(image.data(), uint32_t(image.size()));
    ASSERT_TRUE(rom.Parse());
    ASSERT_EQ(rom.Databases().size(), 2u);
    EXPECT_EQ(rom.Databases()[0].name, "A");
    EXPECT_EQ(rom.Databases()[1].name, "B");
}

// Each case starts from a fresh copy of the good colour image and either replaces one big-endian
// word or cuts the image short; every result must make Parse return false.
TEST(RomImageParser, RefusedImages) {
    const std::vector<uint8_t> good = Rom("rom_colour");
    struct Case {
        const char* what;
        uint32_t at;        // image offset of a 32-bit word to replace
        uint32_t value;
        size_t size = 0;    // when not 0, the image is cut to this size instead
    };
    // Heap-list values: 0x10C07FFE is two bytes below the card base 0x10C08000, and 0x10D00000
    // lies beyond the image's mapped range.
    const Case cases[] = {
        {"no card signature", 8, 0xFEEDBEEE},
        {"initial stack 0", 0, 0},
        {"initial stack above 1 MiB", 0, 0x100000},
        {"card version 0", 12, 0x00000020},
        {"card version 256", 12, 0x01000020},
        {"flags bit 0", 12, 0x00030021},
        {"big ROM signature", 0x8000 + 8, 0},
        {"storage signature", 0x8100, 0xFEEDFACF},
        {"card base 0", 0x8000 + 88, 0x8200},       // hops on to a header past the end
        {"hop of 0", 88, 0x10C01200},               // with a stated offset of 1 MiB below
        {"heap list before the card", 0x8000 + 304, 0x10C07FFE},
        {"heap list past the end", 0x8000 + 304, 0x10D00000},
        {"shorter than a card header", 0, 0, 255},
        {"big ROM cut", 0, 0, 0x8000 + 300},
        {"big ROM cut after its storage header", 0, 0, 0x8000 + 512},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = good;
        // A non-zero size means a cut only; `at` and `value` are then left at 0 and not written.
        if (c.size) {
            image.resize(c.size);
        } else {
            Write32(image, c.at, c.value);
        }
        // The extra write is keyed on the case's text, so renaming "hop of 0" silently drops it.
        if (std::string(c.what) == "hop of 0") Write32(image, 104, 0x00100000);
        RomImageParser rom(image.data(), uint32_t(image.size()));
        EXPECT_FALSE(rom.Parse()) << c.what;
    }
}

// Byte layouts traced through the expectations. Format 2-4: 0x85 gives the free bit 0x80 and
// adjustment 5, then 00 01 20 gives size 0x120, 0xA3 gives lock 0xA and owner 3, and 12 34 56 is
// the handle offset. Format 1: 01 20 is the size, 0x9C gives lock 9 and owner 0xC, 0x83 gives free
// plus adjustment 3, and BE EF is the handle offset.
TEST(RomImageParser, DecodeChunkHeaderFormats) {
    const uint8_t bytes[] = {
        0x80 | 0x05, 0x00, 0x01, 0x20, 0xA3, 0x12, 0x34, 0x56,  // formats 2-4
        0x01, 0x20, 0x9C, 0x83, 0xBE, 0xEF, 0x00, 0x00,         // format 1 (6 bytes)
        0x0F, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,         // size 0 ends a heap
    };
    RomImageParser rom(bytes, sizeof bytes);
    RomChunk chunk;
    // Arguments are header position, the address of that header, the heap format, and the chunk to
    // fill; the data address is the header address plus the header size, 0x1000 + 8.
    rom.DecodeChunkHeader(0, 0x1000, 4, chunk);
    EXPECT_EQ(chunk.size, 0x120u);
    EXPECT_TRUE(chunk.free);
    EXPECT_EQ(chunk.sizeAdjustment, 5);
    EXPECT_EQ(chunk.lockCount, 0xA);
    EXPECT_EQ(chunk.owner, 3);
    EXPECT_EQ(chunk.handleOffset, 0x123456u);
    EXPECT_EQ(chunk.headerSize, 8);
    EXPECT_EQ(chunk.localDataAddress, 0x1008u);
    EXPECT_EQ(chunk.role, RomChunk::kFree);

    rom.DecodeChunkHeader(8, 0x2000, 1, chunk);
    EXPECT_EQ(chunk.size, 0x120u);
    EXPECT_EQ(chunk.lockCount, 9);
    EXPECT_EQ(chunk.owner, 0xC);
    EXPECT_TRUE(chunk.free);
    EXPECT_EQ(chunk.sizeAdjustment, 3);
    EXPECT_EQ(chunk.handleOffset, 0xBEEFu);
    EXPECT_EQ(chunk.headerSize, 6);
    EXPECT_EQ(chunk.localDataAddress, 0x2006u);
    EXPECT_EQ(chunk.headerPosition, 8u);

    // The same chunk object is reused, so a size of 0 must reset the other fields to zero rather
    // than decode the 0xFF bytes after it or keep the previous call's values.
    rom.DecodeChunkHeader(16, 0x3000, 2, chunk);
    EXPECT_EQ(chunk.size, 0u);
    EXPECT_FALSE(chunk.free);
    EXPECT_EQ(chunk.lockCount, 0);
    EXPECT_EQ(chunk.handleOffset, 0u);
}

}  // namespace
