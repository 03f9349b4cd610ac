/*
 * Maps the 68k address space onto banks, one table entry per 64 KiB page, and rebuilds that table
 * from the hardware chain's answers. A fetch window remembers one page whose bytes can be read in
 * place, and every table change forgets it. Guest accessors go through the banks as they are. Host
 * accessors work inside a scope that turns off storage write protection and debugger effects, and
 * they skip any byte that no bank serves without faulting. RebuildBankTable needs gRAM, gROM and a
 * chain to be set up before it runs.
 */
#include "emulator/hardware/EmMemory.h"

#include <algorithm>

#include "common/Diagnostics.h"
#include "emulator/hardware/EmBankDRAM.h"
#include "emulator/hardware/EmBankDummy.h"
#include "emulator/hardware/EmBankMapped.h"
#include "emulator/hardware/EmBankROM.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmBankSRAM.h"
#include "emulator/hardware/EmHAL.h"
#include "m68k/M68kState.h"

// Indexed by address >> 16; null for every page until the first rebuild.
EmMemoryBank* gEmMemBanks[kEmMemPageCount];
// Lowered only for the lifetime of FullAccessScope objects.
bool gStorageWriteProtect = true;
// How many FullAccessScope objects are currently alive.
int32_t gFullAccessDepth = 0;

namespace {

constexpr uint64_t kLastPage = kEmMemPageCount - 1;

// Points pages first to last (both included, clipped to the address space) at a bank.
void SetPages(uint64_t first, uint64_t last, EmMemoryBank* bank) {
    // Clipping keeps a repeated RAM run from writing past the table. Pages are counted in 64 bits,
    // so page + 1 cannot wrap.
    last = std::min(last, kLastPage);
    for (uint64_t page = first; page <= last; ++page) gEmMemBanks[page] = bank;
}

// The pages of `size` bytes from `start`; nothing when size is 0.
void SetRange(uint64_t start, uint64_t size, EmMemoryBank* bank) {
    // Example: start 0x10000000 and size 0x20000 give pages 0x1000 to 0x1001.
    if (size > 0) SetPages(start >> 16, (start + size - 1) >> 16, bank);
}

}  // namespace

void ClearBankTable() {
    std::fill(std::begin(gEmMemBanks), std::end(gEmMemBanks), nullptr);
    // The window may point into the store of a bank that is no longer mapped.
    EmMemForgetFetchWindow();
}

void RebuildBankTable() {
    // Forgotten first because any page may change bank below.
    EmMemForgetFetchWindow();
    // The processor's register block, present on every device, claims page 0xFFFF below.
    SetPages(0, kLastPage - 1, &EmBankDummy::gBank);

    // Each later SetPages call overwrites the earlier ones, so on overlap the order gives the
    // priority: the mapped window, then ROM, then dynamic RAM, then RAM, then the register blocks,
    // then the dummy bank.
    EmBankRegs::InstallPages();

    if (gRAM.size > 0) {
        uint64_t first = gRAM.start >> 16;
        // Example: start 0x10000000 and size 0x30000 give first 0x1000 and last 0x1002, so 3
        // pages; a pageRepeat of 4 maps 12 pages, 0x1000 to 0x100B.
        uint64_t count = ((uint64_t(gRAM.start) + gRAM.size - 1) >> 16) - first + 1;
        count *= gRAM.pageRepeat;
        bool enabled = EmHAL::RamBanksEnabled();
        // When the chain turns the RAM banks off, the pages still get a bank, the null bank, so
        // they never keep a stale one.
        SetPages(first, first + count - 1, enabled ? &EmBankSRAM::gBank : &EmBankSRAM::gNullBank);
    }

    // Clipped to the RAM size; the dynamic part always starts at address 0.
    gRAM.dynamicSize = std::min(EmHAL::DynamicRamSize(), gRAM.size);
    if (gRAM.dynamicSize > 0) {
        bool enabled = EmHAL::RamBanksEnabled();
        SetRange(0, gRAM.dynamicSize, enabled ? &EmBankDRAM::gBank : &EmBankDRAM::gNullBank);
    }

    // While the chip select is off, the previous base address is kept.
    if (EmHAL::RomChipSelectEnabled()) gROM.baseAddress = EmHAL::RomBaseAddress();
    gROM.chipSelectSize = EmHAL::RomWindowSize();
    SetRange(gROM.baseAddress, gROM.chipSelectSize, &EmBankROM::gBank);

    SetPages(kMappedWindowFirstPage, kMappedWindowLastPage, &EmBankMapped::gBank);
}

EmMemFetchWindow gEmMemFetchWindow;

