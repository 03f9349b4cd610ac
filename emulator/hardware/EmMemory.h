// The 68000 address space of quarvel: one bank pointer per 64 KiB page, the checked accessors
// that every emulated access goes through, host-tool accessors that never fault the guest, and
// the full-access scope that lets host code write protected storage RAM.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "emulator/Debugger.h"

using emuptr = uint32_t;

using EmMemGetFunc = uint32_t (*)(emuptr address);
using EmMemPutFunc = void (*)(emuptr address, uint32_t value);
using EmMemTranslateFunc = uint8_t* (*)(emuptr address);

// One kind of memory. Values are the 68000's big-endian quantities as host integers; how a
// bank stores them is its own business. Banks raise bus and address errors themselves, from
// inside the access, and then finish it.
struct EmMemoryBank {
    EmMemGetFunc readLong;
    EmMemGetFunc readWord;  // 16 bits in the low half
    EmMemGetFunc readByte;  // 8 bits in the low byte
    EmMemPutFunc writeLong;
    EmMemPutFunc writeWord;  // stores the low 16 bits
    EmMemPutFunc writeByte;  // stores the low 8 bits
    EmMemTranslateFunc hostAddress;    // backing byte in the bank's store, or null
    EmMemTranslateFunc xlatemetaaddr;  // meta-memory byte; null in banks without meta memory
};

inline constexpr uint32_t kEmMemPageCount = 0x10000;
inline constexpr emuptr kMappedWindowFirstPage = 0x1300;
inline constexpr emuptr kMappedWindowLastPage = 0x17FF;

// Entry a >> 16 serves address a. Null until the first memory initialisation.
extern EmMemoryBank* gEmMemBanks[kEmMemPageCount];

inline EmMemoryBank* EmMemGetBank(emuptr address) { return gEmMemBanks[address >> 16]; }

// Set by the processor's chip-select write-protect bit; guest writes to storage RAM then raise
// a bus error (and are still stored).
extern bool gStorageWriteProtect;
// Open full-access scopes and exception entries; while positive the dummy bank raises nothing.
extern int32_t gFullAccessDepth;

// Empties every entry (memory initialisation, before the register pages are installed).
void ClearBankTable();

// Refills the table from the current hardware state: dummy pages, register pages, RAM, dynamic
// RAM, the ROM window and the mapped host-block window, in that order.
void RebuildBankTable();

// Host pointer of the meta-memory byte of an address; fatal in banks without meta memory.
uint8_t* EmMemGetMetaAddress(emuptr addr);

// ---------------------------------------------------------------------------------------------
// The RAM and ROM layouts, which the accessors' inline fast paths read.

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

// The ROM store: host-order 16-bit words (the byte of offset o at host byte o ^ 1), as large as
// the whole ROM window (the image size rounded up to a power of two) so that no offset under
// the mask leaves it; the part past the image reads 0. Null while no ROM is loaded.
extern uint8_t* gROM_Memory;

// The ROM layout. The store repeats every windowSize bytes inside the chip-select window.
struct EmROMState {
    uint8_t* store;            // gROM_Memory, or a zero word while no ROM is loaded
    uint32_t imageSize = 0;    // bytes of the store the image filled (with a synthesised small ROM)
    uint32_t windowSize = 0;   // imageSize rounded up to a power of two: the store's size
    uint32_t mask = 0;         // windowSize - 1
    emuptr baseAddress = 0x10C00000;  // from the reset vector, then from the chip select
    uint32_t chipSelectSize = 0;      // the chip-select window, from the hardware at the last rebuild
};
extern EmROMState gROM;

