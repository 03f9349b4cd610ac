// ABCD, SBCD and NBCD: packed decimal bytes with X as carry or borrow in. The digits are not
// checked: invalid digits run through the same corrections as valid ones.
#pragma once

#include "m68k/M68kOperands.h"

namespace m68k {

// D + S + X; returns the byte and leaves the decimal carry in `carry`.
[[gnu::always_inline]] inline uint32_t DecimalAdd(uint32_t s, uint32_t d, uint32_t& carry) {
    uint16_t lo = static_cast<uint16_t>((s & 0x0F) + (d & 0x0F) + flagX);
    if (lo > 9) lo = static_cast<uint16_t>(lo + 6);
    uint16_t sum = static_cast<uint16_t>(lo + (s & 0xF0) + (d & 0xF0));
    carry = (sum & 0x1F0) > 0x90;
    if (carry) sum = static_cast<uint16_t>(sum + 0x60);
    return sum & 0xFF;
}

// D - S - X, in 16-bit arithmetic that wraps: a digit borrow shows as a value above 9.
[[gnu::always_inline]] inline uint32_t DecimalSubtract(uint32_t s, uint32_t d, uint32_t& carry) {
    uint16_t lo = static_cast<uint16_t>((d & 0x0F) - (s & 0x0F) - flagX);
    uint16_t hi = static_cast<uint16_t>((d & 0xF0) - (s & 0xF0));
    if (lo > 9) {
        lo = static_cast<uint16_t>(lo - 6);
        hi = static_cast<uint16_t>(hi - 0x10);
    }
    uint16_t difference = static_cast<uint16_t>(hi + (lo & 0x0F));
    carry = (hi & 0x1F0) > 0x90;
    if (carry) difference = static_cast<uint16_t>(difference - 0x60);
    return difference & 0xFF;
}

// C, X and N from the result; Z only ever cleared, so that a string of bytes leaves Z set when
// every byte was zero.
[[gnu::always_inline]] inline void SetDecimalFlags(uint32_t result, uint32_t carry) {
    flagC = flagX = carry;
    if (result != 0) flagZ = 0;
    flagN = result >> 7;
}

template <class G, DecodedOpcode F>
uint32_t OpBcd(uint32_t opcode) {
    const uint32_t pc = regs.pc;
    if constexpr (F.mnemonic == NBCD) {
        constexpr Mode T = F.smode;
        const uint32_t reg = opcode & 7;
        uint32_t carry;
        if constexpr (T == Dreg) {
            const uint32_t result = DecimalSubtract(D(reg) & 0xFF, 0, carry);
            SetDecimalFlags(result, carry);
            SetD<kByte>(reg, result);
            regs.pc = pc + 2;
            return 2;
        } else {
            const uint32_t address = Address<G, T, kByte>(reg, pc, 2);
            const uint32_t value = G::ReadByte(address);
            Update<T, kByte>(reg);
            const uint32_t result = DecimalSubtract(value, 0, carry);
            SetDecimalFlags(result, carry);
            G::WriteByte(address, result);
            regs.pc = pc + 2 + kExtension<T, kByte>;
            return 2 + kExtension<T, kByte> + 4;
        }
    } else {
        const uint32_t sreg = opcode & 7;
        const uint32_t dreg = (opcode >> 9) & 7;
        uint32_t s, d, address = 0;
        if constexpr (F.smode == Dreg) {
            s = D(sreg) & 0xFF;
            d = D(dreg) & 0xFF;
        } else {
            const uint32_t source = A(sreg) - kByteStep[sreg];
            s = G::ReadByte(source);
            A(sreg) = source;
            address = A(dreg) - kByteStep[dreg];
            d = G::ReadByte(address);
            A(dreg) = address;
        }
        uint32_t carry;
        const uint32_t result = F.mnemonic == ABCD ? DecimalAdd(s, d, carry) : DecimalSubtract(s, d, carry);
        SetDecimalFlags(result, carry);
        flagV = (((s ^ d) & (d ^ result)) >> 7) & 1;
        if constexpr (F.smode == Dreg) {
            SetD<kByte>(dreg, result);
            regs.pc = pc + 2;
            return 2;
        } else {
            G::WriteByte(address, result);
            regs.pc = pc + 2;
            return 8;
        }
    }
}

}  // namespace m68k
