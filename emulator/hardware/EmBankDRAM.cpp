#include "emulator/hardware/EmBankDRAM.h"

namespace {

// The limit itself still belongs to the dynamic part.
inline bool IsDynamic(emuptr address) { return address <= gRAM.dynamicSize; }

// The bank indexes the store by the address itself (on MC68328 devices it shows the RAM's first
// bytes at 0); the mask only matters for an address at the RAM size, which no dynamic page holds.
// Reads are the storage bank's; writes below the limit skip the write protection.
void WriteLong(emuptr address, uint32_t value) {
    EmBankSRAM::StoreLong(address, value, !IsDynamic(address));
}
void WriteWord(emuptr address, uint32_t value) {
    EmBankSRAM::StoreWord(address, value, !IsDynamic(address));
}
void WriteByte(emuptr address, uint32_t value) {
    EmBankSRAM::StoreByte(address, value, !IsDynamic(address));
}

}  // namespace

namespace EmBankDRAM {
using namespace EmBankSRAM;
EmMemoryBank gBank = {ReadLong, ReadWord, ReadByte, WriteLong, WriteWord, WriteByte, HostAddress, MetaAddress};
EmMemoryBank gNullBank = {NullRead, NullRead, NullRead, NullWrite, NullWrite, NullWrite, HostAddress, MetaAddress};
}  // namespace EmBankDRAM
