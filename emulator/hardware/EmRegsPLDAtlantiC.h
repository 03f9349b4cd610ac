// The board logic device of the Palm i710 (AtlantiC) and of the PacifiC: 42 16-bit registers at
// 0x10800000 that store what the ROM writes. A few read fixed values or show bit 7 set; unlike
// the other logic devices its registers are saved (chunk 0xE0). It sits in the
// hardware-abstraction chain but answers nothing there itself.
#pragma once

#include <array>

#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmRegs.h"

class EmRegsPLDAtlantiC : public EmRegs, public EmHALHandler {
public:
    static constexpr emuptr kBase = 0x10800000;
    static constexpr uint32_t kSize = 84;

    explicit EmRegsPLDAtlantiC(emuptr base = kBase) : fStart(base) {}

    // A hard reset clears the registers; a soft one keeps them.
    void Reset(bool hard) override;
    void BuildHandlerTable() override;
    // Chunk 0xE0: version 1, then the 84 register bytes as they lie.
    void Save(SavestateProbe& probe) override;
    void Save(Savestate& savestate) override;
    void Load(SavestateLoader& loader) override;
    uint8_t* HostAddress(emuptr address) override { return fStore.data() + (address - fStart); }
    emuptr StartAddress() override { return fStart; }
    uint32_t GetAddressRange() override { return kSize; }

protected:
    // Reads with bit 7 of the lowest byte forced on (the PacifiC's register 0x34).
    uint32_t ReadForcedBit7(emuptr address, int size);

private:
    uint32_t ReadAllOnes(emuptr address, int size);
    uint32_t ReadZero(emuptr address, int size);
    // Register 0x2E: only its low byte, with bit 7 forced on, shows.
    uint32_t ReadLowByteBit7(emuptr address, int size);

    std::array<uint8_t, kSize> fStore{};  // big-endian, as the bus sees it
    emuptr fStart;
};

class EmRegsPLDPacifiC : public EmRegsPLDAtlantiC {
public:
    using EmRegsPLDAtlantiC::EmRegsPLDAtlantiC;
    void BuildHandlerTable() override;
};
