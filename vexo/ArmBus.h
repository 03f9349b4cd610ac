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
    // RAM); empty when the bus offers none. Writes always go through Access, which tracks them.
    const uint8_t* directRead = nullptr;
    uint32_t directReadBase = 0;
    uint32_t directReadSize = 0;

protected:
    ~ArmBus() = default;
};
