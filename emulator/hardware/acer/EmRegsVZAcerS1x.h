// The Acer S11: a VZ board with its memory-stick slot on an MB86189, whose interrupt line reaches
// port D bit 6 (IRQ3) and whose card detect the board reports; key rows on port J and the touch
// controller (an ADS784x with channels (7, 4, 6, 8)) always on SPI 2. The USB controller and the
// DSP are not emulated: two stubs fill their windows so that the ROM's probes read 0.
#pragma once

#include <memory>

#include "emulator/hardware/EmRegsMB86189.h"
#include "emulator/hardware/EmRegsVZ.h"
#include "emulator/hardware/EmSPISlaveADS784x.h"

class EmRegsVZAcerS1x : public EmRegsVZ {
public:
    static constexpr uint8_t kHostLinePin = 0x40;

    // Replaces the host's GPIO answer (a card in slot 1) and follows its interrupt line.
    explicit EmRegsVZAcerS1x(EmRegsMB86189& host);
    ~EmRegsVZAcerS1x() override;

    bool LcdEnabled() override { return true; }
    bool BacklightEnabled() override { return true; }
    uint8_t ReadPortExternal(char port) override;
    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override;
    EmSPISlave* GetSPI2Slave() override { return fADC.get(); }
    // Passed on first (the host mounts or detaches the card), then the card-detect change.
    void CardInserted(int slot, CardImage& image) override;
    void CardRemoved(int slot) override;

    EmSPISlaveADS784x* TouchController() const { return fADC.get(); }

private:
    EmRegsMB86189* fHost;
    std::unique_ptr<EmSPISlaveADS784x> fADC;
    int32_t fLineHandle = 0;
};

// The windows of the chips the S11 has but the emulator does not: 16 bytes that read 0.
class EmRegsAcerStub : public EmRegs {
public:
    explicit EmRegsAcerStub(emuptr start) : fStart(start) {}
    void BuildHandlerTable() override { InstallHandlers(fStart, &EmRegs::ReadZero, &EmRegs::WriteIgnored, 16); }
    // Nothing lies behind the window.
    uint8_t* HostAddress(emuptr) override { return nullptr; }
    emuptr StartAddress() override { return fStart; }
    uint32_t GetAddressRange() override { return 16; }

private:
    emuptr fStart;
};

class EmRegsAcerUSBStub : public EmRegsAcerStub {
public:
    static constexpr emuptr kStart = 0x1F000000;
    EmRegsAcerUSBStub() : EmRegsAcerStub(kStart) {}
};

class EmRegsAcerDSPStub : public EmRegsAcerStub {
public:
    static constexpr emuptr kStart = 0x10800000;
    EmRegsAcerDSPStub() : EmRegsAcerStub(kStart) {}
};
