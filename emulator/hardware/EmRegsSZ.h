// The MC68SZ328's on-chip peripherals. The system page at 0xFFFFF000 follows the VZ (the
// timers, PWM, RTC, UARTs and the interrupt status rule are the shared Dragonball units); below
// it lies a second group of modules from 0xFFFE0000, among them the colour LCD controller and an
// analog sampler. Almost every interrupt source has a programmable level, ports run from A to R,
// and 100 KiB of static RAM sit on the chip (EmRegsESRAM, a block of its own that this one
// maps). Boards derive from EmRegsSZ or, when an external controller drives the display, from
// EmRegsSZNoScreen, and answer the key matrix, the sampler and their board lines.
#pragma once

#include <array>
#include <memory>

#include "emulator/hardware/EmRegsDragonball.h"

class EmRegsESRAM;

class EmRegsSZ : public EmRegsDragonball {
public:
    static constexpr emuptr kBlockStart = 0xFFFE0000;
    static constexpr uint32_t kBlockSize = 0x1FD10;  // 130,320 bytes, to 0xFFFFFD0F

    // Offset (from kStart, as the shared units count) of an address in the module group at
    // 0xFFFE0000.
    static constexpr int32_t Module(uint32_t offset) { return int32_t(kBlockStart + offset - kStart); }

    enum : int32_t {
        // Module group (offsets from 0xFFFE0000 through Module()).
        kSamplerSample = 0x202,
        kSamplerControl = 0x210,  // 32 bits: bit 0 enable, bits 15, 13, 12 mode
        kSamplerStatus = 0x21C,   // 32 bits
        kLcdStart = 0x800,        // 32 bits
        kLcdSize = 0x804,         // 15-9 width / 8, 8-0 lines
        kLcdPageWidth = 0x806,    // 9-0 words per line
        kLcdFormat = 0x814,       // 11-9 pixel format
        kLcdPanning = 0x81E,      // 3-0
        kLcdColourTable = 0xA00,  // 256 words
        // System page (offsets from kStart).
        kChipId = 0x004,
        kRomBase = 0x100,
        kRomChipSelect = 0x110,  // bit 0 enable, bits 3-1 size
        kESRAMBase = 0x184,      // bits 15-2: address bits 31-18
        kDramControl = 0x18A,    // bit 14 picks the size formula, bit 5 feeds it
        kDramChipSelect = 0x190,  // bits 3-1 size, 12-11 size shift, 13 write protection
        kESRAMControl = 0x194,   // bit 0 enable
        kPllFrequency1 = 0x202,  // 14-11 integer factor, 9-0 numerator
        kPllFrequency2 = 0x204,  // 14-11 pre-divider - 1, 9-0 denominator - 1
        kClockDivider = 0x20C,   // bit 10 bypass, bits 9-8 divider
        kLevelRegisters = 0x314,  // seven words to 0x320
        kSPIRXD = 0x700,
        kSPITXD = 0x702,
        kSPIControl = 0x704,  // 9 enable, 8 exchange, 3-0 bit count - 1
        kDramController = 0xC00,  // bits 15-12 of the high word: 8 enables the RAM
    };

    EmRegsSZ();
    ~EmRegsSZ() override;

    // The register factory adds the ESRAM block to the bank beside this one; until then (and in
    // tests that never hand it over) this block owns it.
    std::unique_ptr<EmRegsESRAM> TakeESRAM();
    EmRegsESRAM& ESRAM() { return *fESRAM; }

    // EmRegs
    void Initialize() override;
    void Reset(bool hard) override;
    void BuildHandlerTable() override;
    // Chunk 0x170 (EmRegsSZSavestate.cpp), after the touch controller's.
    void Save(SavestateProbe& probe) override;
    void Save(Savestate& savestate) override;
    void Load(SavestateLoader& loader) override;

    // EmHALHandler
    int32_t PendingInterruptLevel() override;
    void InjectButton(int button, bool released) override;
    uint8_t ReadPortInput(char port) override;
    uint8_t ReadPortExternal(char port) override;
    void PortWritten(char port, uint8_t oldValue, uint8_t newValue) override;
    uint32_t DynamicRamSize() override;
    uint32_t RomWindowSize() override;
    uint32_t RomBaseAddress() override;
    bool RomChipSelectEnabled() override;
    uint32_t SystemClockHz() override;
    // The timers' and the PWM's clock: the system clock through the PLLCR divider (bit 10
    // bypasses it).
    uint32_t TimerClockHz() override;
    bool RamBanksEnabled() override;
    bool FillScreenFrame(ScreenFrame& frame, bool fullRefresh) override;
    uint16_t LcdGrayLevels() override { return 0x3210; }