namespace EmBankRAMStore {
// Access to the RAM's word store at an offset already inside it.
inline uint16_t GetWord(uint32_t offset) {
    uint16_t value;
    std::memcpy(&value, gRAM.store + offset, 2);
    return value;
}
inline void PutWord(uint32_t offset, uint16_t value) { std::memcpy(gRAM.store + offset, &value, 2); }
inline uint8_t GetByte(uint32_t offset) { return gRAM.store[offset ^ 1]; }
inline void PutByte(uint32_t offset, uint8_t value) { gRAM.store[offset ^ 1] = value; }

// The second word of a long wraps inside the store: the memory block goes on with the next
// region past the RAM's last word. A long inside the store is one host access of its two words.
inline bool LongInside(uint32_t offset) { return gRAM.mask >= 3 && offset <= gRAM.mask - 3; }
inline uint32_t GetLong(uint32_t offset) {
    if (LongInside(offset)) [[likely]] {
        uint16_t words[2];
        std::memcpy(words, gRAM.store + offset, 4);
        return uint32_t(words[0]) << 16 | words[1];
    }
    return uint32_t(GetWord(offset)) << 16 | GetWord((offset + 2) & gRAM.mask);
}
inline void PutLong(uint32_t offset, uint32_t value) {
    if (LongInside(offset)) [[likely]] {
        const uint16_t words[2] = {uint16_t(value >> 16), uint16_t(value)};
        std::memcpy(gRAM.store + offset, words, 4);
        return;
    }
    PutWord(offset, uint16_t(value >> 16));
    PutWord((offset + 2) & gRAM.mask, uint16_t(value));
}

// Whether any of `count` (1, 2 or 4) meta bytes from offset marks screen memory: one load of
// four meta bytes, the ones past `count` masked off, except at the end of the RAM, where the
// bytes wrap.
inline bool TouchesScreen(uint32_t offset, uint32_t count) {
    if (LongInside(offset)) [[likely]] {
        uint32_t bytes;
        std::memcpy(&bytes, gRAM_MetaMemory + offset, 4);
        uint32_t wanted = kMetaScreen * 0x01010101u;
        if constexpr (std::endian::native == std::endian::little) {
            wanted &= 0xFFFFFFFFu >> (8 * (4 - count));
        } else {
            wanted &= 0xFFFFFFFFu << (8 * (4 - count));
        }
        return (bytes & wanted) != 0;
    }
    uint8_t bits = 0;
    for (uint32_t i = 0; i < count; ++i) bits |= gRAM_MetaMemory[(offset + i) & gRAM.mask];
    return bits & kMetaScreen;
}
}  // namespace EmBankRAMStore

namespace EmBankROMStore {
inline uint16_t GetWord(uint32_t offset) {
    uint16_t value;
    std::memcpy(&value, gROM.store + offset, 2);
    return value;
}
}  // namespace EmBankROMStore

// The banks that the fast paths recognise.
namespace EmBankDRAM {
extern EmMemoryBank gBank;
}
namespace EmBankROM {
extern EmMemoryBank gBank;
}

// ---------------------------------------------------------------------------------------------
// Watch tests, made before the access; a hit is recorded with the current instruction's PC and
// never changes the access.

namespace EmMemWatch {
void Read(emuptr address, uint32_t size);
void Write(emuptr address, uint32_t size);

// The one test the hot path pays while no debugger is attached.
inline bool Armed() { return gDebugger.fActive; }
}  // namespace EmMemWatch

// ---------------------------------------------------------------------------------------------
// Checked accessors: the watch test, then the bank of the page. These are what the guest sees:
// odd word or long addresses, unclaimed pages and protected storage raise 68000 exceptions.

// The dynamic RAM at an even address up to its limit and the ROM at an even address (fetches,
// stack, globals: nearly every access) are served in place; every other case, and a dynamic
// RAM write into screen memory, goes through the bank's operation.

