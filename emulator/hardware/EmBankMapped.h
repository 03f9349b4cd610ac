// Host buffers placed into the emulated address space (pages 0x1300 to 0x17FF), so that 68k
// code reaches parameter blocks, strings and trampolines by address while the host keeps its
// own pointer. Values in the host buffers are big-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "emulator/hardware/EmMemory.h"

namespace EmBankMapped {

struct Block {
    uint8_t* host;
    emuptr address;
    uint32_t size;
};

inline constexpr emuptr kWindowStart = kMappedWindowFirstPage << 16;

extern EmMemoryBank gBank;

// Maps `size` bytes at the first free address from the window start whose two lowest bits
// equal the host pointer's, so that the guest's aligned accesses stay aligned. A null host
// pointer maps nothing. The caller keeps the mapped total within the 80 MiB window.
std::optional<Block> MapHostBlock(void* host, uint32_t size);
// Removes the block whose host range holds the pointer; nothing when none does.
void UnmapHostBlock(const void* host);
// The emulated address of a host pointer inside a mapped block; fatal for any other pointer.
emuptr EmulatedAddressOf(const void* host);
// The block holding an emulated address, or null.
const Block* FindBlock(emuptr address);
// Forgets every block (memory initialisation and teardown).
void Clear();

const std::vector<Block>& Blocks();

}  // namespace EmBankMapped
