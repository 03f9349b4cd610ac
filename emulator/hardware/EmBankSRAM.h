// The emulated RAM and the storage RAM bank that serves all of it from the RAM start address,
// honouring the storage write protection. Beside it the null RAM bank that stands in while the
// processor reports its RAM banks disabled.
#pragma once

#include <cstdint>

#include "emulator/hardware/EmMemory.h"

namespace EmBankSRAM {
extern EmMemoryBank gBank;
extern EmMemoryBank gNullBank;

// Takes the RAM region of the memory block; allocates the meta memory zeroed (or zeroes the one
// the last Dispose put aside). The device id decides the RAM chip select's mirroring.
void Initialize(uint8_t* store, uint32_t size, emuptr start, int deviceId);
// Ends the RAM's use: the meta memory is put aside for the next Initialize of the same RAM size
// (a session restarted or restored on its device); the store belongs to the memory block.
void Dispose();
// Zeroes every meta byte (a session reset); nothing to do while no byte was marked since the
// allocation or the last clear.
void ClearMetaMemory();
// Called by whatever sets meta bits, so that the next clear zeroes them.
void NoteMetaMemoryMarked();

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

