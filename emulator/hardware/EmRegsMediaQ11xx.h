// MediaQ MQ11xx graphics controller of the colour Palm, Acer, HandEra and Sony devices: an 8 KiB
// register file seen through programmable byte lanes, the frame-buffer scan-out and the 2D
// graphics engine (rectangle copies and fills with a ternary raster operation, straight lines).
// The register window is 256 KiB; addresses past the file read 0 and ignore writes.
#pragma once

#include <array>

#include "emulator/hardware/EmRegs.h"
#include "emulator/hardware/MediaQFramebuffer.h"

class EmRegsMediaQ11xx : public EmRegs, public MediaQFramebuffer<EmRegsMediaQ11xx> {
public:
    static constexpr emuptr kPalmRegisterBase = 0x1F040000;
    static constexpr emuptr kPalmFrameBufferBase = 0x1F000000;
    static constexpr emuptr kHandEraRegisterBase = 0x10C40000;
    static constexpr emuptr kHandEraFrameBufferBase = 0x10C00000;
    static constexpr uint32_t kRegisterFileSize = 0x2000;
    static constexpr uint32_t kAddressRange = 0x40000;
    static constexpr uint32_t kFifoCapacity = 32;
    static constexpr SavestateChunkType kChunkType = 0xD0;

    // Register offsets the block gives a role.
    enum : uint32_t {
        kPowerStatus = 0x004,      // reads with the oscillator-ready fields set
        kGcControl = 0x180,
        kGcHorizontalDisplayEnd = 0x1A0,
        kGcVerticalDisplayEnd = 0x1A4,
        kGcFrameStart = 0x1B0,
        kGcStride = 0x1B8,
        kGeControl = 0x200,
        kGeDimension = 0x204,
        kGeDestination = 0x208,
        kGeSource = 0x20C,
        kGeColourCompare = 0x210,
        kGeClipTopLeft = 0x214,
        kGeClipBottomRight = 0x218,
        kGeSourceForeground = 0x21C,
        kGeSourceBackground = 0x220,
        kGeSourceStride = 0x224,
        kGeDestinationStride = 0x228,
        kGeBaseOffset = 0x22C,
        kGeTest = 0x230,
        kGePattern0 = 0x240,
        kGePattern1 = 0x244,
        kGePatternForeground = 0x248,
        kGePatternBackground = 0x24C,
        kGeEnd = 0x250,
        kByteLaneControl = 0x380,
        kConfiguration = 0x38C,    // read-only
        kPacifiCPanel = 0x624,
        kPalette = 0x800,
        kPaletteEnd = 0xC00,
        kSourceWindow = 0xC00,
        kSourceWindowEnd = 0x1000,
    };

    // `screenLayout` is the device's (EmDevice::ScreenLayout): the scan-out shows only a
    // geometry that fills that screen.
    EmRegsMediaQ11xx(EmRegsFrameBuffer& frameBuffer, emuptr registerBase, emuptr frameBufferBase,
                     uint32_t screenLayout);
    ~EmRegsMediaQ11xx() override;

    void Initialize() override;
    void Reset(bool hard) override;
    void Save(Savestate& savestate) override;
    void Save(SavestateProbe& probe) override;
    void Load(SavestateLoader& loader) override;
    void BuildHandlerTable() override;

    uint32_t ReadLong(emuptr address) override;
    uint32_t ReadWord(emuptr address) override;
    uint32_t ReadByte(emuptr address) override;
    void WriteLong(emuptr address, uint32_t value) override;
    void WriteWord(emuptr address, uint32_t value) override;
    void WriteByte(emuptr address, uint32_t value) override;

    // Only the register file has a host copy; the rest of the window answers 0.
    uint8_t* HostAddress(emuptr address) override;
    emuptr StartAddress() override { return fBase; }
    uint32_t GetAddressRange() override { return kAddressRange; }
    uint32_t HandlerTableSize() override { return kRegisterFileSize; }

    bool LcdEnabled() override { return (Register(kGcControl) & 1) != 0; }
    bool BacklightEnabled() override { return true; }
    bool HasExternalLcd() override { return true; }
    uint16_t LcdGrayLevels() override { return 0xFA50; }

    // Standard handlers of the listed registers: byte lanes, then the register's write action.
    uint32_t ReadRegister(emuptr address, int size);
    void WriteRegister(emuptr address, int size, uint32_t value);

    // The host-order word the controller logic works on.
    uint32_t Register(uint32_t offset) const { return fRegs[offset >> 2]; }

