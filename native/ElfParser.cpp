/*
 * Parses a 32-bit ELF image held in a span. Parse checks the header, reads the section table
 * through ReadSections and then names every section through ResolveNames, which needs the whole
 * table first because the name strings live in one of its sections. Every multi-byte field goes
 * through Read16 or Read32, which are built on the bounds-checked Read8 and take their byte order
 * from fBigEndian. Parse clears fSections first, so calling it again on the same parser starts
 * over.
 */
#include "native/ElfParser.h"

namespace {

constexpr uint32_t kMagic = 0x7F454C46;
constexpr uint8_t kClass32 = 1;
constexpr uint8_t kEncodingBigEndian = 2;

}  // namespace

// Read16 and Read32 are built from this, so any field that lies even partly past the end of the
// file throws instead of reading outside the span.
uint8_t ElfParser::Read8(uint64_t offset) const {
    if (offset >= fFile.size()) throw EInvalidElf{"reference beyond bounds"};
    return fFile[offset];
}

// With bytes 0x12 then 0x34, this gives 0x1234 when fBigEndian is set and 0x3412 otherwise; Read32
// joins two such halves in the same way.
uint16_t ElfParser::Read16(uint64_t offset) const {
    const uint16_t a = Read8(offset), b = Read8(offset + 1);
    return static_cast<uint16_t>(fBigEndian ? a << 8 | b : b << 8 | a);
}

uint32_t ElfParser::Read32(uint64_t offset) const {
    const uint32_t a = Read16(offset), b = Read16(offset + 2);
    return fBigEndian ? a << 16 | b : b << 16 | a;
}

void ElfParser::Parse() {
    // The magic is compared as one big-endian word, so the byte order is fixed here, before the
    // file's own order byte is read.
    fBigEndian = true;
    fSections.clear();
    if (Read32(0) != kMagic) throw EInvalidElf{"bad magic"};
    if (Read8(4) != kClass32) throw EInvalidElf{"not 32bit ELF"};
    // The version word is read before the byte order is known, as big-endian.
    if (Read8(6) != 1 || Read32(20) != 1) throw EInvalidElf{"invalid ELF version"};

    fBigEndian = Read8(5) == kEncodingBigEndian;
    fMachine = Read16(18);
    const uint32_t tableOffset = Read32(32);
    const uint16_t entrySize = Read16(46);
    const uint16_t count = Read16(48);
    const uint16_t stringTableIndex = Read16(50);

    ReadSections(tableOffset, entrySize, count);
    ResolveNames(stringTableIndex);
}

void ElfParser::ReadSections(uint32_t tableOffset, uint16_t entrySize, uint16_t count) {
    try {
        for (uint32_t i = 0; i < count; ++i) {
            // Summed in 64 bits: a table offset near 4 GiB plus up to 65535 entries of up to 65535
            // bytes cannot wrap, and a header past the end makes Read32 throw.
            const uint64_t header = uint64_t{tableOffset} + uint64_t{i} * entrySize;
            Section section;
            section.nameOffset = Read32(header + 0);
            section.type = Read32(header + 4);
            section.address = Read32(header + 12);
            section.offset = Read32(header + 16);
            section.size = Read32(header + 20);
            // A section may end exactly at the end of the file; a .bss holds no file bytes.
            if (section.type != kSectionNoBits && uint64_t{section.offset} + section.size > fFile.size()) {
                throw EInvalidElf{"section exceeds bounds"};
            }
            fSections.push_back(std::move(section));
        }
    } catch (const EInvalidElf& error) {
        throw EInvalidElf{"failed to parse section: " + error.message};
    }
}

void ElfParser::ResolveNames(uint16_t stringTableIndex) {
    if (stringTableIndex >= fSections.size() || fSections[stringTableIndex].type != kSectionStringTable) {
        throw EInvalidElf{"unable to identify .shstrtab"};
    }
    const Section strings = fSections[stringTableIndex];
    for (Section& section : fSections) {
        const uint64_t start = uint64_t{strings.offset} + section.nameOffset;
        if (start >= fFile.size()) throw EInvalidElf{"bad section name"};
        std::string name;
        uint64_t index = section.nameOffset;
        for (;; ++index) {
            // Bounded by the string table's size as well as by the file: a name that runs past the
            // table's end is refused even if a zero follows later in the file.
            if (index >= strings.size) throw EInvalidElf{"unterminated section name"};
            const uint8_t c = Read8(uint64_t{strings.offset} + index);
            if (c == 0) break;
            name.push_back(static_cast<char>(c));
        }
        section.name = std::move(name);
    }
}

const ElfParser::Section* ElfParser::FindSection(const std::string& name) const {
    for (const Section& section : fSections) {
        if (section.name == name) return &section;
    }
    return nullptr;
}

std::span<const uint8_t> ElfParser::SectionBytes(const Section& section) const {
    if (section.type == kSectionNoBits) return {};
    return fFile.subspan(section.offset, section.size);
}
