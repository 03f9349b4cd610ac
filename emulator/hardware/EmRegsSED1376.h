// Epson SED1376 LCD controller: 180 byte registers and a 256-colour palette. The Palm m505 and
// m515 use it through EmRegsSED1376PalmGeneric, which adds their 160x160 scan-out of 1 to 16
// bits per pixel from the frame-buffer block.
#pragma once

#include <array>

#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmRegs.h"

class EmRegsFrameBuffer;

class EmRegsSED1376 : public EmRegs, public EmHALHandler {
public:
    static constexpr emuptr kRegisterBase = 0x1FF80000;
    static constexpr emuptr kVideoBase = 0x1FFA0000;
    static constexpr SavestateChunkType kChunkType = 0xB0;

    enum : uint8_t {
        kProductCode = 0x00,
        kBlueWrite = 0x08,  // palette components to write, then the index in 0x0B
        kGreenWrite = 0x09,
        kRedWrite = 0x0A,
        kPaletteWriteIndex = 0x0B,
        kBlueRead = 0x0C,  // read back: the index goes to 0x0F, the components appear here
        kGreenRead = 0x0D,
        kRedRead = 0x0E,
        kPaletteReadIndex = 0x0F,
        kDisplayMode = 0x70,    // bits 0-2 depth code, bit 6 grey
        kSpecialEffects = 0x71, // bit 6: 16-bit pixels with the even byte high
        kStartAddress0 = 0x7C,  // start in 32-bit words: low, middle, high
        kStartAddress1 = 0x7D,
        kStartAddress2 = 0x7E,
        kHorizontalStart0 = 0x84,  // in 32-bit units
        kHorizontalStart1 = 0x85,
        kVerticalStart0 = 0x88,    // in lines
        kVerticalStart1 = 0x89,
        kHorizontalEnd0 = 0x8C,
        kHorizontalEnd1 = 0x8D,
        kVerticalEnd0 = 0x90,
        kVerticalEnd1 = 0x91,
        kGpioStatus = 0xA0,        // reads with bit 7 set
        kGpioControl = 0xAC,       // bit 5 LCD on, bit 4 backlight on
    };

    explicit EmRegsSED1376(EmRegsFrameBuffer& frameBuffer);
    ~EmRegsSED1376() override;

    void Reset(bool hard) override;
    void Save(Savestate& savestate) override;
    void Save(SavestateProbe& probe) override;
    void Load(SavestateLoader& loader) override;
    void BuildHandlerTable() override;

    uint8_t* HostAddress(emuptr address) override { return fRegs.data() + (address - kRegisterBase); }
    emuptr StartAddress() override { return kRegisterBase; }
    uint32_t GetAddressRange() override { return uint32_t(fRegs.size()); }

    bool LcdEnabled() override { return (fRegs[kGpioControl] & 0x20) != 0; }
    bool BacklightEnabled() override { return (fRegs[kGpioControl] & 0x10) != 0; }
    bool HasExternalLcd() override { return true; }

    uint32_t PaletteEntry(uint8_t index) const { return fPalette[index]; }

protected:
    EmRegsFrameBuffer& fFrameBuffer;
    std::array<uint8_t, 180> fRegs{};
    // Palette colours start opaque black: neither power-up nor reset sets them.
    std::array<uint32_t, 256> fPalette{};
    std::array<uint32_t, 256> fGrayPalette{};
    bool fPaletteChanged = true;

private:
    void WriteRefresh(emuptr address, int size, uint32_t value);
    uint32_t ReadGpioStatus(emuptr address, int size);
    void WritePaletteIndex(emuptr address, int size, uint32_t value);
    void WritePaletteReadIndex(emuptr address, int size, uint32_t value);
};

class EmRegsSED1376PalmGeneric : public EmRegsSED1376 {
public:
    using EmRegsSED1376::EmRegsSED1376;

    bool FillScreenFrame(ScreenFrame& frame, bool fullRefresh) override;
    uint16_t LcdGrayLevels() override { return 0xFA50; }
};
