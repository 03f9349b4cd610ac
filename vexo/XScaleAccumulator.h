// The XScale DSP coprocessor 0: one 40-bit accumulator, acc0, reached by MIA, MIAPH, MIAxy
// (MCR with op1 = 1) and MAR/MRA (MCRR/MRRC). The PXA SoC without iWMMXt owns one and installs
// the two callbacks in coprocessor slot 0 with the accumulator as user data.
#pragma once

#include <cstdint>

struct ArmCpu;

struct XScaleAccumulator {
    uint32_t low;   // bits 0-31
    uint32_t high;  // bits 32-39 in the low byte; the rest always 0
};

bool xscaleAccMia(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd, uint8_t crn,
                  uint8_t crm, uint8_t op2);
bool xscaleAccMarMra(ArmCpu* cpu, void* userData, uint8_t load, uint8_t opcode, uint8_t rd, uint8_t rn,
                     uint8_t crm);
