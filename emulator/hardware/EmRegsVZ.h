// The MC68VZ328's on-chip peripherals. Beside the EZ's it has a configurable interrupt level
// register, ports J, K and M, and no hardware-ID detect. Board subclasses derive from EmRegsVZ or,
// when an external LCD controller drives the display, from EmRegsVZNoScreen.
#pragma once

#include <array>

#include "emulator/hardware/EmRegsDragonball.h"

class EmSPISlave;

class EmRegsVZ : public EmRegsDragonball {
public:
    enum : uint16_t {
        kILCR = 0x314,
        kSPIRXD = 0x700,
        kSPITXD = 0x702,
        kSPICONT1 = 0x704,  // 15-13 data rate, 10 master, 9 enable, 8 exchange, 3-0 bit count
        kSPIINTCS = 0x706,  // 15-8 interrupt enables, 7-0 status
        kSPITEST = 0x708,   // 7-4 receive count, 3-0 transmit count
        kSPISPC = 0x70A,
    };

    // One of SPI 1's eight-word FIFOs. A word pushed into a full FIFO overwrites the oldest.
    struct SPI1Fifo {
        static constexpr int32_t kCapacity = 8;
        std::array<uint16_t, kCapacity> storage{};
        int32_t head = 0;  // index of the oldest word
        int32_t count = 0;

        void Push(uint16_t word);
        uint16_t Pop();  // 0 when empty
        void Clear() { head = count = 0; }
        bool Full() const { return count == kCapacity; }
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

    // SPI 1 at a word boundary: finish the word being shifted, start the next one.
    void SPI1Step();
    // SPIINTCS status bits from the FIFO counts, and the SPI 1 interrupt from them.
    void UpdateSPI1Status();
    bool SPI1Busy() const { return fSPI1Busy; }
    int32_t SPI1CyclesLeft() const { return fSPI1CyclesLeft; }
    const SPI1Fifo& SPI1Receive() const { return fSPI1Rx; }
    const SPI1Fifo& SPI1Transmit() const { return fSPI1Tx; }

    // The interrupt level of each IPR bit under the current ILCR; -1 for bits without a level.
    void LevelTable(int32_t levels[32]);

    void Reset(bool hard) override;

protected:
    std::span<const ResetValue> ResetImage() const override;
    int TimerCount() const override { return 2; }
    bool IsVZ() const override { return true; }
    int32_t ResetReleaseReads() override { return 2 * ResetReleaseScans(); }
    void BeforePortWrite() override;
    void AfterPortWrite() override;
    EmSPISlave* SPIMasterSlave() override { return GetSPI2Slave(); }
    bool UnitBusy() override { return fSPI1Busy; }
    void OnCyclesUnits(uint64_t previousCycles, uint64_t now) override;
    uint64_t UnitsDeadline() const override;
    EmSPISlave* SavedSPI1Slave() override { return GetSPI1Slave(); }
    uint32_t UnitStateWords() const override;
    void SaveUnitState(SavestateChunk& chunk) override;
    bool LoadUnitState(SavestateChunk& chunk) override;

private:
    void InstallSPI1();
    uint32_t ReadSPIRXD(emuptr address, int size);
    void WriteSPITXD(emuptr address, int size, uint32_t value);
    void WriteSPICONT1(emuptr address, int size, uint32_t value);
    uint32_t ReadSPIINTCS(emuptr address, int size);
    void WriteSPIINTCS(emuptr address, int size, uint32_t value);
    uint32_t ReadSPITEST(emuptr address, int size);
    void LoadSPI1Word();
    void RecomputeIrqPin(uint8_t pin, bool previousLevel, uint16_t edgeBit, uint16_t polarityBit,
                         uint32_t iprBit);

    bool fLineABeforeWrite = false;
    SPI1Fifo fSPI1Rx;
    SPI1Fifo fSPI1Tx;
    int32_t fSPI1CyclesLeft = 0;  // CPU cycles until the word being shifted is complete
    uint16_t fSPI1ShiftWord = 0;  // the word being sent
    bool fSPI1Busy = false;       // a transfer is in progress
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