inline uint32_t EmMemReadLong(emuptr address) {
    if (EmMemWatch::Armed()) [[unlikely]] EmMemWatch::Read(address, 4);
    EmMemoryBank* bank = EmMemGetBank(address);
    if (!(address & 1)) [[likely]] {
        if (bank == &EmBankROM::gBank) {
            uint32_t offset = address & gROM.mask;
            return uint32_t(EmBankROMStore::GetWord(offset)) << 16 |
                   EmBankROMStore::GetWord((offset + 2) & gROM.mask);
        }
        if (bank == &EmBankDRAM::gBank && address <= gRAM.dynamicSize)
            return EmBankRAMStore::GetLong(address & gRAM.mask);
    }
    return bank->readLong(address);
}

// Also the 68000's opcode fetch.
inline uint32_t EmMemReadWord(emuptr address) {
    if (EmMemWatch::Armed()) [[unlikely]] EmMemWatch::Read(address, 2);
    EmMemoryBank* bank = EmMemGetBank(address);
    if (!(address & 1)) [[likely]] {
        if (bank == &EmBankROM::gBank) return EmBankROMStore::GetWord(address & gROM.mask);
        if (bank == &EmBankDRAM::gBank && address <= gRAM.dynamicSize)
            return EmBankRAMStore::GetWord(address & gRAM.mask);
    }
    return bank->readWord(address);
}

inline uint32_t EmMemReadByte(emuptr address) {
    if (EmMemWatch::Armed()) [[unlikely]] EmMemWatch::Read(address, 1);
    EmMemoryBank* bank = EmMemGetBank(address);
    if (bank == &EmBankROM::gBank) return gROM.store[(address & gROM.mask) ^ 1];
    if (bank == &EmBankDRAM::gBank && address <= gRAM.dynamicSize)
        return EmBankRAMStore::GetByte(address & gRAM.mask);
    return bank->readByte(address);
}

// ---------------------------------------------------------------------------------------------
// Instruction fetches. The 64 KiB page the processor runs in, while it is dynamic RAM or ROM and
// no debugger watches reads, is read straight from its store; any other fetch, and the first
// one in a new page, is a checked read. Rebuilding the bank table forgets the page, and so does
// the processor at every run and after every special condition.

struct EmMemFetchWindow {
    uint32_t page = 0xFFFFFFFF;      // start of the page; never matches a fetch while forgotten
    const uint8_t* host = nullptr;  // the store at the page's start
};
extern EmMemFetchWindow gEmMemFetchWindow;

inline void EmMemForgetFetchWindow() { gEmMemFetchWindow.page = 0xFFFFFFFF; }

// Chooses the window for the page of `address`, then makes the checked read.
uint32_t EmMemFetchWordSlow(emuptr address);
uint32_t EmMemFetchLongSlow(emuptr address);

// An even address inside the window's page.
inline bool EmMemInFetchWindow(emuptr address) { return (address & 0xFFFF0001) == gEmMemFetchWindow.page; }

// The opcode and extension-word fetch (a checked word read outside the window).
inline uint32_t EmMemFetchWord(emuptr address) {
    if (EmMemInFetchWindow(address)) [[likely]] {
        uint16_t value;
        std::memcpy(&value, gEmMemFetchWindow.host + (address & 0xFFFF), 2);
        return value;
    }
    return EmMemFetchWordSlow(address);
}

inline uint32_t EmMemFetchLong(emuptr address) {
    if (EmMemInFetchWindow(address) && (address & 0xFFFF) <= 0xFFFC) [[likely]] {
        uint16_t high, low;
        std::memcpy(&high, gEmMemFetchWindow.host + (address & 0xFFFF), 2);
        std::memcpy(&low, gEmMemFetchWindow.host + (address & 0xFFFF) + 2, 2);
        return uint32_t(high) << 16 | low;
    }
    return EmMemFetchLongSlow(address);
}

inline void EmMemWriteLong(emuptr address, uint32_t value) {
    if (EmMemWatch::Armed()) [[unlikely]] EmMemWatch::Write(address, 4);
    EmMemoryBank* bank = EmMemGetBank(address);
    if (bank == &EmBankDRAM::gBank && !(address & 1) && address <= gRAM.dynamicSize) {
        uint32_t offset = address & gRAM.mask;
        if (!EmBankRAMStore::TouchesScreen(offset, 4)) [[likely]] {
            EmBankRAMStore::PutLong(offset, value);
            return;
        }
    }
    bank->writeLong(address, value);
}