namespace {

// The pages the checked accessors serve in place (see EmMemReadWord) with the same bytes: ROM,
// and dynamic RAM up to its limit, each where its store holds the page whole.
void ChooseFetchWindow(emuptr address) {
    // Forgotten first, so a page that does not qualify, or an armed watch, leaves no window at
    // all.
    EmMemForgetFetchWindow();
    // While a watch is armed no window is set, so fetches keep going through the slow path.
    if (EmMemWatch::Armed()) return;
    const emuptr page = address & 0xFFFF0000;
    const EmMemoryBank* bank = EmMemGetBank(address);
    // A mask of at least 0xFFFF means the store spans a whole page, so page & mask starts 64
    // contiguous KiB.
    if (bank == &EmBankROM::gBank && gROM.mask >= 0xFFFF) {
        gEmMemFetchWindow = {page, gROM.store + (page & gROM.mask)};
    } else if (bank == &EmBankDRAM::gBank && gRAM.mask >= 0xFFFF && (page | 0xFFFE) <= gRAM.dynamicSize) {
        gEmMemFetchWindow = {page, gRAM.store + (page & gRAM.mask)};
    }
}

}  // namespace

uint32_t EmMemFetchWordSlow(emuptr address) {
    // The window is chosen for later fetches; the word asked for now still goes through the
    // checked read.
    ChooseFetchWindow(address);
    return EmMemReadWord(address);
}

uint32_t EmMemFetchLongSlow(emuptr address) {
    ChooseFetchWindow(address);
    return EmMemReadLong(address);
}

uint8_t* EmMemGetMetaAddress(emuptr addr) {
    // Only banks that provide a meta-address translator may be asked.
    EmAssert((*(gEmMemBanks[(((emuptr)(addr)) >> 16)])).xlatemetaaddr);
    return EmMemGetBank(addr)->xlatemetaaddr(addr);
}

// ---------------------------------------------------------------------------------------------

void EmMemWatch::Read(emuptr address, uint32_t size) {
    // The guest pc is passed along with the address and size to the debugger check.
    if (gDebugger.WatchTestsEnabled()) gDebugger.CheckReadWatch(address, size, regs.pc);
}

void EmMemWatch::Write(emuptr address, uint32_t size) {
    if (gDebugger.WatchTestsEnabled()) gDebugger.CheckWriteWatch(address, size, regs.pc);
}

void EmMemReadBlock(void* destination, emuptr source, size_t count) {
    auto* out = static_cast<uint8_t*>(destination);
    // Byte by byte, so each byte goes to its own bank and a block may cross pages.
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t(EmMemReadByte(source + emuptr(i)));
}

void EmMemWriteBlock(emuptr destination, const void* source, size_t count) {
    const auto* in = static_cast<const uint8_t*>(source);
    for (size_t i = 0; i < count; ++i) EmMemWriteByte(destination + emuptr(i), in[i]);
}

namespace {

template <class ReadByte>
size_t StringLength(emuptr address, size_t maxLength, ReadByte read) {
    // Returns maxLength when no zero byte is found within it.
    size_t length = 0;
    while (length < maxLength && read(address + emuptr(length)) != 0) ++length;
    return length;
}

template <class ReadByte>
bool ReadString(char* destination, emuptr source, size_t destinationSize, ReadByte read) {
    // Example: a size of 4 with guest text "abcd" gives "abc" and false, because the last slot is
    // kept for the terminator. A size of 0 writes nothing and returns false.
    for (size_t i = 0; i < destinationSize; ++i) {
        auto c = char(read(source + emuptr(i)));
        if (i + 1 == destinationSize && c != 0) {
            destination[i] = 0;
            return false;
        }
        destination[i] = c;
        if (c == 0) return true;
    }
    return false;
}

template <class WriteByte>
void WriteString(emuptr destination, const char* source, WriteByte write) {
    size_t i = 0;
    // The terminating zero is written too.
    do {
        write(destination + emuptr(i), uint8_t(source[i]));
    } while (source[i++] != 0);
}

}  // namespace

size_t EmMemStringLength(emuptr address, size_t maxLength) {
    return StringLength(address, maxLength, EmMemReadByte);
}

bool EmMemReadString(char* destination, emuptr source, size_t destinationSize) {
    return ReadString(destination, source, destinationSize, EmMemReadByte);
}

void EmMemWriteString(emuptr destination, const char* source) {
    WriteString(destination, source, [](emuptr a, uint8_t v) { EmMemWriteByte(a, v); });
}

// ---------------------------------------------------------------------------------------------

