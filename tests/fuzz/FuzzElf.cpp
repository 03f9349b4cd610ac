// The debugger's ELF reader on arbitrary bytes: the header and section table, each section's
// name and the bytes of every section that has them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "native/ElfParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> file(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(file.get(), data, size);
    ElfParser parser({file.get(), size});
    try {
        parser.Parse();
    } catch (const ElfParser::EInvalidElf&) {
        return 0;
    }
    volatile uint8_t sum = 0;
    for (const ElfParser::Section& section : parser.Sections()) {
        if (section.type == ElfParser::kSectionNoBits) continue;
        for (uint8_t byte : parser.SectionBytes(section)) sum = sum + byte;
    }
    if (const ElfParser::Section* text = parser.FindSection(".text")) sum = sum + uint8_t(text->size);
    return 0;
}
