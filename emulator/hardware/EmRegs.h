// Base of every memory-mapped register block: one address range, answered through per-byte
// tables of read and write handlers that the block's BuildHandlerTable fills on every rebuild
// of the bank table.
#pragma once

#include <cstdint>
#include <vector>

#include "common/Savestate.h"
#include "emulator/hardware/EmMemory.h"

class Savestate;
class SavestateProbe;
class SavestateLoader;

class EmRegs {
public:
    // Handlers get the access's address and size (1, 2 or 4 bytes).
    using ReadFunction = uint32_t (EmRegs::*)(emuptr address, int size);
    using WriteFunction = void (EmRegs::*)(emuptr address, int size, uint32_t value);

    EmRegs() = default;
    virtual ~EmRegs() = default;
    EmRegs(const EmRegs&) = delete;
    EmRegs& operator=(const EmRegs&) = delete;

    virtual void Initialize() {}
    virtual void Reset(bool /*hard*/) {}
    virtual void Save(Savestate&) {}
    virtual void Save(SavestateProbe&) {}
    virtual void Load(SavestateLoader&) {}
    virtual void Teardown() {}
    // Installs the default handlers over the whole range, then the registers' own.
    virtual void BuildHandlerTable() = 0;

    virtual uint32_t ReadLong(emuptr address);
    virtual uint32_t ReadWord(emuptr address);
    virtual uint32_t ReadByte(emuptr address);
    virtual void WriteLong(emuptr address, uint32_t value);
    virtual void WriteWord(emuptr address, uint32_t value);
    virtual void WriteByte(emuptr address, uint32_t value);

    // The address lies in the block and has a register (the size is not looked at).
    virtual bool ValidAddress(emuptr address, uint32_t size);
    // The byte of the block's backing store.
    virtual uint8_t* HostAddress(emuptr address) = 0;
    virtual emuptr StartAddress() = 0;
    virtual uint32_t GetAddressRange() = 0;
    virtual bool AllowsOddAddress(emuptr /*address*/, uint32_t /*size*/) { return false; }
    // Addresses from the start that have handlers; a block whose registers fill only the front
    // of its range answers the rest in its own accessors.
    virtual uint32_t HandlerTableSize() { return GetAddressRange(); }

    // Points `count` entries from `first` at the pair; sizes both tables on first use, filled
    // with the default handlers.
    void InstallHandlers(emuptr first, ReadFunction read, WriteFunction write, uint32_t count);
    // The pair may come from two classes (a base's standard read, the block's own write).
    template <class ReadBlock, class WriteBlock>
    void InstallHandlers(emuptr first, uint32_t (ReadBlock::*read)(emuptr, int),
                         void (WriteBlock::*write)(emuptr, int, uint32_t), uint32_t count) {
        InstallHandlers(first, static_cast<ReadFunction>(read), static_cast<WriteFunction>(write), count);
    }
    void InstallDefaultHandlers();

    // Standard handlers. Default: reads all ones, ignores writes (an address without a register).
    uint32_t ReadDefault(emuptr address, int size);
    void WriteDefault(emuptr address, int size, uint32_t value);
    uint32_t ReadZero(emuptr address, int size);
    void WriteIgnored(emuptr address, int size, uint32_t value);
    // A backing store of host-order 16-bit words (the Dragonball processor blocks).
    uint32_t ReadRegisterWords(emuptr address, int size);
    void WriteRegisterWords(emuptr address, int size, uint32_t value);
    // A backing store of big-endian bytes (LCD controllers, logic chips).
    uint32_t ReadRegisterBytes(emuptr address, int size);
    void WriteRegisterBytes(emuptr address, int size, uint32_t value);

protected:
    std::vector<ReadFunction> fReadFunctions;
    std::vector<WriteFunction> fWriteFunctions;

private:
    uint32_t Dispatch(emuptr address, int size);
    void Dispatch(emuptr address, int size, uint32_t value);
};

// Reverses the byte order of a 32-bit word in place.
inline void ByteswapLong(uint32_t& value) { value = __builtin_bswap32(value); }
