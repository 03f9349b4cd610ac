#include "emulator/hardware/EmBankDRAM.h"

#include "common/Diagnostics.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmCPU68K.h"

namespace {

using namespace EmBankRAMStore;

constexpr int kAddressError = 3;

void RaiseException(int vector) {
    EmAssert(gCPU68K);
    gCPU68K->EnterException(vector);
}

inline emuptr Aligned(emuptr address) {
    if (address & 1) [[unlikely]] {
        RaiseException(kAddressError);
        address &= ~emuptr(1);
    }
    return address;
}

// The limit itself still belongs to the dynamic part.
inline bool IsDynamic(emuptr address) { return address <= gRAM.dynamicSize; }

// The bank indexes the store by the address itself (on MC68328 devices it shows the RAM's first
// bytes at 0); the mask only matters for an address at the RAM size, which no dynamic page holds.
uint32_t ReadLong(emuptr address) {
    if (!IsDynamic(address)) return EmBankSRAM::ReadLong(address);
    address = Aligned(address);
    return GetLong(address & gRAM.mask);
}

uint32_t ReadWord(emuptr address) {
    if (!IsDynamic(address)) return EmBankSRAM::ReadWord(address);
    address = Aligned(address);
    return GetWord(address & gRAM.mask);
}

uint32_t ReadByte(emuptr address) {
    if (!IsDynamic(address)) return EmBankSRAM::ReadByte(address);
    return GetByte(address & gRAM.mask);
}

void WriteLong(emuptr address, uint32_t value) {
    if (!IsDynamic(address)) return EmBankSRAM::WriteLong(address, value);
    address = Aligned(address);
    uint32_t offset = address & gRAM.mask;
    PutLong(offset, value);
    if (TouchesScreen(offset, 4)) gSystemState.WidenScreenDirty(address, address + 4);
}

void WriteWord(emuptr address, uint32_t value) {
    if (!IsDynamic(address)) return EmBankSRAM::WriteWord(address, value);
    address = Aligned(address);
    uint32_t offset = address & gRAM.mask;
    PutWord(offset, uint16_t(value));
    if (TouchesScreen(offset, 2)) gSystemState.WidenScreenDirty(address, address + 2);
}

void WriteByte(emuptr address, uint32_t value) {
    if (!IsDynamic(address)) return EmBankSRAM::WriteByte(address, value);
    uint32_t offset = address & gRAM.mask;
    PutByte(offset, uint8_t(value));
    if (TouchesScreen(offset, 1)) gSystemState.WidenScreenDirty(address, address);
}

uint32_t NullRead(emuptr) { return 0; }
void NullWrite(emuptr, uint32_t) {}

uint8_t* HostAddress(emuptr address) { return gRAM.store + (address & gRAM.mask); }
uint8_t* MetaAddress(emuptr address) { return gRAM_MetaMemory + (address & gRAM.mask); }

}  // namespace

namespace EmBankDRAM {
EmMemoryBank gBank = {ReadLong, ReadWord, ReadByte, WriteLong, WriteWord, WriteByte, HostAddress, MetaAddress};
EmMemoryBank gNullBank = {NullRead, NullRead, NullRead, NullWrite, NullWrite, NullWrite, HostAddress, MetaAddress};
}  // namespace EmBankDRAM
