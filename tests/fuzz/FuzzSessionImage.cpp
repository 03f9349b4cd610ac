// The session-image reader on arbitrary bytes: header checks, inflate, the section table.
#include <cstdint>
#include <span>

#include "frontend/SessionImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SessionImage image;
    if (!ReadSessionImage({data, size}, image)) return 0;
    // Every section is read once, so that a view past its buffer is caught.
    volatile uint8_t sum = 0;
    for (std::span<const uint8_t> section : {image.reserved, image.rom, image.memory, image.savestate}) {
        for (uint8_t byte : section) sum = sum + byte;
    }
    return 0;
}
