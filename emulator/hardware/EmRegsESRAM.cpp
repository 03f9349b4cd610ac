/*
 * Keeps the on-chip static RAM that the guest reaches through a movable window: each accessor
 * subtracts the current base from the guest address and works on the session's ESRAM region, which
 * stores 16-bit words in host order. SetMapping and SetScreenAddress both recompute whether the
 * screen start lies inside the window, so writes there also widen the screen's dirty span. Every
 * write marks the region's dirty-page bitmap. Initialize must run before any access because it
 * binds the storage and bitmap pointers.
 */
#include "emulator/hardware/EmRegsESRAM.h"

#include <cstring>

#include "common/Diagnostics.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/MemoryRegion.h"

namespace {

// memcpy lets a word be read at any offset without an aligned load.
uint16_t LoadWord(const uint8_t* p) {
    uint16_t value;
    std::memcpy(&value, p, 2);
    return value;
}

void StoreWord(uint8_t* p, uint16_t value) { std::memcpy(p, &value, 2); }

}  // namespace

void EmRegsESRAM::Initialize() {
    fStorage = MemoryBlock::RegionPointer(MemoryRegion::esram);
    fDirtyPages = MemoryBlock::DirtyPages(MemoryRegion::esram);
    EmAssert(fStorage && MemoryBlock::RegionSize(MemoryRegion::esram) >= kSize);
    EmAssert(fDirtyPages);
    fBase = 0;
    fMapped = false;
    fFrameInESRAM = false;
    fScreenAddress = 0;
    std::memset(fStorage, 0, kSize);
}

void EmRegsESRAM::Reset(bool hard) {
    // A hard reset unmaps the window and clears the screen address, but keeps fBase, fFrameInESRAM
    // and the stored bytes.
    if (!hard) return;
    fMapped = false;
    fScreenAddress = 0;
}

void EmRegsESRAM::SetMapping(bool mapped, emuptr base) {
    fMapped = mapped;
    // Clearing the enable closes the window; the base and the frame test keep their values.
    if (!mapped) return;
    fBase = base;
    RecomputeFrameInESRAM();
}

void EmRegsESRAM::SetScreenAddress(emuptr address) {
    fScreenAddress = address;
    RecomputeFrameInESRAM();
}

void EmRegsESRAM::RecomputeFrameInESRAM() {
    // The first test stops the unsigned difference from wrapping. With base 0x40000 and screen
    // 0x50000, the offset is 65536, which is below 102400, so the result is true.
    fFrameInESRAM = fScreenAddress >= fBase && fScreenAddress - fBase < kSize;
}

uint32_t EmRegsESRAM::ReadLong(emuptr address) {
    uint32_t offset = address - fBase;
    // The high word sits at the lower offset.
    return uint32_t(LoadWord(fStorage + offset)) << 16 | LoadWord(fStorage + offset + 2);
}

uint32_t EmRegsESRAM::ReadWord(emuptr address) { return LoadWord(fStorage + (address - fBase)); }

// XOR 1 selects the byte within its host-order word, so offset 0 reads fStorage[1].
uint32_t EmRegsESRAM::ReadByte(emuptr address) { return fStorage[(address - fBase) ^ 1]; }

void EmRegsESRAM::WriteLong(emuptr address, uint32_t value) {
    uint32_t offset = address - fBase;
    StoreWord(fStorage + offset, uint16_t(value >> 16));
    StoreWord(fStorage + offset + 2, uint16_t(value));
    if (fFrameInESRAM) gSystemState.WidenScreenDirty(address, address + 4);
    // Each bitmap byte covers 8 KiB and each bit covers 1 KiB, so offset 0x2C00 sets bit 3 of byte
    // 1. Touching offset + 2 as well covers a long that crosses a 1 KiB boundary.
    Touch(offset);
    Touch(offset + 2);
}

void EmRegsESRAM::WriteWord(emuptr address, uint32_t value) {
    uint32_t offset = address - fBase;
    StoreWord(fStorage + offset, uint16_t(value));
    if (fFrameInESRAM) gSystemState.WidenScreenDirty(address, address + 2);
    Touch(offset);
}

void EmRegsESRAM::WriteByte(emuptr address, uint32_t value) {
    uint32_t offset = address - fBase;
    fStorage[offset ^ 1] = uint8_t(value);
    if (fFrameInESRAM) gSystemState.WidenScreenDirty(address, address);
    Touch(offset);
}
