// Stand-in for the USB controller of the Sony PEG models: a four-byte window that answers the one
// handshake the Palm OS driver performs (0xFB written to the third byte makes the second read
// 0xC0). No USB traffic.
#pragma once

#include <array>

#include "emulator/hardware/EmRegs.h"

class EmRegsUsbCLIE : public EmRegs {
public:
    static constexpr SavestateChunkType kChunkType = 0x150;
    // With a base of 0 the window lies `offset` past the end of the ROM window.
    static constexpr uint32_t kPastRomOffset = 0x100000;
    static constexpr emuptr kPegS320Base = 0x11000000;
    static constexpr emuptr kPegT400Base = 0x10900000;  // also the N600C and T600

    EmRegsUsbCLIE(uint32_t offset, emuptr base) : fOffset(offset), fBase(base) {}

    void Initialize() override { fRegs.fill(0); }
    void Reset(bool hard) override;
    void Save(SavestateProbe& probe) override;
    void Save(Savestate& savestate) override;
    void Load(SavestateLoader& loader) override;
    void BuildHandlerTable() override;

    uint8_t* HostAddress(emuptr address) override { return fRegs.data() + (address - StartAddress()); }
    // Computed on every use: the ROM window may move.
    emuptr StartAddress() override;
    uint32_t GetAddressRange() override { return uint32_t(fRegs.size()); }

private:
    void WriteHandshake(emuptr address, int size, uint32_t value);

    uint32_t fOffset;
    emuptr fBase;
    std::array<uint8_t, 4> fRegs{};
};
