// Savestate buffers word by word, for tests that damage, trim or compare them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Word `index` of the chunk `id` of a savestate buffer (0 is the version word).
inline uint32_t* ChunkWord(std::vector<uint8_t>& state, uint32_t id, uint32_t index) {
    auto* words = reinterpret_cast<uint32_t*>(state.data());
    uint32_t offset = 1 + 2 * words[0];
    for (uint32_t i = 0; i < words[0]; ++i) {
        if (words[1 + 2 * i] == id) return &words[offset + index];
        offset += words[2 + 2 * i];
    }
    return nullptr;
}

// "" when equal, else where two savestates of one layout first differ.
inline std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return "sizes differ";
    const auto* x = reinterpret_cast<const uint32_t*>(a.data());
    const auto* y = reinterpret_cast<const uint32_t*>(b.data());
    uint32_t offset = 1 + 2 * x[0];
    for (uint32_t i = 0; i < x[0]; ++i) {
        for (uint32_t w = 0; w < x[2 + 2 * i]; ++w) {
            if (x[offset + w] != y[offset + w]) {
                char text[80];
                std::snprintf(text, sizeof text, "chunk 0x%x word %u: 0x%x vs 0x%x", x[1 + 2 * i], w,
                              x[offset + w], y[offset + w]);
                return text;
            }
        }
        offset += x[2 + 2 * i];
    }
    return a == b ? "" : "table differs";
}

// The same state without the chunk `id`.
inline std::vector<uint8_t> WithoutChunk(const std::vector<uint8_t>& state, uint32_t id) {
    const auto* words = reinterpret_cast<const uint32_t*>(state.data());
    std::vector<uint32_t> toc, bodies;
    uint32_t offset = 1 + 2 * words[0];
    for (uint32_t i = 0; i < words[0]; ++i) {
        uint32_t size = words[2 + 2 * i];
        if (words[1 + 2 * i] != id) {
            toc.push_back(words[1 + 2 * i]);
            toc.push_back(size);
            bodies.insert(bodies.end(), words + offset, words + offset + size);
        }
        offset += size;
    }
    std::vector<uint32_t> out{uint32_t(toc.size() / 2)};
    out.insert(out.end(), toc.begin(), toc.end());
    out.insert(out.end(), bodies.begin(), bodies.end());
    std::vector<uint8_t> bytes(out.size() * 4);
    std::memcpy(bytes.data(), out.data(), bytes.size());
    return bytes;
}
