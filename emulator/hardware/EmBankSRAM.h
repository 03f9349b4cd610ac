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

// The RAM accesses, shared with the dynamic RAM bank: reads are the same in both parts; a write
// checks the storage write protection only where `storage` holds.
uint32_t ReadLong(emuptr address);
uint32_t ReadWord(emuptr address);
uint32_t ReadByte(emuptr address);
void StoreLong(emuptr address, uint32_t value, bool storage);
void StoreWord(emuptr address, uint32_t value, bool storage);
void StoreByte(emuptr address, uint32_t value, bool storage);
// The null banks' accesses and the host and meta addresses of both RAM banks.
uint32_t NullRead(emuptr address);
void NullWrite(emuptr address, uint32_t value);
uint8_t* HostAddress(emuptr address);
uint8_t* MetaAddress(emuptr address);
}  // namespace EmBankSRAM

