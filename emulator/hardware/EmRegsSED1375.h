// Epson SED1375 LCD controller of the Palm IIIc and the PEG-S500C: 32 byte registers, a
// 256-entry colour look-up table loaded one component at a time, and a 160x160 scan-out of 1, 2,
// 4 or 8 bits per pixel from the frame-buffer block.
#pragma once

#include <array>

#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmRegs.h"

class EmRegsFrameBuffer;

class EmRegsSED1375 : public EmRegs, public EmHALHandler {
public:
    static constexpr emuptr kRegisterBase = 0x1F01FFE0;
    static constexpr emuptr kVideoBase = 0x1F000000;
    static constexpr SavestateChunkType kChunkType = 0xC0;

    enum : uint8_t {
        kRevisionCode = 0x00,
        kModeRegister0 = 0x02,        // bits 6-7 depth code, bit 3 display off
        kHorizontalWidth = 0x04,      // (pixels / 8) - 1
        kVerticalHeight0 = 0x05,      // lines - 1, low byte
        kVerticalHeight1 = 0x06,      // high bits
        kRevisionShadow = 0x0A,       // reads with bit 7 set
        kStartAddress0 = 0x0C,        // start in 16-bit words: low, middle, high
        kStartAddress1 = 0x0D,
        kStartAddress2 = 0x10,
        kLookUpAddress = 0x15,
        kLookUpData = 0x17,
    };

    explicit EmRegsSED1375(EmRegsFrameBuffer& frameBuffer);
    ~EmRegsSED1375() override;

    void Initialize() override;
    void Reset(bool hard) override;
    void Save(Savestate& savestate) override;
    void Save(SavestateProbe& probe) override;
    void Load(SavestateLoader& loader) override;
    void BuildHandlerTable() override;

    uint8_t* HostAddress(emuptr address) override { return fRegs.data() + (address - kRegisterBase); }
    emuptr StartAddress() override { return kRegisterBase; }
    uint32_t GetAddressRange() override { return uint32_t(fRegs.size()); }

    bool LcdEnabled() override { return (fRegs[kModeRegister0] & 0x08) == 0; }
    bool BacklightEnabled() override { return true; }
    bool HasExternalLcd() override { return true; }
    bool FillScreenFrame(ScreenFrame& frame, bool fullRefresh) override;
    uint16_t LcdGrayLevels() override { return 0xFA50; }

    uint32_t LookUpEntry(uint8_t index) const { return fLookUp[index]; }

private:
    void ClearLookUp();
    void WriteRefresh(emuptr address, int size, uint32_t value);
    uint32_t ReadRevisionShadow(emuptr address, int size);
    void WriteLookUpAddress(emuptr address, int size, uint32_t value);
    uint32_t ReadLookUpData(emuptr address, int size);
    void WriteLookUpData(emuptr address, int size, uint32_t value);
    void NextComponent();

    EmRegsFrameBuffer& fFrameBuffer;
    std::array<uint8_t, 32> fRegs{};
    std::array<uint32_t, 256> fLookUp{};
    uint8_t fLookUpIndex = 0;
    uint8_t fLookUpPhase = 0;  // 0 red, 1 green, 2 blue
};
