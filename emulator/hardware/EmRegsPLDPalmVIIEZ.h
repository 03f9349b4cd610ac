// The board logic device of the Palm VII (EZ) and VIIx: 20 bytes at 0x11000000 that store what
// the ROM writes. Two registers read with bit 7 set; a write to the one at 0x0C switches the
// radio's serial line driver, so the transports follow it. It sits in the hardware-abstraction
// chain but answers nothing there itself (the Palm VII board asks it for LD0, which passes on).
#pragma once

#include <array>

#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmRegs.h"

class EmRegsPLDPalmVIIEZ : public EmRegs, public EmHALHandler {
public:
    static constexpr emuptr kBase = 0x11000000;

    // A hard reset clears the registers; a soft one keeps them.
    void Reset(bool hard) override;
    void BuildHandlerTable() override;
    uint8_t* HostAddress(emuptr address) override { return fStore.data() + (address - kBase); }
    emuptr StartAddress() override { return kBase; }
    uint32_t GetAddressRange() override { return uint32_t(fStore.size()); }

private:
    uint32_t ReadForcedBit7(emuptr address, int size);
    void WriteLineDrivers(emuptr address, int size, uint32_t value);

    std::array<uint8_t, 20> fStore{};  // big-endian, as the bus sees it
};
