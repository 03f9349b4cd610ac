// Runs single instructions on the flat test device: words placed at a fixed address, the
// condition codes set and read as one CCR byte (X N Z V C).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "FlatDevice.h"

inline constexpr uint32_t kRunAddress = 0x1000;

// The dispatch built once for a suite, the device reset before each test.
class FlatInstructionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildFlatDispatch(); }
    void SetUp() override { FlatGlue::Reset(); }
};

inline void SetCcr(uint32_t ccr) {
    flagX = (ccr >> 4) & 1;
    flagN = (ccr >> 3) & 1;
    flagZ = (ccr >> 2) & 1;
    flagV = (ccr >> 1) & 1;
    flagC = ccr & 1;
}

inline uint32_t Ccr() { return flagX << 4 | flagN << 3 | flagZ << 2 | flagV << 1 | flagC; }

// The device reset into supervisor mode with interrupts masked, the stack at `stack` and the PC
// at `pc`.
inline void ResetIntoSupervisor(uint32_t pc, uint32_t stack) {
    FlatGlue::Reset();
    regs.s = 1;
    regs.intmask = 7;
    regs.reg[15] = stack;
    regs.pc = pc;
}

// Places the instruction at kRunAddress, runs it and returns its count.
inline uint32_t RunInstruction(std::initializer_list<uint16_t> words) {
    uint32_t address = kRunAddress;
    for (uint16_t w : words) {
        FlatGlue::Poke16(address, w);
        address += 2;
    }
    regs.pc = kRunAddress;
    return FlatGlue::Step();
}

// A row's count as the form tables give it, indexed by an operand's mode: Dn, An, (An), (An)+,
// -(An), d16(An), d8(An,Xn), abs.W, abs.L, d16(PC), d8(PC,Xn), #imm; 0 where the form has none.
using ModeCounts = uint32_t[12];

// Runs a row's opcode with zero extension words, every data register 0 and every address
// register at 0x2000; returns its count.
inline uint32_t RunRow(uint16_t opcode) {
    FlatGlue::Reset();
    for (int i = 8; i < 16; ++i) regs.reg[i] = 0x2000;
    return RunInstruction({opcode, 0, 0, 0, 0});
}
