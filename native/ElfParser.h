// Reads the section table of a 32-bit ELF file held in memory. Every field is read through a
// bounds check, offsets and sizes are summed in 64 bits, and a malformed file throws
// EInvalidElf with one line saying why; nothing here trusts the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class ElfParser {
public:
    struct EInvalidElf {
        std::string message;
    };

    static constexpr uint16_t kMachine68k = 4;
    static constexpr uint32_t kSectionStringTable = 3;  // SHT_STRTAB
    static constexpr uint32_t kSectionNoBits = 8;       // SHT_NOBITS: occupies no file bytes

    struct Section {
        uint32_t nameOffset = 0;
        uint32_t type = 0;
        uint32_t address = 0;
        uint32_t offset = 0;
        uint32_t size = 0;
        std::string name;
    };

    explicit ElfParser(std::span<const uint8_t> file) : fFile(file) {}

    // Checks the header and reads every section with its name; throws EInvalidElf.
    void Parse();

    uint16_t Machine() const { return fMachine; }
    const std::vector<Section>& Sections() const { return fSections; }
    // The section called exactly `name`, or null.
    const Section* FindSection(const std::string& name) const;
    // The file bytes of a section that has them (not SHT_NOBITS); Parse checked the range.
    std::span<const uint8_t> SectionBytes(const Section& section) const;

private:
    uint8_t Read8(uint64_t offset) const;
    uint16_t Read16(uint64_t offset) const;
    uint32_t Read32(uint64_t offset) const;
    void ReadSections(uint32_t tableOffset, uint16_t entrySize, uint16_t count);
    void ResolveNames(uint16_t stringTableIndex);

    std::span<const uint8_t> fFile;
    bool fBigEndian = true;
    uint16_t fMachine = 0;
    std::vector<Section> fSections;
};