inline void EmMemWriteWord(emuptr address, uint32_t value) {
    if (EmMemWatch::Armed()) [[unlikely]] EmMemWatch::Write(address, 2);
    EmMemoryBank* bank = EmMemGetBank(address);
    if (bank == &EmBankDRAM::gBank && !(address & 1) && address <= gRAM.dynamicSize) {
        uint32_t offset = address & gRAM.mask;
        if (!EmBankRAMStore::TouchesScreen(offset, 2)) [[likely]] {
            EmBankRAMStore::PutWord(offset, uint16_t(value));
            return;
        }
    }
    bank->writeWord(address, value & 0xFFFF);
}

inline void EmMemWriteByte(emuptr address, uint32_t value) {
    if (EmMemWatch::Armed()) [[unlikely]] EmMemWatch::Write(address, 1);
    EmMemoryBank* bank = EmMemGetBank(address);
    if (bank == &EmBankDRAM::gBank && address <= gRAM.dynamicSize) {
        uint32_t offset = address & gRAM.mask;
        if (!EmBankRAMStore::TouchesScreen(offset, 1)) [[likely]] {
            EmBankRAMStore::PutByte(offset, uint8_t(value));
            return;
        }
    }
    bank->writeByte(address, value & 0xFF);
}

// Byte-wise copies through the checked accessors, each byte with its own watch test.
void EmMemReadBlock(void* destination, emuptr source, size_t count);
void EmMemWriteBlock(emuptr destination, const void* source, size_t count);

// Bytes before the first zero byte, looking at no more than maxLength bytes (maxLength when
// no zero byte is among them): a guest string need not be terminated.
size_t EmMemStringLength(emuptr address, size_t maxLength);
// Copies a string and its terminator into a host buffer of destinationSize bytes. A longer
// guest string is cut and terminated; returns whether it fit whole. destinationSize 0 copies
// nothing and returns false.
bool EmMemReadString(char* destination, emuptr source, size_t destinationSize);
// Copies a host string and its terminator into emulated memory.
void EmMemWriteString(emuptr destination, const char* source);

// ---------------------------------------------------------------------------------------------
// Host-tool accessors (installer, debugger, console commands). They never raise a guest
// exception and skip the watch tests: they run with the debugger's host-access flag set and
// inside a full-access scope (so protected storage is written and unclaimed pages answer all
// ones), split odd word and long accesses into bytes, and answer all ones for register
// addresses that no block claims and for pages without a bank.

uint32_t EmMemHostReadLong(emuptr address);
uint32_t EmMemHostReadWord(emuptr address);
uint32_t EmMemHostReadByte(emuptr address);
void EmMemHostWriteLong(emuptr address, uint32_t value);
void EmMemHostWriteWord(emuptr address, uint32_t value);
void EmMemHostWriteByte(emuptr address, uint32_t value);

void EmMemHostReadBlock(void* destination, emuptr source, size_t count);
void EmMemHostWriteBlock(emuptr destination, const void* source, size_t count);
size_t EmMemHostStringLength(emuptr address, size_t maxLength);
bool EmMemHostReadString(char* destination, emuptr source, size_t destinationSize);
void EmMemHostWriteString(emuptr destination, const char* source);

// ---------------------------------------------------------------------------------------------

// Lifts storage write protection and silences the dummy bank for its lifetime. Scopes nest;
// the outermost restores the protection it found.
class FullAccessScope {
public:
    FullAccessScope();
    ~FullAccessScope();
    FullAccessScope(const FullAccessScope&) = delete;
    FullAccessScope& operator=(const FullAccessScope&) = delete;

private:
    bool fSavedWriteProtect;
};
