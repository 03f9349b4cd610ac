// Intel Wireless MMX (iWMMXt), the SIMD unit of the PXA270 in coprocessors 0 and 1. The PXA SoC
// in that variant owns one zero-filled WmmxState and installs these callbacks in slots 0 and 1
// with it as user data; the dispatch has already checked the access bits.
#pragma once

#include <cstdint>

struct ArmCpu;

struct WmmxState {
    uint64_t wR[16];   // byte lane i is bits 8i..8i+7, and so on for wider lanes
    uint32_t wCGR[4];  // shift counts of the G forms, byte offsets of WALIGNR
    uint32_t wCASF;    // N Z C V per lane: lane i of n bytes in bits 4((i+1)n-1)+3 .. 4((i+1)n-1)
    uint8_t wCon;      // bit 1: a data register changed, bit 0: a control register was stored
    uint8_t wCSSF;     // sticky saturation: lane i of n bytes sets bit i*n
};
static_assert(sizeof(WmmxState) == 152, "the SoC allocates and saves it by this size");

inline constexpr uint32_t kWmmxId = 0x69051000;  // wCID

bool wmmxCp0Xfer(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd, uint8_t crn,
                 uint8_t crm, uint8_t op2);
bool wmmxCp1Xfer(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd, uint8_t crn,
                 uint8_t crm, uint8_t op2);
bool wmmxCp0Cdp(ArmCpu* cpu, void* userData, bool two, uint8_t op1, uint8_t crd, uint8_t crn, uint8_t crm,
                uint8_t op2);
bool wmmxCp1Cdp(ArmCpu* cpu, void* userData, bool two, uint8_t op1, uint8_t crd, uint8_t crn, uint8_t crm,
                uint8_t op2);
bool wmmxCp0LoadStore(ArmCpu* cpu, void* userData, bool two, uint8_t n, uint8_t store, uint8_t crd, uint8_t rn,
                      int32_t addressOffset, int32_t writebackOffset, uint8_t option);
bool wmmxCp1LoadStore(ArmCpu* cpu, void* userData, bool two, uint8_t n, uint8_t store, uint8_t crd, uint8_t rn,
                      int32_t addressOffset, int32_t writebackOffset, uint8_t option);
bool wmmxTmcrrTmrrc(ArmCpu* cpu, void* userData, uint8_t load, uint8_t opcode, uint8_t rd, uint8_t rn, uint8_t crm);
bool wmmxCp1TwoRegRefuse(ArmCpu* cpu, void* userData, uint8_t load, uint8_t opcode, uint8_t rd, uint8_t rn,
                         uint8_t crm);
