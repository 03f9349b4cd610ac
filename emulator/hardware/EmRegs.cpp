/*
 * Implements the handler tables of the register-block base. Each byte address maps, by its offset
 * from StartAddress, to one read and one write member-function pointer, and every sized access
 * dispatches through the entry of its first byte. Both tables are created full of the default
 * handlers on the first InstallHandlers call, so a block must build its table before any access
 * reaches Dispatch. The standard handlers serve blocks whose registers sit in a store of
 * host-order words or of big-endian bytes.
 */
#include "emulator/hardware/EmRegs.h"

#include <cstring>

#include "common/Diagnostics.h"

void EmRegs::InstallHandlers(emuptr first, ReadFunction read, WriteFunction write, uint32_t count) {
    // Both tables are sized together and only once. Later calls overwrite entries, so whichever
    // install comes last wins for a shared byte.
    if (fReadFunctions.empty()) {
        fReadFunctions.assign(HandlerTableSize(), &EmRegs::ReadDefault);
        fWriteFunctions.assign(HandlerTableSize(), &EmRegs::WriteDefault);
    }
    // The offset is taken in signed 64-bit arithmetic, so a first address below the block's start
    // gives a negative index that the assertion catches instead of wrapping to a huge value.
    long index = long(int64_t(first) - int64_t(StartAddress()));
    EmAssert(index >= 0);
    EmAssert(index < (long)fReadFunctions.size());
    // The loop stops at the table's end, so a count running past it installs only what fits. For
    // example, with a table of 0x10 entries, index 0xE and count 4, only 2 entries are installed.
    for (uint32_t i = 0; i < count && size_t(index) + i < fReadFunctions.size(); ++i) {
        fReadFunctions[size_t(index) + i] = read;
        fWriteFunctions[size_t(index) + i] = write;
    }
}

void EmRegs::InstallDefaultHandlers() {
    InstallHandlers(StartAddress(), &EmRegs::ReadDefault, &EmRegs::WriteDefault, HandlerTableSize());
}

uint32_t EmRegs::Dispatch(emuptr address, int size) {
    ReadFunction fn = nullptr;
    // An address below the start wraps to a huge unsigned index that fails the bound test, leaving
    // fn null for the assertion. A word or long access is served entirely by its first byte's
    // handler.
    size_t index = address - StartAddress();
    if (index < fReadFunctions.size()) fn = fReadFunctions[index];
    EmAssert(fn);
    return (this->*fn)(address, size);
}

void EmRegs::Dispatch(emuptr address, int size, uint32_t value) {
    WriteFunction fn = nullptr;
    size_t index = address - StartAddress();
    if (index < fWriteFunctions.size()) fn = fWriteFunctions[index];
    EmAssert(fn);
    (this->*fn)(address, size, value);
}

uint32_t EmRegs::ReadLong(emuptr address) { return Dispatch(address, 4); }
uint32_t EmRegs::ReadWord(emuptr address) { return Dispatch(address, 2); }
uint32_t EmRegs::ReadByte(emuptr address) { return Dispatch(address, 1); }
void EmRegs::WriteLong(emuptr address, uint32_t value) { Dispatch(address, 4, value); }
void EmRegs::WriteWord(emuptr address, uint32_t value) { Dispatch(address, 2, value); }
void EmRegs::WriteByte(emuptr address, uint32_t value) { Dispatch(address, 1, value); }

// Any byte still holding ReadDefault counts as having no register, even when a block installs
// ReadDefault on purpose.
bool EmRegs::ValidAddress(emuptr address, uint32_t) {
    size_t index = address - StartAddress();
    return address >= StartAddress() && index < fReadFunctions.size() &&
           fReadFunctions[index] != &EmRegs::ReadDefault;
}

uint32_t EmRegs::ReadDefault(emuptr, int) { return 0xFFFFFFFF; }
void EmRegs::WriteDefault(emuptr, int, uint32_t) {}
uint32_t EmRegs::ReadZero(emuptr, int) { return 0; }
void EmRegs::WriteIgnored(emuptr, int, uint32_t) {}

namespace {
uint16_t GetHostWord(const uint8_t* p) {
    uint16_t value;
    std::memcpy(&value, p, 2);
    return value;
}
void PutHostWord(uint8_t* p, uint16_t value) { std::memcpy(p, &value, 2); }
// The byte of an address in a word store lives at its address ^ 1.
uint8_t* SwappedByte(uint8_t* p) { return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) ^ 1); }
}  // namespace

// A long is two host words read high word first. A size other than 1, 2 or 4 reads 0.
uint32_t EmRegs::ReadRegisterWords(emuptr address, int size) {
    uint8_t* p = HostAddress(address);
    switch (size) {
        case 1: return *SwappedByte(p);
        case 2: return GetHostWord(p);
        case 4: return uint32_t(GetHostWord(p)) << 16 | GetHostWord(p + 2);
    }
    return 0;
}

void EmRegs::WriteRegisterWords(emuptr address, int size, uint32_t value) {
    uint8_t* p = HostAddress(address);
    switch (size) {
        case 1: *SwappedByte(p) = uint8_t(value); break;
        case 2: PutHostWord(p, uint16_t(value)); break;
        case 4:
            PutHostWord(p, uint16_t(value >> 16));
            PutHostWord(p + 2, uint16_t(value));
            break;
    }
}

// Assembles the value most significant byte first from consecutive store bytes. No byte swap is
// needed because the store already holds big-endian bytes.
uint32_t EmRegs::ReadRegisterBytes(emuptr address, int size) {
    const uint8_t* p = HostAddress(address);
    switch (size) {
        case 1: return p[0];
        case 2: return uint32_t(p[0] << 8 | p[1]);
        case 4: return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }
    return 0;
}

void EmRegs::WriteRegisterBytes(emuptr address, int size, uint32_t value) {
    uint8_t* p = HostAddress(address);
    switch (size) {
        case 4:
            p[0] = uint8_t(value >> 24);
            p[1] = uint8_t(value >> 16);
            p[2] = uint8_t(value >> 8);
            p[3] = uint8_t(value);
            break;
        case 2:
            p[0] = uint8_t(value >> 8);
            p[1] = uint8_t(value);
            break;
        case 1: p[0] = uint8_t(value); break;
    }
}
