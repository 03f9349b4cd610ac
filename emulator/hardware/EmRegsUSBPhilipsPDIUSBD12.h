// Stand-in for the Philips PDIUSBD12 USB device controller of the Palm m125, m500 family and
// i705: Palm OS probes its data and command ports and reads back what it wrote. No USB traffic.
#pragma once

#include <array>

#include "emulator/hardware/EmRegs.h"

class EmRegsUSBPhilipsPDIUSBD12 : public EmRegs {
public:
    // Where the boards wire the chip select.
    static constexpr emuptr kM125Base = 0x1F000000;  // also the i705
    static constexpr emuptr kM500Base = 0x10400000;  // also the m505 and m515

    explicit EmRegsUSBPhilipsPDIUSBD12(emuptr base);

    void Reset(bool hard) override;
    void BuildHandlerTable() override;
    uint8_t* HostAddress(emuptr address) override { return fStore.data() + (address - fBase); }
    emuptr StartAddress() override { return fBase; }
    uint32_t GetAddressRange() override { return uint32_t(fStore.size()); }

private:
    enum : uint16_t {
        kDataPort = 0,     // A0 low
        kCommandPort = 2,  // A0 high: the boards wire the chip's A0 to address bit 1
    };

    emuptr fBase;
    std::array<uint8_t, 4> fStore{};
};
