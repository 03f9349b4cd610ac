// The HandEra 330 and 330C: VZ boards whose key rows, LCD and backlight enables, one serial line
// driver, the SPI 2 slave and the SD card's select are set through a CPLD rather than processor
// ports. The board keeps the state the CPLD writes (HandEraBoardState), which the CompactFlash
// card reads too; it carries the touch ADC and a current-sense ADC on SPI 2 and the SD card on
// SPI 1. The 330C repeats its CPLD 2 MiB higher and has a MediaQ display.
#pragma once

#include <array>
#include <memory>

#include "emulator/hardware/EmRegsVZ.h"
#include "emulator/hardware/EmSPISlaveADS784x.h"
#include "emulator/hardware/EmSPISlaveSD.h"
#include "emulator/hardware/handera/HandEraBoardState.h"

// The current-sense ADC: the touch ADC's protocol, every conversion 0xFFFF.
class EmSPISlave330Current : public EmSPISlaveADS784x {
public:
    static constexpr SavestateChunkType kChunkType = 0x120;
    EmSPISlave330Current() : EmSPISlaveADS784x(kUnassigned, kUnassigned, kUnassigned, kUnassigned) {}
    uint16_t Convert(int) const override { return 0xFFFF; }
    void Save(Savestate& savestate) override { SaveChunk(savestate, kChunkType, 1, 0); }
    void Save(SavestateProbe& probe) override;
    void Load(SavestateLoader& loader) override { LoadChunk(loader, kChunkType, "SPISlave330Current", 1); }
};

class EmRegsVZHandEra330 : public EmRegsVZ {
public:
    static constexpr SavestateChunkType kChunkType = 0x110;

    EmRegsVZHandEra330();
    ~EmRegsVZHandEra330() override;

    // The state the CPLD writes and the CompactFlash card reads.
    HandEraBoardState& BoardState() { return fState; }
    EmSPISlaveSD& SDCard() { return *fSD; }
    EmSPISlave330Current& CurrentSense() { return *fCurrent; }

    // EmRegs
    void Reset(bool hard) override;
    // The VZ's chunks, the current-sense ADC's 0x120, then 0x110.
    void Save(SavestateProbe& probe) override;
    void Save(Savestate& savestate) override;
    void Load(SavestateLoader& loader) override;

    // EmHALHandler
    int32_t PendingInterruptLevel() override;
    bool LcdEnabled() override { return fState.lcdOn; }
    bool BacklightEnabled() override { return fState.backlightOn; }
    uint32_t RomWindowSize() override { return 0x200000; }
    uint8_t ReadPortInput(char port) override { return ReadPortExternal(port); }
    uint8_t ReadPortExternal(char port) override;
    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override;
    bool LineDriverOn(int transportKind) override;
    int UartTransportKind(int uart) override;
    bool CardSlotQuery(int slot, uint32_t blockCount) override {
        return slot == 0 && EmSPISlaveSD::CanDescribe(blockCount);
    }
    // Any card change raises the CPLD's interrupt until the guest writes its register 0.
    void CardInserted(int, CardImage&) override { fState.cardChangePending = true; }
    void CardRemoved(int) override { fState.cardChangePending = true; }

    // EmRegsDragonball / EmRegsVZ
    uint16_t ButtonToKeyBit(int button) override;
    int32_t ResetReleaseScans() override { return 25; }
    EmSPISlave* GetSPI2Slave() override;
    EmSPISlave* GetSPI1Slave() override { return fSD.get(); }

private:
    std::unique_ptr<EmSPISlave330Current> fCurrent;
    std::unique_ptr<EmSPISlaveSD> fSD;
    std::unique_ptr<EmSPISlaveADS784x> fADC;
    HandEraBoardState fState;
    // Port inputs of E (answered for no port), F, G, J, K and M.
    std::array<uint16_t, 6> fPortInputs{0x00F0, 0x0082, 0x0027, 0x0008, 0x005C, 0x0020};
    // Kept only to be saved and restored.
    std::array<uint16_t, 8> fReservedA{}, fReservedB{};
    bool fReservedFlagA = true, fReservedFlagB = true;
    std::array<int32_t, 4> fReservedWords{};
};

// The 330C: the MediaQ controller before the board answers the display; a ROM window of 8 MiB.
class EmRegsVZHandEra330c : public EmRegsVZHandEra330 {
public:
    uint32_t RomWindowSize() override { return 0x800000; }
    // The controller answers first; the board has no screen of its own.
    bool FillScreenFrame(ScreenFrame&, bool) override { return false; }
    uint16_t LcdGrayLevels() override { return 0xFA50; }
    void MarkScreen() override {}
    void UnmarkScreen() override {}
    void MarkScreenDirty() override {}
};
