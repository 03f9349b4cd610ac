// A paravirtual SoC on a small ROM of the test's own words, and register access through its bus.
#pragma once

#include <cstring>
#include <vector>

#include "soc/SocPV.h"
#include "vexo/CPU.h"

inline constexpr uint32_t kBranchToSelf = 0xEAFFFFFE;

struct PvRig {
    std::vector<uint8_t> rom;
    std::unique_ptr<SocPV> soc;

    explicit PvRig(std::vector<uint32_t> words = {kBranchToSelf}, uint32_t ramMiB = 32,
                   uint32_t displayType = 5) {
        words.resize(1024, kBranchToSelf);
        rom.resize(words.size() * 4);
        std::memcpy(rom.data(), words.data(), rom.size());
        soc = std::make_unique<SocPV>(displayType, ramMiB << 20, rom.data(), uint32_t(rom.size()));
    }

    bool Read(uint32_t address, uint32_t& value, uint32_t size = 4) {
        value = 0;
        return memBusAccess(soc->bus, address, size, false, &value);
    }
    uint32_t Read(uint32_t address) {
        uint32_t value = 0xDEADDEAD;
        Read(address, value);
        return value;
    }
    bool Write(uint32_t address, uint32_t value, uint32_t size = 4) {
        return memBusAccess(soc->bus, address, size, true, &value);
    }
    uint32_t Pending() { return soc->ic.pending; }
    bool Line(unsigned line) { return (soc->ic.pending >> line) & 1; }
    // Whole milliseconds of emulated time at 100 MIPS.
    void RunMs(uint64_t ms) { soc->Run(ms * 100000, 100000000); }
};
