// The Sony boards whose memory-stick slot sits behind the DSP: the PEG-N700C (VZ) and the
// YSX1230 and NR70 (SZ). The DSP's interrupt line reaches port D bit 3; the displays belong to
// the controllers later in the chain.
#pragma once

#include <memory>

#include "emulator/hardware/EmRegsSZ.h"
#include "emulator/hardware/EmRegsVZ.h"
#include "emulator/hardware/EmSPISlaveADS784x.h"
#include "emulator/hardware/clie/EmRegsSonyDSP.h"
#include "emulator/hardware/clie/EmSonyWiring.h"

// What the three boards share beside their processor block: the DSP, its line handler and the
// touch controller.
class EmSonyDSPLink {
public:
    EmSonyDSPLink(EmRegsSonyDSP& dsp, const sony::Wiring& wiring);
    ~EmSonyDSPLink();
    EmSonyDSPLink(const EmSonyDSPLink&) = delete;
    EmSonyDSPLink& operator=(const EmSonyDSPLink&) = delete;

    EmRegsSonyDSP& DSP() const { return fDSP; }
    EmSPISlaveADS784x* TouchController() const { return fADC.get(); }
    // The DSP's line on port D bit 3.
    uint8_t LineBit() const { return fDSP.InterruptLine() ? 0x08 : 0; }

protected:
    void Subscribe(EmEvent<bool>::Callback handler);

    EmRegsSonyDSP& fDSP;
    const sony::Wiring& fWiring;
    std::unique_ptr<EmSPISlaveADS784x> fADC;
    int32_t fLineHandle = 0;
};

// PEG-N700C/N710C: the line's level recomputes the VZ's port D interrupts.
class EmRegsVzPegN700C : public EmRegsVZNoScreen, public EmSonyDSPLink {
public:
    explicit EmRegsVzPegN700C(EmRegsSonyDSP& dsp);
    ~EmRegsVzPegN700C() override;

    uint8_t ReadPortInput(char port) override;
    uint8_t ReadPortExternal(char port) override;
    bool LcdEnabled() override { return true; }
    bool BacklightEnabled() override { return true; }
    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override;
    EmSPISlave* GetSPI2Slave() override;
};

// YSX1230 (and, with its own display, the NR70): a rising line latches an edge on port D bit 3.
class EmRegsSzNaples : public EmRegsSZNoScreen, public EmSonyDSPLink {
public:
    explicit EmRegsSzNaples(EmRegsSonyDSP& dsp);
    ~EmRegsSzNaples() override;

    uint8_t ReadPortInput(char port) override;
    uint8_t ReadPortExternal(char port) override { return port == 'D' ? 0x80 : 0; }
    bool LcdEnabled() override { return true; }
    bool BacklightEnabled() override { return true; }
    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override;
    // The touch controller while its select pin is low.
    EmSPISlave* GetSPISlave() override;

protected:
    EmRegsSzNaples(EmRegsSonyDSP& dsp, const sony::Wiring& wiring);
};

class EmRegsSzRedwood : public EmRegsSzNaples {
public:
    explicit EmRegsSzRedwood(EmRegsSonyDSP& dsp);
};
