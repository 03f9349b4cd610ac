// The emulated RAM and the storage RAM bank that serves all of it from the RAM start address,
// honouring the storage write protection. Beside it the null RAM bank that stands in while the
// processor reports its RAM banks disabled.
#pragma once

#include <cstdint>

#include "emulator/hardware/EmMemory.h"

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

