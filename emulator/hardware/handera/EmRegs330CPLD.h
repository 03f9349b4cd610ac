// The HandEra 330's CPLD: a status register (key rows, CompactFlash power, access and byte order)
// and a control register (LCD, backlight, a serial line driver, the SPI 2 slave, the SD card's
// select) that set the board's state, and a register 0 whose write acknowledges a card change.
// Only 16-bit accesses act. The 330C repeats the CPLD 2 MiB higher (EmRegs330CPLDMirror).
#pragma once

#include <array>

#include "emulator/hardware/EmRegs.h"
#include "emulator/hardware/handera/HandEraBoardState.h"

class EmSPISlave;

class EmRegs330CPLD : public EmRegs {
public:
    static constexpr SavestateChunkType kChunkType = 0x130;
    static constexpr emuptr k330Base = 0x10E00000;
    static constexpr emuptr k330cBase = 0x10800000;
    static constexpr uint32_t kSize = 256;

    enum : uint32_t { kRegister0 = 0, kStatus = 2, kControl = 4 };
    enum Model { k330 = 0, k330c = 1 };

    EmRegs330CPLD(Model model, HandEraBoardState& board, EmSPISlave& sdCard, emuptr start);

    // The registers keep their values; the board's lines go back to their reset levels.
    void Reset(bool hard) override;
    void Save(SavestateProbe& probe) override;
    void Save(Savestate& savestate) override;
    void Load(SavestateLoader& loader) override;
    void BuildHandlerTable() override;
    uint8_t* HostAddress(emuptr address) override { return fStore.data() + (address - fStart); }
    emuptr StartAddress() override { return fStart; }
    uint32_t GetAddressRange() override { return kSize; }

    uint16_t StatusRegister() const { return fStatus; }
    uint16_t ControlRegister() const { return fControl; }

private:
    uint32_t Read(emuptr address, int size);
    void Write(emuptr address, int size, uint32_t value);
    void WriteStatus(uint16_t value);
    void WriteControl(uint16_t value);

    Model fModel;
    HandEraBoardState& fBoard;
    EmSPISlave& fSD;
    emuptr fStart;
    uint16_t fRegister0 = 0x0002;
    uint16_t fStatus;
    uint16_t fControl = 0x0066;
    std::array<uint8_t, kSize> fStore{};
};

// The 330C's second window onto the CPLD: every access goes to the address 2 MiB lower as the
// guest's own access would, watchpoints included.
class EmRegs330CPLDMirror : public EmRegs {
public:
    static constexpr emuptr kStart = 0x10A00000;
    static constexpr uint32_t kDistance = 0x200000;

    void BuildHandlerTable() override {}
    uint32_t ReadLong(emuptr address) override;
    uint32_t ReadWord(emuptr address) override;
    uint32_t ReadByte(emuptr address) override;
    void WriteLong(emuptr address, uint32_t value) override;
    void WriteWord(emuptr address, uint32_t value) override;
    void WriteByte(emuptr address, uint32_t value) override;
    bool ValidAddress(emuptr, uint32_t) override { return true; }
    // Nothing lies behind the window.
    uint8_t* HostAddress(emuptr) override { return nullptr; }
    emuptr StartAddress() override { return kStart; }
    uint32_t GetAddressRange() override { return EmRegs330CPLD::kSize; }
};
