#include "emulator/hardware/EmBankSRAM.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "common/Diagnostics.h"
#include "emulator/EmDevice.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmCPU68K.h"

EmRAMState gRAM;
uint8_t* gRAM_MetaMemory = nullptr;

namespace {

using namespace EmBankRAMStore;

// Whether a meta bit may have been set since the meta memory was allocated or last cleared.
bool gMetaMemoryMarked = false;
// The meta memory of the last session, kept for the next one (as large as that session's RAM).
uint8_t* gSpareMetaMemory = nullptr;
uint32_t gSpareMetaSize = 0;

constexpr int kBusError = 2;
constexpr int kAddressError = 3;

void RaiseException(int vector) {
    EmAssert(gCPU68K);
    gCPU68K->EnterException(vector);
}

// Odd word and long addresses fault, then the access goes on at the even address below.
inline emuptr Aligned(emuptr address) {
    if (address & 1) [[unlikely]] {
        RaiseException(kAddressError);
        address &= ~emuptr(1);
    }
    return address;
}

// The write is stored before the bus error is raised: the guest's exception handler sees the
// stored value, and a core that abandons the faulting instruction does not lose it.
inline void AfterStorageWrite() {
    if (gStorageWriteProtect) [[unlikely]] RaiseException(kBusError);
}

}  // namespace

namespace EmBankSRAM {

uint32_t ReadLong(emuptr address) {
    address = Aligned(address);
    return GetLong(address & gRAM.mask);
}

uint32_t ReadWord(emuptr address) {
    address = Aligned(address);
    return GetWord(address & gRAM.mask);
}

uint32_t ReadByte(emuptr address) { return GetByte(address & gRAM.mask); }

void StoreLong(emuptr address, uint32_t value, bool storage) {
    address = Aligned(address);
    uint32_t offset = address & gRAM.mask;
    PutLong(offset, value);
    if (TouchesScreen(offset, 4)) gSystemState.WidenScreenDirty(address, address + 4);
    if (storage) AfterStorageWrite();
}

void StoreWord(emuptr address, uint32_t value, bool storage) {
    address = Aligned(address);
    uint32_t offset = address & gRAM.mask;
    PutWord(offset, uint16_t(value));
    if (TouchesScreen(offset, 2)) gSystemState.WidenScreenDirty(address, address + 2);
    if (storage) AfterStorageWrite();
}

void StoreByte(emuptr address, uint32_t value, bool storage) {
    uint32_t offset = address & gRAM.mask;
    PutByte(offset, uint8_t(value));
    if (TouchesScreen(offset, 1)) gSystemState.WidenScreenDirty(address, address);
    if (storage) AfterStorageWrite();
}

uint32_t NullRead(emuptr) { return 0; }
void NullWrite(emuptr, uint32_t) {}

uint8_t* HostAddress(emuptr address) { return gRAM.store + (address & gRAM.mask); }
uint8_t* MetaAddress(emuptr address) { return gRAM_MetaMemory + (address & gRAM.mask); }

namespace {
void WriteLong(emuptr address, uint32_t value) { StoreLong(address, value, true); }
void WriteWord(emuptr address, uint32_t value) { StoreWord(address, value, true); }
void WriteByte(emuptr address, uint32_t value) { StoreByte(address, value, true); }
}  // namespace

EmMemoryBank gBank = {ReadLong, ReadWord, ReadByte, WriteLong, WriteWord, WriteByte, HostAddress, MetaAddress};
EmMemoryBank gNullBank = {NullRead, NullRead, NullRead, NullWrite, NullWrite, NullWrite, HostAddress, MetaAddress};

void Initialize(uint8_t* store, uint32_t size, emuptr start, int deviceId) {
    uint32_t ramSize = size;
    EmAssert(ramSize > 0);
    uint8_t* ram = store;
    EmAssert(ram);
    EmAssert(gRAM_MetaMemory == __null);
    gRAM.store = ram;
    gRAM.size = ramSize;
    gRAM.mask = ramSize - 1;
    gRAM.start = start;
    gRAM.dynamicSize = 0;
    // The Palm m515's RAM chip select spans twice its 16 MiB, so the upper half mirrors the
    // lower.
    gRAM.pageRepeat = deviceId == kPalmM515DeviceId ? 2 : 1;
    // A session of the same RAM size takes the meta memory the last one left, zeroed in place;
    // otherwise calloc's, whose megabytes come zeroed from the system with no page touched until
    // a frame buffer is marked.
    gMetaMemoryMarked = false;
    if (gSpareMetaMemory && gSpareMetaSize == ramSize) {
        gRAM_MetaMemory = std::exchange(gSpareMetaMemory, nullptr);
        std::memset(gRAM_MetaMemory, 0, ramSize);
        return;
    }
    std::free(std::exchange(gSpareMetaMemory, nullptr));
    gRAM_MetaMemory = static_cast<uint8_t*>(std::calloc(ramSize, 1));
    if (!gRAM_MetaMemory) throw std::bad_alloc();
}

void Dispose() {
    if (!gRAM_MetaMemory) return;
    std::free(gSpareMetaMemory);
    gSpareMetaMemory = std::exchange(gRAM_MetaMemory, nullptr);
    gSpareMetaSize = gRAM.size;
}

void NoteMetaMemoryMarked() { gMetaMemoryMarked = true; }

void ClearMetaMemory() {
    if (!gRAM_MetaMemory || !gMetaMemoryMarked) return;
    std::memset(gRAM_MetaMemory, 0, gRAM.size);
    gMetaMemoryMarked = false;
}

}  // namespace EmBankSRAM
