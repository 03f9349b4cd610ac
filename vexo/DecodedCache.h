// The decoded-instruction cache: virtually indexed and tagged 32-byte code lines whose halfword
// slots remember the handler the decoder chose, so that code that runs again is neither
// translated nor decoded. A line holds the decodes of one state, ARM or Thumb. It is a decode cache, not a model of the XScale instruction cache.
#pragma once

#include <cstdint>

#include "vexo/Handlers.h"

class ArmBus;

inline constexpr uint32_t kDecodedLines = 131072;
// Bit 2 of a line's address: a bit that the run loop's hit test clears in every fetch address,
// while it keeps the bits that make an address misaligned for its state (bits 0 and 1 of an ARM
// address, bit 0 of a Thumb one), so that a misaligned address never matches any line.
inline constexpr uint32_t kDecodedThumbTag = 4;

// 256 bytes, so that a line's place is a shift of its index. The generation and the address
// open the line, so that the fetch compares both (and the alignment) as one 64-bit word.
struct ArmDecodedLine {
    uint32_t generation;             // valid while it equals the cache's
    uint32_t address;                // of the line, | kDecodedThumbTag for Thumb decodes
    uint8_t code[32];                // the guest code as last filled
    ArmInstrHandler handlers[16];    // per halfword (ARM: the even ones); null until decoded
    uint32_t thumbWords[16];         // the word a Thumb handler receives
    uint8_t unused[24];
};
static_assert(sizeof(ArmDecodedLine) == 256);

struct ArmDecodedCache {
    void* translator;          // the CPU's ArmMmuState or ArmMpuState
    ArmBus* bus;
    uint32_t generation;       // starts at 1
    // Set by a fetch that walked the TLB or reached a device: the run loop then revalidates the
    // CPU's data pages before the instruction runs.
    uint32_t dataPagesStale;
    uint32_t* stale;           // the CPU's decodeStale, set by every invalidation
    ArmDecodedLine lines[kDecodedLines];
};

inline uint32_t icacheLineIndex(uint32_t address) { return (address >> 5) & (kDecodedLines - 1); }

// A new generation; when the 32-bit count wraps, every line is marked stale.
inline void icacheInvalidateAll(ArmDecodedCache* cache) {
    *cache->stale = 1;
    if (cache->generation == 0xFFFFFFFF) {
        cache->generation = 1;
        for (ArmDecodedLine& line : cache->lines) line.generation = 0;
    } else {
        ++cache->generation;
    }
}

inline void icacheInvalidateLine(ArmDecodedCache* cache, uint32_t address) {
    *cache->stale = 1;
    ArmDecodedLine& line = cache->lines[icacheLineIndex(address)];
    if (line.generation == cache->generation && (line.address & ~31u) == (address & ~31u)) {
        line.generation = cache->generation - 1;
    }
}

// The fetchers of the four instances: the word (for Thumb, what the handler receives) and its
// handler, or false with the status: 3 misaligned, 13 no bus region, 1 refused by the protection
// unit, else the MMU's fault status. Only cacheable memory is kept.
bool cpuPrvFetchArmMmu(ArmDecodedCache* cache, uint32_t va, uint8_t* status, uint32_t* word, ArmInstrHandler* handler);
bool cpuPrvFetchArmMpu(ArmDecodedCache* cache, uint32_t va, uint8_t* status, uint32_t* word, ArmInstrHandler* handler);
bool cpuPrvFetchThumbMmu(ArmDecodedCache* cache, uint32_t va, uint8_t* status, uint32_t* word, ArmInstrHandler* handler);
bool cpuPrvFetchThumbMpu(ArmDecodedCache* cache, uint32_t va, uint8_t* status, uint32_t* word, ArmInstrHandler* handler);
