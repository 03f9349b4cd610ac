// A flat RAM bus for core tests: `size` bytes from address 0, every access counted. Writes from
// `readOnlyFrom` on are refused, as the ROM refuses them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vexo/ArmBus.h"

class FlatBus final : public ArmBus {
public:
    explicit FlatBus(uint32_t size, uint32_t readOnlyFrom = 0xFFFFFFFF)
        : memory(size), readOnlyFrom(readOnlyFrom) {}

    bool Access(uint32_t address, uint32_t size, bool write, void* buffer) override {
        ++accesses;
        ++(write ? writes : reads);
        if (uint64_t(address) + size > memory.size()) return false;
        if (write && uint64_t(address) + size > readOnlyFrom) return false;
        if (write) std::memcpy(&memory[address], buffer, size);
        else std::memcpy(buffer, &memory[address], size);
        return true;
    }
    bool Fetch(uint32_t address, uint32_t size, void* buffer) override {
        return Access(address, size, false, buffer);
    }
    // Opens the memory up to `size` for in-place access, with the display watch of the SoC bus:
    // the lowest tracked offset per write width of 1, 2, 4 and 8 bytes, and the end.
    void OpenInPlace(uint32_t size, const uint32_t* watchLower, const uint32_t* watchEnd) {
        directRead = memory.data();
        directReadSize = size;
        directWrite = memory.data();
        directWriteWatchLower = watchLower;
        directWriteWatchEnd = watchEnd;
    }
    void Put32(uint32_t address, uint32_t value) { std::memcpy(&memory[address], &value, 4); }
    uint32_t Get32(uint32_t address) const {
        uint32_t value;
        std::memcpy(&value, &memory[address], 4);
        return value;
    }

    std::vector<uint8_t> memory;
    uint32_t readOnlyFrom;
    unsigned accesses = 0, reads = 0, writes = 0;
};
