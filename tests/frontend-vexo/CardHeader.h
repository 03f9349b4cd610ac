// Synthetic NOR images: a Palm OS card header with the fields start-up reads, at any offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soc/RomInfo.h"

struct CardHeader {
    size_t offset = 0;
    std::string name = "Test card";
    std::string manufacturer = "Quarvel";
    std::string version = "5.4.9";
    uint32_t company = kCompanyPalm;
    uint32_t hal = kHalOstrel;
};

inline void PutWord(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// An image of `size` bytes (filled with 0x5A) with the header written where it fits; a text of
// 32 characters or more fills its field without a NUL.
inline std::vector<uint8_t> RomImage(size_t size, const CardHeader& header) {
    std::vector<uint8_t> image(size, 0x5A);
    auto put = [&](size_t at, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size() && header.offset + at + i < size; ++i) {
            image[header.offset + at + i] = bytes[i];
        }
    };
    auto text = [](const std::string& s) {
        std::vector<uint8_t> field(32, 0);
        for (size_t i = 0; i < s.size() && i < 32; ++i) field[i] = static_cast<uint8_t>(s[i]);
        return field;
    };
    auto word = [](uint32_t value) {
        return std::vector<uint8_t>{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                    uint8_t(value >> 24)};
    };
    put(8, word(kCardHeaderSignature));
    put(16, text(header.name));
    put(48, text(header.manufacturer));
    put(128, word(header.company));
    put(132, word(header.hal));
    put(140, text(header.version));
    return image;
}
