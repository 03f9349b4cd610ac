// BTST, BCHG, BCLR and BSET with a bit number from a data register or from the instruction
// stream, and TAS. A data register is a 32-bit operand, memory a single byte.
#pragma once

#include "m68k/M68kOperands.h"

namespace m68k {

template <Mnemonic M>
[[gnu::always_inline]] inline uint32_t ChangeBit(uint32_t value, uint32_t bit) {
    if constexpr (M == BCHG) return value ^ bit;
    else if constexpr (M == BCLR) return value & ~bit;
    else if constexpr (M == BSET) return value | bit;
    else return value;
}

template <class G, DecodedOpcode F>
uint32_t OpBit(uint32_t opcode) {
    constexpr Mnemonic M = F.mnemonic;
    constexpr Mode T = F.dmode;
    constexpr bool kStatic = F.smode == imm1;
    constexpr uint32_t k = kStatic ? 4 : 2;  // where the destination's extension starts
    constexpr uint32_t kLength = k + kExtension<T, kByte>;
    const uint32_t pc = regs.pc;
    const uint32_t number = kStatic ? G::FetchWord(pc + 2) : D((opcode >> 9) & 7);
    const uint32_t reg = opcode & 7;
    if constexpr (T == Dreg) {
        const uint32_t bit = 1u << (number & 31);
        flagZ = (D(reg) & bit) == 0;
        D(reg) = ChangeBit<M>(D(reg), bit);
        regs.pc = pc + kLength;
        return kLength;
    } else if constexpr (T == Immd) {  // BTST only: the low byte of the extension word
        flagZ = (G::ReadByte(pc + k + 1) & (1u << (number & 7))) == 0;
        regs.pc = pc + kLength;
        return kLength;
    } else {
        const uint32_t bit = 1u << (number & 7);
        const uint32_t address = Address<G, T, kByte>(reg, pc, k);
        const uint32_t value = G::ReadByte(address);
        Update<T, kByte>(reg);
        flagZ = (value & bit) == 0;
        if constexpr (M == BTST) {
            regs.pc = pc + kLength;
            return kLength + 2;
        } else {
            G::WriteByte(address, ChangeBit<M>(value, bit));
            regs.pc = pc + kLength;
            return kLength + 4;
        }
    }
}

// TAS: the read and the write are two ordinary accesses; nothing else touches memory between
// them.
template <class G, DecodedOpcode F>
uint32_t OpTas(uint32_t opcode) {
    constexpr Mode T = F.smode;
    const uint32_t pc = regs.pc;
    const uint32_t reg = opcode & 7;
    if constexpr (T == Dreg) {
        SetLogicFlags<kByte>(D(reg));
        D(reg) |= 0x80;
        regs.pc = pc + 2;
        return 2;
    } else {
        const uint32_t address = Address<G, T, kByte>(reg, pc, 2);
        const uint32_t value = G::ReadByte(address);
        Update<T, kByte>(reg);
        SetLogicFlags<kByte>(value);
        G::WriteByte(address, value | 0x80);
        regs.pc = pc + 2 + kExtension<T, kByte>;
        return 2 + kExtension<T, kByte> + 4;
    }
}

}  // namespace m68k
