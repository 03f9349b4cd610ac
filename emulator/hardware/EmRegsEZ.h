// The MC68EZ328's on-chip peripherals. Board subclasses (one per device family) supply the key
// matrix and the board's own answers.
#pragma once

#include "emulator/hardware/EmRegsDragonball.h"

class EmSPISlave;

class EmRegsEZ : public EmRegsDragonball {
public:
    enum : uint16_t {
        kPGDIR = 0x430,
        kPGDATA = 0x431,
        kPGPUEN = 0x432,
        kPGSEL = 0x433,
    };

    // Port D reads after a hard reset until the button held through it is released.
    static constexpr int32_t kResetReleaseReads = 36;

    EmRegsEZ() = default;

    // EmRegs
    void BuildHandlerTable() override;

    // EmHALHandler
    int32_t PendingInterruptLevel() override;
    uint8_t ReadPortExternal(char port) override;
    int UartTransportKind(int uart) override;

    // Port G bit 2 driven low as an output without pull-up: the board's ID straps show on port D.
    virtual bool IDDetectAsserted();
    // The slave on the SPI master (SPIM); boards with a touch controller answer it.
    virtual EmSPISlave* GetSPISlave() { return nullptr; }

protected:
    std::span<const ResetValue> ResetImage() const override;
    int TimerCount() const override { return 1; }
    bool IsVZ() const override { return false; }
    int32_t ResetReleaseReads() override { return kResetReleaseReads; }
    bool PortDEdgesHeld() override;
    EmSPISlave* SPIMasterSlave() override { return GetSPISlave(); }

private:
    uint8_t HardwareIdAnswer();
};
