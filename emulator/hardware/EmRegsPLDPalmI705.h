// The Palm i705's board logic device: 21 16-bit registers at 0x11000000 that store what the
// ROM writes. Two read all ones and one shows bit 7 of its low byte always set. It sits in the
// hardware-abstraction chain but answers nothing there itself.
#pragma once

#include <array>

#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmRegs.h"

class EmRegsPLDPalmI705 : public EmRegs, public EmHALHandler {
public:
    static constexpr emuptr kBase = 0x11000000;
    static constexpr uint32_t kRegisterCount = 21;

    explicit EmRegsPLDPalmI705(emuptr base = kBase);

    // A hard reset clears the registers; a soft one keeps them.
    void Reset(bool hard) override;
    void BuildHandlerTable() override;
    uint8_t* HostAddress(emuptr address) override { return fStore.data() + (address - fStart); }
    emuptr StartAddress() override { return fStart; }
    uint32_t GetAddressRange() override { return uint32_t(fStore.size()); }

private:
    // The register whose reads force bit 7 of its low byte, and the two that read all ones.
    enum : uint16_t { kForcedBit7 = 0x0A, kAllOnesA = 0x20, kAllOnesB = 0x24 };

    uint32_t ReadForcedBit7(emuptr address, int size);
    uint32_t ReadAllOnes(emuptr address, int size);

    emuptr fStart;
    std::array<uint8_t, 2 * kRegisterCount> fStore{};  // big-endian, as the bus sees it
};
