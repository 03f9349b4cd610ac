// The FM sound chip's window on the PEG-T400 and PEG-T600: 65,535 bytes that swallow writes and
// read 0, so that Palm OS finds the chip. No sound.
#pragma once

#include <algorithm>
#include <vector>

#include "emulator/hardware/EmRegs.h"

class EmRegsFMSound : public EmRegs {
public:
    static constexpr emuptr kBase = 0x10980000;
    static constexpr uint32_t kSize = 0xFFFF;

    explicit EmRegsFMSound(emuptr base = kBase) : fBase(base), fStore(kSize) {}

    void Reset(bool hard) override {
        if (hard) std::fill(fStore.begin(), fStore.end(), uint8_t(0));
    }
    void BuildHandlerTable() override {
        InstallHandlers(fBase, &EmRegs::ReadZero, &EmRegs::WriteIgnored, kSize);
    }
    bool ValidAddress(emuptr, uint32_t) override { return true; }
    uint8_t* HostAddress(emuptr address) override { return fStore.data() + (address - fBase); }
    emuptr StartAddress() override { return fBase; }
    uint32_t GetAddressRange() override { return kSize; }
    bool AllowsOddAddress(emuptr, uint32_t) override { return true; }

private:
    emuptr fBase;
    std::vector<uint8_t> fStore;
};