namespace {

// Everything a host access needs to stay invisible to the guest.
struct HostAccessScope {
    // Members are built in order and destroyed in reverse, so the debugger scope covers the whole
    // time that full access is on.
    DebuggerHostAccessScope debugger;
    FullAccessScope fullAccess;
};

// The bank that serves a host access whole without faulting, or null: the register bank
// faults accesses that no block claims, and a page may have no bank before the first
// initialisation.
EmMemoryBank* HostBank(emuptr address, uint32_t size) {
    EmMemoryBank* bank = EmMemGetBank(address);
    if (!bank) return nullptr;
    // The register bank counts only when one block claims the whole access; otherwise the access
    // would fault.
    if (bank == &EmBankRegs::gBank && !EmBankRegs::FindBlock(address, size)) return nullptr;
    return bank;
}

uint32_t HostReadByte(emuptr address) {
    EmMemoryBank* bank = HostBank(address, 1);
    // A byte that no bank serves reads as 0xFF.
    return bank ? bank->readByte(address) & 0xFF : 0xFF;
}

void HostWriteByte(emuptr address, uint32_t value) {
    // A write to a byte that no bank serves is dropped.
    if (EmMemoryBank* bank = HostBank(address, 1)) bank->writeByte(address, value & 0xFF);
}

// Odd addresses, and accesses that no single bank serves, go byte by byte.
bool WholeAccess(emuptr address, uint32_t size) {
    // Example: a long at 0x1FFFE crosses into page 0x2, so it goes byte by byte.
    return !(address & 1) && (address >> 16) == ((address + size - 1) >> 16) && HostBank(address, size);
}

}  // namespace

uint32_t EmMemHostReadLong(emuptr address) {
    HostAccessScope scope;
    if (WholeAccess(address, 4)) return EmMemGetBank(address)->readLong(address);
    uint32_t value = 0;
    // Big-endian assembly: bytes 12 34 56 78 give 0x12345678.
    for (emuptr i = 0; i < 4; ++i) value = value << 8 | HostReadByte(address + i);
    return value;
}

uint32_t EmMemHostReadWord(emuptr address) {
    HostAccessScope scope;
    if (WholeAccess(address, 2)) return EmMemGetBank(address)->readWord(address) & 0xFFFF;
    return HostReadByte(address) << 8 | HostReadByte(address + 1);
}

uint32_t EmMemHostReadByte(emuptr address) {
    HostAccessScope scope;
    return HostReadByte(address);
}

void EmMemHostWriteLong(emuptr address, uint32_t value) {
    HostAccessScope scope;
    if (WholeAccess(address, 4)) return EmMemGetBank(address)->writeLong(address, value);
    // Shifts of 24, 16, 8 and 0 write the high byte first; HostWriteByte keeps only the low 8 bits
    // of each.
    for (emuptr i = 0; i < 4; ++i) HostWriteByte(address + i, value >> (24 - 8 * i));
}

void EmMemHostWriteWord(emuptr address, uint32_t value) {
    HostAccessScope scope;
    if (WholeAccess(address, 2)) return EmMemGetBank(address)->writeWord(address, value & 0xFFFF);
    HostWriteByte(address, value >> 8);
    HostWriteByte(address + 1, value);
}

void EmMemHostWriteByte(emuptr address, uint32_t value) {
    HostAccessScope scope;
    HostWriteByte(address, value);
}

void EmMemHostReadBlock(void* destination, emuptr source, size_t count) {
    HostAccessScope scope;
    auto* out = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t(HostReadByte(source + emuptr(i)));
}

void EmMemHostWriteBlock(emuptr destination, const void* source, size_t count) {
    HostAccessScope scope;
    const auto* in = static_cast<const uint8_t*>(source);
    for (size_t i = 0; i < count; ++i) HostWriteByte(destination + emuptr(i), in[i]);
}

size_t EmMemHostStringLength(emuptr address, size_t maxLength) {
    HostAccessScope scope;
    return StringLength(address, maxLength, HostReadByte);
}

bool EmMemHostReadString(char* destination, emuptr source, size_t destinationSize) {
    HostAccessScope scope;
    return ReadString(destination, source, destinationSize, HostReadByte);
}

void EmMemHostWriteString(emuptr destination, const char* source) {
    HostAccessScope scope;
    WriteString(destination, source, HostWriteByte);
}

// ---------------------------------------------------------------------------------------------

FullAccessScope::FullAccessScope() : fSavedWriteProtect(gStorageWriteProtect) {
    // Each scope saves the flag it found, so nested scopes restore it in reverse order and the
    // outermost one brings back the value from before.
    ++gFullAccessDepth;
    gStorageWriteProtect = false;
}

FullAccessScope::~FullAccessScope() {
    // The depth is decremented and the write-protect flag saved at construction is put back.
    --gFullAccessDepth;
    gStorageWriteProtect = fSavedWriteProtect;
}
