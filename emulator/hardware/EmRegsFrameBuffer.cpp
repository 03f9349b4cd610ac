/*
 * Maps the device's frame-buffer memory region into the address space as host-order 16-bit words,
 * with each byte stored at its offset ^ 1. Initialize must run before any access, because it
 * fetches the region's size, base pointer and dirty-page map. Every write goes through MarkWrite,
 * which widens the system's screen-dirty range and sets one bit per 1 KiB page, eight pages to a
 * map byte. Load replaces the whole region from the savestate and then marks every map byte.
 */
#include "emulator/hardware/EmRegsFrameBuffer.h"

#include <cstring>

#include "common/Diagnostics.h"
#include "common/Savestate.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/MemoryRegion.h"

namespace {

constexpr uint32_t kChunkVersion = 1;

// memcpy reads the two bytes without requiring p to be 2-byte aligned.
uint16_t GetHostWord(const uint8_t* p) {
    uint16_t value;
    std::memcpy(&value, p, 2);
    return value;
}

void PutHostWord(uint8_t* p, uint16_t value) { std::memcpy(p, &value, 2); }

}  // namespace

void EmRegsFrameBuffer::Initialize() {
    fSize = MemoryBlock::RegionSize(MemoryRegion::framebuffer);
    fBuffer = MemoryBlock::RegionPointer(MemoryRegion::framebuffer);
    fDirtyPages = MemoryBlock::DirtyPages(MemoryRegion::framebuffer);
    EmAssert(fSize > 0);
    EmAssert(fBuffer);
    EmAssert(fDirtyPages);
    std::memset(fBuffer, 0, fSize);
}

void EmRegsFrameBuffer::Load(SavestateLoader& loader) {
    if (!loader.HasChunk(kChunkType)) return;
    SavestateChunk* chunk = loader.GetChunk(kChunkType);
    if (!chunk) return;
    if (chunk->Get32() > kChunkVersion) {
        Log("unable to restore regsFrameBuffer: unsupported savestate version");
        loader.SetFailed();
        return;
    }
    // A short chunk is refused before a byte of the running buffer changes.
    if (uint64_t(chunk->RemainingWords()) * 4 < fSize) {
        Log("unable to restore regsFrameBuffer: damaged savestate");
        chunk->SetFailed();
        loader.SetFailed();
        return;
    }
    chunk->GetBlock(fBuffer, fSize);
    // Each map byte covers 8 KiB (1 << 13). A 64 KiB region, for example, sets 8 bytes to 0xFF, so
    // the next scan-out copies everything.
    std::memset(fDirtyPages, 0xFF, fSize >> 13);
}

uint32_t EmRegsFrameBuffer::ReadLong(emuptr address) {
    const uint8_t* p = HostAddress(address);
    // The word at the lower address becomes the high half, so the long reads big-endian.
    return uint32_t(GetHostWord(p)) << 16 | GetHostWord(p + 2);
}

uint32_t EmRegsFrameBuffer::ReadWord(emuptr address) { return GetHostWord(HostAddress(address)); }

uint32_t EmRegsFrameBuffer::ReadByte(emuptr address) { return fBuffer[(address - fStart) ^ 1]; }

void EmRegsFrameBuffer::WriteLong(emuptr address, uint32_t value) {
    uint8_t* p = HostAddress(address);
    PutHostWord(p, uint16_t(value >> 16));
    PutHostWord(p + 2, uint16_t(value));
    MarkWrite(address, address + 4, 4);
}

void EmRegsFrameBuffer::WriteWord(emuptr address, uint32_t value) {
    PutHostWord(HostAddress(address), uint16_t(value));
    MarkWrite(address, address + 2, 2);
}

void EmRegsFrameBuffer::WriteByte(emuptr address, uint32_t value) {
    fBuffer[(address - fStart) ^ 1] = uint8_t(value);
    MarkWrite(address, address, 1);
}

void EmRegsFrameBuffer::MarkWrite(emuptr address, uint32_t high, int size) {
    gSystemState.WidenScreenDirty(address, high);
    const uint32_t offset = address - fStart;
    // Bits 13 and up pick the map byte and bits 10-12 pick the bit within it. Offset 0x2C00, for
    // example, sets bit 3 of byte 1.
    auto mark = [this](uint32_t o) { fDirtyPages[o >> 13] |= uint8_t(1 << ((o >> 10) & 7)); };
    mark(offset);
    // A long can cross a 1 KiB boundary. From offset 0x3FE the second word lies at 0x400, which is
    // page 1, so that page is marked as well.
    if (size == 4) mark(offset + 2);
}
