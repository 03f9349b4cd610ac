/*
 * Keeps a list of host buffers sorted by emulated address and serves guest accesses to them
 * through gBank. MapHostBlock puts a buffer in the first gap from kWindowStart that is large
 * enough and aligned like the host pointer, inserts it in order and points the one-entry cache at
 * it; UnmapHostBlock and Clear drop entries and empty the cache. Each access finds its block by
 * address, cached block first, checks that the whole access lies inside it and reads or writes
 * big-endian bytes. Outside any block reads give all ones and writes are dropped; word and long
 * accesses at odd addresses raise an address error.
 */
#include "emulator/hardware/EmBankMapped.h"

#include "common/Diagnostics.h"
#include "emulator/hardware/EmCPU68K.h"

namespace EmBankMapped {
namespace {

constexpr int kAddressError = 3;
// Marks the cache as empty; SIZE_MAX is never a valid index.
constexpr size_t kNoBlock = SIZE_MAX;

std::vector<Block> gBlocks;
// An index, not a pointer, because insert and erase move the elements; every change to gBlocks
// either sets or empties it.
size_t gCachedBlock = kNoBlock;

void RaiseAddressError() {
    EmAssert(gCPU68K);
    gCPU68K->EnterException(kAddressError);
}

bool Holds(const Block& block, emuptr address) {
    // Subtracting before comparing keeps a block that ends at the top of the address space from
    // overflowing address + size.
    return address >= block.address && address - block.address < block.size;
}

bool HoldsHost(const Block& block, const void* host) {
    auto p = reinterpret_cast<uintptr_t>(host);
    auto start = reinterpret_cast<uintptr_t>(block.host);
    return p >= start && p - start < block.size;
}

// The block `holds` accepts, the last one found first: accesses come in runs on one block.
template <class Predicate>
const Block* FindCachedBlock(Predicate holds) {
    if (gCachedBlock != kNoBlock && holds(gBlocks[gCachedBlock])) return &gBlocks[gCachedBlock];
    for (size_t i = 0; i < gBlocks.size(); ++i) {
        if (holds(gBlocks[i])) {
            gCachedBlock = i;
            return &gBlocks[i];
        }
    }
    return nullptr;
}

const Block* FindHostBlock(const void* host) {
    return FindCachedBlock([host](const Block& block) { return HoldsHost(block, host); });
}

// The first address at or above `address` whose two lowest bits match the host pointer's.
emuptr AlignLike(emuptr address, const void* host) {
    auto bits = uint32_t(reinterpret_cast<uintptr_t>(host) & 3);
    // Unsigned wraparound makes (bits - address) & 3 the forward distance, 0 to 3, to the next
    // matching address; e.g. bits 2 and address 0x1001 give 1, so 0x1002.
    return address + ((bits - address) & 3);
}

// Host byte of an access of `size` bytes that lies whole inside a block, or null.
uint8_t* Span(emuptr address, uint32_t size) {
    const Block* block = FindBlock(address);
    // Compares the bytes left between address and the block end with size, so an access straddling
    // the end finds nothing; e.g. a long read 2 bytes before the end has 2 < 4 and gets null.
    if (!block || block->size - (address - block->address) < size) return nullptr;
    return block->host + (address - block->address);
}

uint32_t ReadLong(emuptr address) {
    if (address & 1) [[unlikely]] RaiseAddressError();
    const uint8_t* p = Span(address, 4);
    // Bytes are assembled most-significant first because the buffers hold values as the big-endian
    // guest sees them.
    return p ? uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3] : 0xFFFFFFFF;
}

uint32_t ReadWord(emuptr address) {
    if (address & 1) [[unlikely]] RaiseAddressError();
    const uint8_t* p = Span(address, 2);
    return p ? uint32_t(p[0] << 8 | p[1]) : 0xFFFFFFFF;
}

uint32_t ReadByte(emuptr address) {
    const uint8_t* p = Span(address, 1);
    return p ? *p : 0xFFFFFFFF;
}

void WriteLong(emuptr address, uint32_t value) {
    if (address & 1) [[unlikely]] RaiseAddressError();
    // Writes outside any block, or running past its end, are silently dropped.
    if (uint8_t* p = Span(address, 4)) {
        p[0] = uint8_t(value >> 24);
        p[1] = uint8_t(value >> 16);
        p[2] = uint8_t(value >> 8);
        p[3] = uint8_t(value);
    }
}

void WriteWord(emuptr address, uint32_t value) {
    if (address & 1) [[unlikely]] RaiseAddressError();
    if (uint8_t* p = Span(address, 2)) {
        p[0] = uint8_t(value >> 8);
        p[1] = uint8_t(value);
    }
}

void WriteByte(emuptr address, uint32_t value) {
    if (uint8_t* p = Span(address, 1)) *p = uint8_t(value);
}

// A one-byte lookup: the returned pointer is valid only up to the end of its block.
uint8_t* HostAddress(emuptr address) { return Span(address, 1); }

}  // namespace

EmMemoryBank gBank = {ReadLong, ReadWord, ReadByte, WriteLong, WriteWord, WriteByte, HostAddress, nullptr};

std::optional<Block> MapHostBlock(void* host, uint32_t size) {
    if (!host) return std::nullopt;
    Block block{static_cast<uint8_t*>(host), AlignLike(kWindowStart, host), size};
    size_t index = 0;
    for (; index < gBlocks.size(); ++index) {
        const Block& next = gBlocks[index];
        // Stops at the first block starting at or after the candidate's end, which is computed in
        // 64 bits so it cannot wrap; otherwise the candidate moves past that block and is
        // realigned.
        if (uint64_t(next.address) >= uint64_t(block.address) + size) break;
        block.address = AlignLike(next.address + next.size, host);
    }
    // Inserting at the stopping index keeps gBlocks sorted by address, which the gap search relies
    // on.
    gBlocks.insert(gBlocks.begin() + ptrdiff_t(index), block);
    // Insertion shifted the later blocks' indexes, so the old cached index could name the wrong
    // block.
    gCachedBlock = index;
    return block;
}

void UnmapHostBlock(const void* host) {
    for (size_t i = 0; i < gBlocks.size(); ++i) {
        if (HoldsHost(gBlocks[i], host)) {
            gBlocks.erase(gBlocks.begin() + ptrdiff_t(i));
            // Erasing shifts the indexes of later blocks, so the cached index cannot be kept.
            gCachedBlock = kNoBlock;
            return;
        }
    }
}

emuptr EmulatedAddressOf(const void* host) {
    const Block* block = FindHostBlock(host);
    if (!block) EmAssert(false);
    // The pointer's offset into the host buffer, added to the block's emulated start.
    return block->address + emuptr(static_cast<const uint8_t*>(host) - block->host);
}

const Block* FindBlock(emuptr address) {
    return FindCachedBlock([address](const Block& block) { return Holds(block, address); });
}

void Clear() {
    gBlocks.clear();
    gCachedBlock = kNoBlock;
}

const std::vector<Block>& Blocks() { return gBlocks; }

}  // namespace EmBankMapped
