// Reading the LCD frame fixtures that the converters in this folder write: little-endian 32-bit
// words, and byte blocks padded to a multiple of 4. A read past the end answers 0 (and no bytes),
// so a short file fails the comparison that follows rather than the reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class FrameFixture {
public:
    explicit FrameFixture(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in) << path;
        fBytes.assign(std::istreambuf_iterator<char>(in), {});
    }

    uint32_t Word() {
        uint32_t value = 0;
        if (fAt + 4 <= fBytes.size()) std::memcpy(&value, fBytes.data() + fAt, 4);  // little-endian host
        fAt += 4;
        return value;
    }

    // A length word, then that many bytes, padded to 4.
    std::vector<uint8_t> Block() {
        const uint32_t length = Word();
        std::vector<uint8_t> block;
        if (fAt + length <= fBytes.size()) block.assign(fBytes.begin() + long(fAt), fBytes.begin() + long(fAt + length));
        fAt += (size_t(length) + 3) & ~size_t(3);
        return block;
    }

    std::vector<uint32_t> Words(size_t count) {
        std::vector<uint32_t> words;
        for (size_t i = 0; i < count; ++i) words.push_back(Word());
        return words;
    }

private:
    std::vector<uint8_t> fBytes;
    size_t fAt = 0;
};