    // What the scan-out asks.
    uint32_t GcRegister(uint32_t offset) const { return Register(offset); }
    uint32_t PaletteWord(uint32_t index) const { return fRegs[(kPalette >> 2) + index]; }
    emuptr FrameBufferBase() const { return fFrameBufferBase; }
    EmRegsFrameBuffer& FrameBufferBlock() { return fFrameBuffer; }
    std::array<uint32_t, 256>& ColourTable() { return fColourTable; }
    bool& PaletteChanged() { return fPaletteChanged; }
    uint32_t ScreenLayout() const { return fScreenLayout; }
    uint32_t ScanDepthCode(uint32_t control) const { return (control >> 4) & 7; }
    uint32_t ScanTurnBits() const { return MediaQ::kGcMirror | MediaQ::kGcColumns; }
    uint64_t ScanFrameStart() const { return Register(kGcFrameStart) & 0x3FFFF; }
    uint32_t ScanWindowSize() const { return MediaQ::kWindowSize; }
    uint32_t ScanColourMask() const { return 0x00FCFCFC; }

    // The raster operation: result bit n is bit (4 Pn + 2 Sn + Dn) of the code, over 16 bits.
    static uint32_t ApplyRop3(uint32_t pattern, uint32_t source, uint32_t destination, uint8_t code);
    // The same over 16 bits, bit by bit, for every code.
    static uint32_t Rop3Formula(uint32_t pattern, uint32_t source, uint32_t destination, uint8_t code);

    // Graphics engine (EmRegsMediaQ11xxEngine.cpp).
    // The engine reads its settings from the registers when it needs them, so a register write
    // takes effect at once, as on the chip.
    void StartEngineCommand();
    // Advances a busy rectangle pixel by pixel until it ends or the processor's words run out.
    void RunBlit();
    // A completed write of the source data window appends its word to the FIFO.
    void PushSourceWord(uint32_t offset, bool completes);
    // 32 colours from the bytes of `word`, least significant byte first; inside a byte the bit
    // order of 0x228 bit 28.
    void ExpandMonoWord(uint32_t word, uint16_t* colours, uint16_t one, uint16_t zero) const;
    bool EngineBusy() const { return fEngine.busy; }
    uint32_t FifoCount() const { return fFifoCount; }

protected:
    uint32_t ReadPowerStatus(emuptr address, int size);

private:
    struct Engine {
        bool busy = false;
        uint16_t columnCounter = 0, rowCounter = 0;
        bool patternUsed = false, sourceUsed = false;
        uint16_t leadingFirst = 0, leadingLater = 0;
        std::array<uint16_t, 64> pattern{};
        uint16_t patternColumn = 0, patternRow = 0;
        std::array<uint16_t, 64> sourceBuffer{};
        uint16_t sourceIndex = 0, sourceFill = 0;
        uint16_t skip = 0;
        uint16_t sourceX = 0, sourceY = 0;
        uint16_t destinationX = 0, destinationY = 0;
    };

    uint8_t LaneByte(uint32_t offset) const;
    void SetLaneByte(uint32_t offset, uint8_t value);
    void RecomputeLanes();
    void AfterWrite(uint32_t offset, int size, bool completes);
    bool CompletesRegister(emuptr address, int size) const;

    // Engine helpers.
    bool Is16Bit() const { return (Register(kGeDestinationStride) >> 30) == 1; }
    uint32_t BytesPerPixel() const { return Is16Bit() ? 2 : 1; }
    emuptr SurfaceBase() const;
    bool InWindow(emuptr address, uint32_t bytes) const;
    uint32_t ReadMemory(emuptr address, uint32_t bytes);
    emuptr SurfaceAddress(uint32_t x, uint32_t y) const;
    bool NextSourcePixel(uint32_t& colour);
    uint32_t MemorySourcePixel();
    uint32_t ReadMonoBit(emuptr address, uint32_t bit);
    void WritePixel(emuptr address, uint32_t value, uint32_t bytes);
    void TakeSourceWords();
    void AdvancePixel();
    void StartRectangle();
    void DrawLine();

    EmRegsFrameBuffer& fFrameBuffer;
    emuptr fBase;
    emuptr fFrameBufferBase;
    uint32_t fScreenLayout;
    std::array<uint32_t, kRegisterFileSize / 4> fRegs{};
    std::array<uint8_t, 4> fLanes{0, 1, 2, 3};
    emuptr fLastWriteAddress = 0;
    uint32_t fLastWriteSize = 0;
    std::array<uint32_t, kFifoCapacity> fFifo{};
    uint32_t fFifoHead = 0, fFifoCount = 0;
    Engine fEngine;
    std::array<uint32_t, 256> fColourTable{};
    bool fPaletteChanged = true;
};

// The PacifiC's controller: its panel register 0x624 reads with bit 7 set, and a write of it
// redraws the screen.
class EmRegsMediaQ11xxPacifiC : public EmRegsMediaQ11xx {
public:
    using EmRegsMediaQ11xx::EmRegsMediaQ11xx;
    void BuildHandlerTable() override;

private:
    uint32_t ReadPanel(emuptr address, int size);
    void WritePanel(emuptr address, int size, uint32_t value);
};
