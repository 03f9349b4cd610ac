// The 68000 address space of quarvel: one bank pointer per 64 KiB page, the checked accessors
// that every emulated access goes through, host-tool accessors that never fault the guest, and
// the full-access scope that lets host code write protected storage RAM.
#pragma once

#include <cstddef>
#include <cstdint>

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

inline uint32_t EmMemReadLong(emuptr address) {
    if (EmMemWatch::Armed()) [[unlikely]] EmMemWatch::Read(address, 4);
    return EmMemGetBank(address)->readLong(address);
}

// Also the 68000's opcode fetch.
inline uint32_t EmMemReadWord(emuptr address) {
    if (EmMemWatch::Armed()) [[unlikely]] EmMemWatch::Read(address, 2);
    return EmMemGetBank(address)->readWord(address);
}

inline uint32_t EmMemReadByte(emuptr address) {
    if (EmMemWatch::Armed()) [[unlikely]] EmMemWatch::Read(address, 1);
    return EmMemGetBank(address)->readByte(address);
}

inline void EmMemWriteLong(emuptr address, uint32_t value) {
    if (EmMemWatch::Armed()) [[unlikely]] EmMemWatch::Write(address, 4);
    EmMemGetBank(address)->writeLong(address, value);
}

inline void EmMemWriteWord(emuptr address, uint32_t value) {
    if (EmMemWatch::Armed()) [[unlikely]] EmMemWatch::Write(address, 2);
    EmMemGetBank(address)->writeWord(address, value & 0xFFFF);
}

inline void EmMemWriteByte(emuptr address, uint32_t value) {
    if (EmMemWatch::Armed()) [[unlikely]] EmMemWatch::Write(address, 1);
    EmMemGetBank(address)->writeByte(address, value & 0xFF);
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
