// The emulated RAM and the storage RAM bank that serves all of it from the RAM start address,
// honouring the storage write protection. Beside it the null RAM bank that stands in while the
// processor reports its RAM banks disabled.
#pragma once

#include <cstdint>
#include <cstring>

#include "emulator/hardware/EmMemory.h"

// The RAM as memory initialisation laid it out. The store holds host-order 16-bit words: the
// byte of offset o lives at host byte o ^ 1. The RAM repeats every `size` bytes.
struct EmRAMState {
    uint8_t* store = nullptr;  // the RAM region of the memory block (not owned)
    uint32_t size = 0;         // a power of two
    uint32_t mask = 0;         // size - 1
    emuptr start = 0;          // 0 on EZ, VZ and SZ devices, 0x10000000 on MC68328 devices
    uint32_t dynamicSize = 0;  // the unprotected low part, clamped to size; set by the rebuild
    uint32_t pageRepeat = 1;   // how often the RAM pages repeat in the RAM chip select
};
extern EmRAMState gRAM;

// One flag byte per RAM byte, in byte-address order (not ^ 1); owned.
extern uint8_t* gRAM_MetaMemory;

inline constexpr uint8_t kMetaScreen = 0x20;      // a write here changes the display
inline constexpr uint8_t kMetaScreenMark = 0x01;  // set together with the screen bit

namespace EmBankSRAM {
extern EmMemoryBank gBank;
extern EmMemoryBank gNullBank;

// Takes the RAM region of the memory block; allocates the meta memory zeroed. The device id
// decides the RAM chip select's mirroring.
void Initialize(uint8_t* store, uint32_t size, emuptr start, int deviceId);
// Frees the meta memory; the store belongs to the memory block.
void Dispose();
// Zeroes every meta byte (a session reset).
void ClearMetaMemory();

// Storage-RAM operations, shared with the dynamic RAM bank for addresses above its limit.
uint32_t ReadLong(emuptr address);
uint32_t ReadWord(emuptr address);
uint32_t ReadByte(emuptr address);
void WriteLong(emuptr address, uint32_t value);
void WriteWord(emuptr address, uint32_t value);
void WriteByte(emuptr address, uint32_t value);
}  // namespace EmBankSRAM

namespace EmBankRAMStore {
// Access to the word store at an offset already inside the RAM.
inline uint16_t GetWord(uint32_t offset) {
    uint16_t value;
    std::memcpy(&value, gRAM.store + offset, 2);
    return value;
}
inline void PutWord(uint32_t offset, uint16_t value) { std::memcpy(gRAM.store + offset, &value, 2); }
inline uint8_t GetByte(uint32_t offset) { return gRAM.store[offset ^ 1]; }
inline void PutByte(uint32_t offset, uint8_t value) { gRAM.store[offset ^ 1] = value; }

// The second word of a long wraps inside the store: the memory block goes on with the next
// region past the RAM's last word.
inline uint32_t GetLong(uint32_t offset) {
    return uint32_t(GetWord(offset)) << 16 | GetWord((offset + 2) & gRAM.mask);
}
inline void PutLong(uint32_t offset, uint32_t value) {
    PutWord(offset, uint16_t(value >> 16));
    PutWord((offset + 2) & gRAM.mask, uint16_t(value));
}

// Whether any of `count` meta bytes from offset marks screen memory.
inline bool TouchesScreen(uint32_t offset, uint32_t count) {
    uint8_t bits = 0;
    for (uint32_t i = 0; i < count; ++i) bits |= gRAM_MetaMemory[(offset + i) & gRAM.mask];
    return bits & kMetaScreen;
}
}  // namespace EmBankRAMStore
