// The instruction-handler contract shared by every handler family. A handler runs one decoded
// instruction form; the run loop has already advanced R15 past it (+4 ARM, +2 Thumb) and set
// instrAddr. Forms are compile-time parameters: a handler never tests a field the decoder fixed.
#pragma once

#include <cstdint>

#include "vexo/CPU.h"

using ArmInstrHandler = void (*)(ArmCpu* cpu, uint32_t instr);

// The condition test every conditional form starts with. AL (and 1111, which reaches a
// conditional form only where it is unconditional) passes without the table.
[[gnu::always_inline]] inline bool cpuConditionFails(const ArmCpu* cpu, uint32_t instr) {
    if (instr >= 0xE0000000) [[likely]] return false;
    uint32_t flags = cpu->flagsNZCV;
    // The whole word, as the handlers store it: a load of its top byte alone would not be
    // forwarded from that store and would wait for it (several cycles on the flag-setting
    // instruction that usually precedes a conditional one).
    asm("" : "+r"(flags));
    return condFailTable[flags >> 24 | instr >> 28] != 0;
}

// A PC operand: instruction + 8 in ARM state, + 4 in Thumb state.
template <bool kThumb>
inline uint32_t cpuPcOperand(const ArmCpu* cpu) {
    return cpu->gpr[15] + (kThumb ? 2 : 4);
}

// Writes PC with interworking: T from bit 0; bit 1 is kept.
inline void cpuWritePcInterworking(ArmCpu* cpu, uint32_t value) {
    uint8_t thumb = value & 1;
    if (thumb != cpu->flagT) {
        cpu->flagT = thumb;
        cpu->stopFlags |= kStopRedispatch;
    }
    cpu->gpr[15] = value & ~1u;
}

// Operand 2 of data processing. `carry` holds C in and receives the shifter's carry-out; with
// kWantCarry false the carry is left alone (RRX still reads it).
template <bool kThumb, bool kWantCarry>
[[gnu::always_inline]] inline uint32_t cpuShifterOperand(const ArmCpu* cpu, uint32_t instr, uint32_t& carry) {
    if (instr & (1u << 25)) {
        uint32_t imm = instr & 0xFF, rotate = (instr >> 7) & 30;
        if (rotate == 0) return imm;
        uint32_t value = imm >> rotate | imm << (32 - rotate);
        if constexpr (kWantCarry) carry = value >> 31;
        return value;
    }
    uint32_t rm = instr & 15;
    uint32_t value = rm == 15 ? cpuPcOperand<kThumb>(cpu) : cpu->gpr[rm];
    if ((instr & 0xFF0) == 0) return value;  // Rm unshifted (LSL #0), the most common operand
    uint32_t type = (instr >> 5) & 3;
    const ArmShiftOp& op = (instr & (1u << 4))
                               ? regShiftTable[type << 8 | (cpu->gpr[(instr >> 8) & 15] & 0xFF)]
                               : immShiftTable[type << 5 | ((instr >> 7) & 31)];
    uint32_t c = carry;
    uint32_t result = cpuShift(op, value, c);
    if constexpr (kWantCarry) carry = c;
    return result;
}

// Handlers of every family that the decoder returns directly.
void cpuPrvNop(ArmCpu* cpu, uint32_t instr);
template <bool kThumb>
void cpuPrvInvalidInstr(ArmCpu* cpu, uint32_t instr);
