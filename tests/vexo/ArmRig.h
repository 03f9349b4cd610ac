// What the core tests share: a CPU on a test bus, and one word run as the run loop would run it.
#pragma once

#include <cstdint>

#include "vexo/Decoder.h"

// An XScale-class CPU (the PXA's main id) with no stop flags pending.
inline ArmCpu* CreateTestCpu(ArmBus* bus, uint8_t model) {
    ArmCpu* cpu = cpuCreate(0, bus, model, 1, 0x69052D06, nullptr, nullptr, nullptr);
    cpu->stopFlags = 0;
    return cpu;
}

// instrAddr at the word, R15 past it, then the handler of the ARM or Thumb instance (MMU model).
inline void RunWord(ArmCpu* cpu, uint32_t word, uint32_t address, bool thumb) {
    cpu->instrAddr = address;
    cpu->gpr[15] = address + (thumb ? 2 : 4);
    ArmInstrHandler handler = thumb ? cpuPrvDecodeArmWordThumbMmu(word) : cpuPrvDecodeArmMmu(word);
    handler(cpu, word);
}

// MCR/MRC p15, 0, Rd, CRn, CRm, op2 (condition always); op1 and the two-form flag by hand.
inline uint32_t Mcr(uint32_t rd, uint32_t crn, uint32_t crm, uint32_t op2, bool read = false, uint32_t op1 = 0) {
    return 0xEE000F10 | (read ? 1u << 20 : 0) | op1 << 21 | crn << 16 | rd << 12 | op2 << 5 | crm;
}
inline uint32_t Mrc(uint32_t rd, uint32_t crn, uint32_t crm, uint32_t op2) { return Mcr(rd, crn, crm, op2, true); }
