// The ELF section reader on small files built here: a header, a section table of .shstrtab,
// .text and .bss, and one change per case.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "native/ElfParser.h"

namespace {

// A 32-bit big-endian 68000 ELF file: header (52 bytes), .shstrtab, .text (8 bytes), then the
// section table of four entries (null, .shstrtab, .text, .bss).
class ElfBuilder {
public:
    // File offsets: the 22-byte string table sits right after the 52-byte header, .text starts at
    // 80 and its 8 bytes end at 88, where the table of 40-byte entries begins, so the whole file
    // is 88 + 4 * 40 = 248 bytes.
    static constexpr uint32_t kStrings = 52, kText = 80, kTable = 88, kEntry = 40;
    static constexpr uint32_t kTextSize = 8;

    // Fields go at their ELF32 header offsets: version word at 20, section table offset at 32,
    // entry size at 46, entry count at 48 and the .shstrtab index at 50; unset fields stay zero,
    // and entry 0 stays all zero as the null section.
    ElfBuilder() : bytes(kTable + 4 * kEntry, 0) {
        Put32(0, 0x7F454C46);
        bytes[4] = 1;  // 32-bit
        bytes[5] = 2;  // big-endian
        bytes[6] = 1;
        Put16(18, 4);  // 68000
        Put32(20, 1);
        Put32(32, kTable);
        Put16(46, kEntry);
        Put16(48, 4);
        Put16(50, 1);
        // The length is given because the text holds zero bytes that would otherwise end it; the
        // names start at offsets 1, 11 and 17, which the Section calls below use.
        const std::string names = std::string("\0.shstrtab\0.text\0.bss\0", 22);
        std::copy(names.begin(), names.end(), bytes.begin() + kStrings);
        Section(1, 1, 3, 0, kStrings, 22);
        Section(2, 11, 1, 0x100, kText, kTextSize);
        // Its offset and size run far past the 248-byte file, so the parse passes only if type 8
        // sections are kept out of the bounds check.
        Section(3, 17, 8, 0x108, kTable, 0x100000);  // a large .bss: no file bytes
        for (uint32_t i = 0; i < kTextSize; ++i) bytes[kText + i] = uint8_t(0x40 + i);
    }

    // Writes name offset, type, address, file offset and size into the 40-byte entry at index,
    // leaving the flags word at 8 untouched; cases call it again to overwrite an entry the
    // constructor wrote.
    void Section(uint32_t index, uint32_t name, uint32_t type, uint32_t address, uint32_t offset, uint32_t size) {
        const uint32_t at = kTable + index * kEntry;
        Put32(at, name);
        Put32(at + 4, type);
        Put32(at + 12, address);
        Put32(at + 16, offset);
        Put32(at + 20, size);
    }
    // High byte first, matching byte 5 set to big-endian; nothing checks bounds, so at + 1 must
    // lie inside bytes.
    void Put16(size_t at, uint16_t value) {
        bytes[at] = uint8_t(value >> 8);
        bytes[at + 1] = uint8_t(value);
    }
    void Put32(size_t at, uint32_t value) {
        Put16(at, uint16_t(value >> 16));
        Put16(at + 2, uint16_t(value));
    }

    std::vector<uint8_t> bytes;
};

// The message of the parse, or "" when it succeeds.
std::string ParseError(const std::vector<uint8_t>& bytes) {
    // Only EInvalidElf is caught, so any other exception escapes and fails the calling test.
    try {
        ElfParser(bytes).Parse();
        return "";
    } catch (const ElfParser::EInvalidElf& error) {
        return error.message;
    }
}

TEST(ElfParserTest, ReadsTheSections) {
    ElfBuilder elf;
    ElfParser parser(elf.bytes);
    ASSERT_NO_THROW(parser.Parse());
    EXPECT_EQ(parser.Machine(), 4);
    // Four, because the all-zero entry 0 is counted too.
    ASSERT_EQ(parser.Sections().size(), 4u);
    const ElfParser::Section* text = parser.FindSection(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->address, 0x100u);
    const std::span<const uint8_t> bytes = parser.SectionBytes(*text);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()),
              (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}));
    // The .bss size is reported as written although no file bytes back it, and the next line
    // expects an empty span for it.
    EXPECT_EQ(parser.FindSection(".bss")->size, 0x100000u);
    EXPECT_TRUE(parser.SectionBytes(*parser.FindSection(".bss")).empty());
    EXPECT_EQ(parser.FindSection(".data"), nullptr);
}

TEST(ElfParserTest, Refusals) {
    using Change = std::function<void(ElfBuilder&)>;
    const struct {
        const char* what;
        Change change;
        const char* error;  // "" : parses
    } kCases[] = {
        {"bad magic", [](ElfBuilder& e) { e.bytes[1] = 'X'; }, "bad magic"},
        {"64-bit", [](ElfBuilder& e) { e.bytes[4] = 2; }, "not 32bit ELF"},
        {"version byte", [](ElfBuilder& e) { e.bytes[6] = 2; }, "invalid ELF version"},
        // A little-endian file's version word, read big-endian.
        {"little-endian", [](ElfBuilder& e) { e.bytes[5] = 1; e.Put32(20, 0x01000000); }, "invalid ELF version"},
        {"cut in the header", [](ElfBuilder& e) { e.bytes.resize(30); }, "reference beyond bounds"},
        {"cut in the section table", [](ElfBuilder& e) { e.bytes.resize(ElfBuilder::kTable + 100); },
         "failed to parse section: reference beyond bounds"},
        {"table offset past the end", [](ElfBuilder& e) { e.Put32(32, 0xFFFFFFF0); },
         "failed to parse section: reference beyond bounds"},
        {"section past the end",
         [](ElfBuilder& e) { e.Section(2, 11, 1, 0x100, ElfBuilder::kText, uint32_t(e.bytes.size())); },
         "failed to parse section: section exceeds bounds"},
        // Offset + size wraps in 32 bits but not in 64.
        {"size wrapping 32 bits", [](ElfBuilder& e) { e.Section(2, 11, 1, 0x100, ElfBuilder::kText, 0xFFFFFFF0); },
         "failed to parse section: section exceeds bounds"},
        {"section ending at the end of the file",
         [](ElfBuilder& e) {
             // 80 + 168 = 248, exactly the file size: a section may end at the last byte, while
             // any end past 248 fails as in the cases above.
             e.Section(2, 11, 1, 0x100, ElfBuilder::kText, uint32_t(e.bytes.size()) - ElfBuilder::kText);
         },
         ""},
        {"string table index past the sections", [](ElfBuilder& e) { e.Put16(50, 4); }, "unable to identify .shstrtab"},
        {"string table not of type 3", [](ElfBuilder& e) { e.Put16(50, 2); }, "unable to identify .shstrtab"},
        {"name past the end of the file", [](ElfBuilder& e) { e.Put32(ElfBuilder::kTable + 2 * 40, 0x10000); },
         "bad section name"},
        {"name running out of the string table", [](ElfBuilder& e) { e.Section(1, 1, 3, 0, ElfBuilder::kStrings, 20); },
         "unterminated section name"},
        {"no sections at all", [](ElfBuilder& e) { e.Put16(48, 0); }, "unable to identify .shstrtab"},
    };
    // Each case edits a fresh builder so changes never add up; c.what names the case that failed.
    for (const auto& c : kCases) {
        ElfBuilder elf;
        c.change(elf);
        EXPECT_EQ(ParseError(elf.bytes), c.error) << c.what;
    }
}

}  // namespace
