// The LCD controller of the NR70 series: a MediaQ-style controller without a graphics engine. Its
// register file holds the graphics-controller and palette registers that the MediaQ scan-out
// reads; its frame buffer is 320 KiB of video memory, scanned without the 90-degree turn.
#pragma once

#include <algorithm>
#include <array>

#include "emulator/hardware/EmRegs.h"
#include "emulator/hardware/MediaQFramebuffer.h"

class EmRegsMQLCDControlT2 : public EmRegs, public MediaQFramebuffer<EmRegsMQLCDControlT2> {
public:
    static constexpr emuptr kRegisterBase = 0x1F050000;
    static constexpr emuptr kFrameBufferBase = 0x1F000000;
    static constexpr uint32_t kRegisterFileSize = 0x2000;
    static constexpr uint32_t kWindowSize = 0x50000;
    static constexpr SavestateChunkType kChunkType = 0x180;

    enum : uint32_t {
        kGcControl = 0x180,
        kGcFrameStart = 0x1B0,  // all 32 bits
        kGcStride = 0x1B8,
        kNoRegister = 0x380,    // reads 0
        kPalette = 0x800,
        kPaletteEnd = 0xC00,
    };

    // `screenLayout` is the device's (EmDevice::ScreenLayout).
    EmRegsMQLCDControlT2(EmRegsFrameBuffer& frameBuffer, emuptr registerBase, emuptr frameBufferBase,
                         uint32_t screenLayout);
    ~EmRegsMQLCDControlT2() override;

    void Initialize() override { fPaletteChanged = true; }
    void Reset(bool hard) override;
    void Save(Savestate& savestate) override;
    void Save(SavestateProbe& probe) override;
    void Load(SavestateLoader& loader) override;
    void BuildHandlerTable() override;

    uint8_t* HostAddress(emuptr address) override { return fRegs.data() + (address - fBase); }
    emuptr StartAddress() override { return fBase; }
    uint32_t GetAddressRange() override { return kRegisterFileSize; }

    bool LcdEnabled() override { return (GcRegister(kGcControl) & 1) != 0; }
    bool BacklightEnabled() override { return true; }
    bool HasExternalLcd() override { return true; }
    uint16_t LcdGrayLevels() override { return 0xFA50; }

    // The working word of a register: the value at r in bits 0-15, the one at r + 2 above.
    uint32_t GcRegister(uint32_t offset) const { return uint32_t(Half(offset)) | uint32_t(Half(offset + 2)) << 16; }
    uint32_t PaletteWord(uint32_t index) const { return GcRegister(kPalette + 4 * index); }
    emuptr FrameBufferBase() const { return fFrameBufferBase; }
    EmRegsFrameBuffer& FrameBufferBlock() { return fFrameBuffer; }
    std::array<uint32_t, 256>& ColourTable() { return fColourTable; }
    bool& PaletteChanged() { return fPaletteChanged; }
    uint32_t ScreenLayout() const { return fScreenLayout; }
    // Every depth code from 4 up shows 16-bit pixels; memory lines always run across.
    uint32_t ScanDepthCode(uint32_t control) const { return std::min<uint32_t>((control >> 4) & 0xF, 4); }
    uint32_t ScanTurnBits() const { return 0; }
    uint64_t ScanFrameStart() const { return GcRegister(kGcFrameStart); }
    uint32_t ScanWindowSize() const { return kWindowSize; }
    uint32_t ScanColourMask() const { return 0x00FFFFFF; }

private:
    uint16_t Half(uint32_t offset) const { return uint16_t(fRegs[offset] << 8 | fRegs[offset + 1]); }
    void WriteRefresh(emuptr address, int size, uint32_t value);
    void WritePalette(emuptr address, int size, uint32_t value);

    EmRegsFrameBuffer& fFrameBuffer;
    emuptr fBase;
    emuptr fFrameBufferBase;
    uint32_t fScreenLayout;
    std::array<uint8_t, kRegisterFileSize> fRegs{};
    std::array<uint32_t, 256> fColourTable{};
    bool fPaletteChanged = true;
};
