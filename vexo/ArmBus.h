// The physical bus as the ARM core sees it. The core knows nothing of the SoC behind it: the
// SoC's memory bus (soc/MemBus.h) implements this interface.
#pragma once

#include <cstdint>

class ArmBus {
public:
    // Reads or writes `size` bytes (1, 2, 4 or 8 from loads and stores; 16, 32 or 64 from block
    // copies) in host byte order; false when no region covers the whole access or it refuses.
    virtual bool Access(uint32_t address, uint32_t size, bool write, void* buffer) = 0;
    // Instruction fetch of 2, 4 or 32 bytes: like a read, but from the ROM's patched shadow.
    virtual bool Fetch(uint32_t address, uint32_t size, void* buffer) = 0;

    bool Read32(uint32_t address, uint32_t* value) { return Access(address, 4, false, value); }

    // Memory whose reads have no side effects and that the core may read in place (the main
    // RAM); empty when the bus offers none.
    const uint8_t* directRead = nullptr;
    uint32_t directReadBase = 0;
    uint32_t directReadSize = 0;
    // The same memory for writes, which the bus tracks inside its display watch: a write of
    // 2^i bytes at offset o from directReadBase must go through Access when
    // directWriteWatchLower[i] <= o < *directWriteWatchEnd, and may be made in place otherwise.
    // Null when the bus offers none.
    uint8_t* directWrite = nullptr;
    const uint32_t* directWriteWatchLower = nullptr;
    const uint32_t* directWriteWatchEnd = nullptr;
    // The ROM's data for reads in place (writes to it always fail); empty when the bus has none.
    const uint8_t* directRom = nullptr;
    uint32_t directRomBase = 0;
    uint32_t directRomSize = 0;
    // What instruction fetches from the same ROM range read (its patched shadow), for fetches in
    // place; null when fetches of the ROM must go through Fetch.
    const uint8_t* directFetchRom = nullptr;

    // True when a read of `size` bytes at `offset` from directReadBase may come from directRead.
    bool ReadsInPlace(uint32_t offset, uint32_t size) const {
        return offset < directReadSize && directReadSize - offset >= size;
    }
    // True when a write of `size` (1, 2, 4 or 8) bytes at `offset` from directReadBase may go
    // to directWrite in place.
    bool WritesInPlace(uint32_t offset, uint32_t size) const {
        return directWrite && offset < directReadSize && directReadSize - offset >= size &&
               (offset < directWriteWatchLower[size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3] ||
                offset >= *directWriteWatchEnd);
    }
    // True when `count` word writes at offset, offset + 4, ... may all go to directWrite in
    // place: the words lie in the memory and wholly below or wholly above the watch.
    bool WordsInPlace(uint32_t offset, uint32_t count) const {
        uint32_t last = offset + 4 * (count - 1);
        return directWrite && count && offset < directReadSize && directReadSize - offset >= 4 * count &&
               (last < directWriteWatchLower[2] || offset >= *directWriteWatchEnd);
    }

protected:
    ~ArmBus() = default;
};