    // Key columns of port D: a column reads 0 while a pressed key of a driven row sits on it.
    uint16_t GetKeyBits() override;
    // The slave that answers the SPI master: the board's, selected by its pins; none here.
    virtual EmSPISlave* GetSPISlave() { return nullptr; }
    // Port interrupt status and IPR bit of ports D to R from EN, DIR, EDGE, POL, the input and
    // the port's edge latch.
    virtual void RecomputePortInterrupts(char port);
    // The board's analog sample; 0 without a board.
    virtual uint16_t ReadAnalogSample() { return 0; }

    // LCD (EmRegsSZLCD.cpp): the frame buffer's marks and the whole-screen redraw request.
    void MarkScreen() override;
    void UnmarkScreen() override;
    void MarkScreenDirty() override;
    // The 256 frame colours from the colour table.
    void RebuildPalette();
    uint32_t PaletteEntry(int index) const { return fPalette[size_t(index)]; }

    // Level of each IPR bit under the current level registers.
    void LevelTable(int32_t levels[32]);

    uint16_t ModuleReg16(uint32_t offset) const { return Reg16(Module(offset)); }
    uint32_t ModuleReg32(uint32_t offset) const { return Reg32(Module(offset)); }
    uint8_t PortEdgeLatch(char port) const { return fPortEdgeLatch[size_t(port - 'D')]; }
    // A board line that reached a pin of port D or later marks an edge there.
    void LatchPortEdges(char port, uint8_t bits) { fPortEdgeLatch[size_t(port - 'D')] |= bits; }
    uint8_t SamplerPhase() const { return fSamplerPhase; }
    bool PaletteDirty() const { return fPaletteDirty; }

protected:
    // A board class sets it: the DRAM size formula of its memory controller.
    bool fBoardDramFlag = false;

    std::span<const ResetValue> ResetImage() const override;
    int TimerCount() const override { return 2; }
    // The timers, PWM and UARTs are the VZ's.
    bool IsVZ() const override { return true; }
    int32_t ResetReleaseReads() override { return 40; }
    EmSPISlave* SPIMasterSlave() override { return nullptr; }

private:
    void InstallModuleGroup();
    void InstallSystemRegisters();
    void InstallPortsAR();
    void InstallUartsSZ();
    void InstallLcdSZ();

    uint32_t ReadPortDataSZ(emuptr address, int size);
    void WritePortStatus(emuptr address, int size, uint32_t value);
    void WritePortDEnable(emuptr address, int size, uint32_t value);
    void WriteChipSelect(emuptr address, int size, uint32_t value);
    void WriteDramChipSelect(emuptr address, int size, uint32_t value);
    void WriteDramController(emuptr address, int size, uint32_t value);
    void WriteESRAMMapping(emuptr address, int size, uint32_t value);
    void WriteSPIControl(emuptr address, int size, uint32_t value);
    void WriteSamplerControl(emuptr address, int size, uint32_t value);
    uint32_t ReadSamplerSample(emuptr address, int size);
    void WriteLcdRegisterSZ(emuptr address, int size, uint32_t value);
    void WriteLcdStart(emuptr address, int size, uint32_t value);
    void WriteColourTable(emuptr address, int size, uint32_t value);
    void ApplyESRAMMapping();
    // The frame buffer in bytes: lines + 1 lines of the page width (the marks take one line
    // more than the picture shows).
    uint32_t FrameBufferLength() const;

    std::unique_ptr<EmRegsESRAM> fOwnedESRAM;
    EmRegsESRAM* fESRAM;
    std::array<uint8_t, 15> fPortEdgeLatch{};  // D to R by letter; only the ports that exist
    uint8_t fSamplerPhase = 0;                 // 0-11
    std::array<uint32_t, 256> fPalette{};
    bool fPaletteDirty = true;

    friend class EmRegsSZSavestateAccess;
};

// An SZ whose display belongs to an external controller later in the chain.
class EmRegsSZNoScreen : public EmRegsSZ {
public:
    bool FillScreenFrame(ScreenFrame& frame, bool fullRefresh) override;
    uint16_t LcdGrayLevels() override;
    void MarkScreen() override {}
    void UnmarkScreen() override {}
    void MarkScreenDirty() override {}
};
