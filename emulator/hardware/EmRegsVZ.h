// The MC68VZ328's on-chip peripherals. Beside the EZ's it has a configurable interrupt level
// register, ports J, K and M, and no hardware-ID detect. Board subclasses derive from EmRegsVZ or,
// when an external LCD controller drives the display, from EmRegsVZNoScreen.
#pragma once

#include "emulator/hardware/EmRegsDragonball.h"

class EmSPISlave;

class EmRegsVZ : public EmRegsDragonball {
public:
    enum : uint16_t {
        kILCR = 0x314,
    };

    // Port D pin numbers of the IRQ2 and IRQ3 inputs.
    static constexpr uint8_t kIrq2Pin = 0x20;
    static constexpr uint8_t kIrq3Pin = 0x40;

    EmRegsVZ() = default;

    // EmRegs
    void BuildHandlerTable() override;

    // EmHALHandler
    int32_t PendingInterruptLevel() override;

    // IRQ2 (port D bit 5) and IRQ3 (bit 6) from the pin's level now and before; board and
    // peripheral code call them when the pin may have changed.
    void RecomputeIrq2(bool previousLevel);
    void RecomputeIrq3(bool previousLevel);

    // Key scans Palm OS makes while booting; the held button is released after twice as many
    // port D reads.
    virtual int32_t ResetReleaseScans() { return 18; }

    // The slaves on SPI 2 (the EZ-compatible master) and on SPI 1; boards answer them.
    virtual EmSPISlave* GetSPI2Slave() { return nullptr; }
    virtual EmSPISlave* GetSPI1Slave() { return nullptr; }
    // Boards that drive a slave's chip select from the SPI 1 transfers follow them here.
    virtual void SPI1TransferBegin() {}
    virtual void SPI1TransferEnd() {}

    // The interrupt level of each IPR bit under the current ILCR; -1 for bits without a level.
    void LevelTable(int32_t levels[32]);

    // The touch controller's and SPI 1 slave's chunks, ahead of the block's own.
    void Save(Savestate& savestate) override;
    void Save(SavestateProbe& probe) override;
    void Load(SavestateLoader& loader) override;

protected:
    std::span<const ResetValue> ResetImage() const override;
    int TimerCount() const override { return 2; }
    bool IsVZ() const override { return true; }
    int32_t ResetReleaseReads() override { return 2 * ResetReleaseScans(); }
    void BeforePortWrite() override;
    void AfterPortWrite() override;

private:
    void RecomputeIrqPin(uint8_t pin, bool previousLevel, uint16_t edgeBit, uint16_t polarityBit,
                         uint32_t iprBit);

    bool fLineABeforeWrite = false;
};

// A VZ whose display belongs to an external controller later in the chain.
class EmRegsVZNoScreen : public EmRegsVZ {
public:
    bool FillScreenFrame(ScreenFrame& frame, bool fullRefresh) override;
    uint16_t LcdGrayLevels() override;
    // The frame buffer belongs to the external controller.
    void MarkScreen() override {}
    void UnmarkScreen() override {}
    void MarkScreenDirty() override {}
};
