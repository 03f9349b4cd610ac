// ASL, ASR, LSL, LSR, ROL, ROR, ROXL and ROXR: on a data register by an immediate count (1-8)
// or a register count (modulo 64), and on a word in memory by one bit.
#pragma once

#include "m68k/M68kOperands.h"

namespace m68k {

// The memory forms decode under mnemonics of their own; they shift like the register forms.
constexpr Mnemonic RegisterShiftOf(Mnemonic m) {
    switch (m) {
        case ASLW: return ASL; case ASRW: return ASR; case LSLW: return LSL; case LSRW: return LSR;
        case ROLW: return ROL; case RORW: return ROR; case ROXLW: return ROXL; case ROXRW: return ROXR;
        default: return m;
    }
}

// Shifts the operand v of size Z by n (0-63) and stores the flags; returns the result. No loop
// over the count: the counts 0, below the width and at or above it are taken apart, so a
// count of 63 costs what a count of 1 does.
template <Mnemonic M, Size Z>
[[gnu::always_inline]] inline uint32_t ShiftResult(uint32_t v, uint32_t n) {
    constexpr uint32_t w = kBytes<Z> * 8;
    constexpr uint32_t mask = kMask<Z>;
    uint32_t result = v;
    if (n == 0) {
        // Nothing moves; C is the one flag the count of 0 still sets (to X when X rotates in).
        flagC = (M == ROXL || M == ROXR) ? flagX : 0;
    } else if constexpr (M == ASL || M == LSL) {
        uint32_t carry;
        if (n < w) {
            result = static_cast<uint32_t>(static_cast<uint64_t>(v) << n) & mask;
            carry = (v >> (w - n)) & 1;
        } else {
            result = 0;
            carry = n == w ? v & 1 : 0;
        }
        flagC = flagX = carry;
    } else if constexpr (M == LSR) {
        uint32_t carry;
        if (n < w) {
            result = v >> n;
            carry = (v >> (n - 1)) & 1;
        } else {
            result = 0;
            carry = n == w ? v >> (w - 1) : 0;
        }
        flagC = flagX = carry;
    } else if constexpr (M == ASR) {
        const uint32_t sign = v >> (w - 1);
        if (n < w) {
            result = static_cast<uint32_t>(static_cast<int32_t>(SignExtend<Z>(v)) >> n) & mask;
            flagC = flagX = (v >> (n - 1)) & 1;
        } else {
            result = sign ? mask : 0;
            flagC = flagX = sign;
        }
    } else if constexpr (M == ROL || M == ROR) {
        const uint32_t r = n & (w - 1);
        if (r != 0) {
            result = M == ROL ? ((v << r) | (v >> (w - r))) & mask : ((v >> r) | (v << (w - r))) & mask;
        }
        flagC = M == ROL ? result & 1 : result >> (w - 1);
    } else {  // ROXL, ROXR: X sits above the sign bit and rotates with the operand
        const uint32_t r = n % (w + 1);
        if (r == 0) {
            flagC = flagX;
        } else {
            constexpr uint64_t kWide = (uint64_t{1} << (w + 1)) - 1;
            const uint64_t wide = uint64_t{flagX} << w | v;
            const uint64_t rotated = M == ROXL ? ((wide << r) | (wide >> (w + 1 - r))) & kWide
                                               : ((wide >> r) | (wide << (w + 1 - r))) & kWide;
            result = static_cast<uint32_t>(rotated) & mask;
            flagC = flagX = static_cast<uint32_t>(rotated >> w) & 1;
        }
    }
    if constexpr (M == ASL) {
        // V: the sign bit changed at some step, so the top n+1 bits were not all equal.
        if (n == 0) {
            flagV = 0;
        } else if (n < w) {
            const uint32_t top = static_cast<uint32_t>(((uint64_t{2} << n) - 1) << (w - 1 - n));
            const uint32_t bits = v & top;
            flagV = bits != 0 && bits != top;
        } else {
            flagV = v != 0;
        }
    } else {
        flagV = 0;
    }
    flagN = (result >> (w - 1)) & 1;
    flagZ = result == 0;
    return result;
}

template <class G, DecodedOpcode F>
uint32_t OpShift(uint32_t opcode) {
    constexpr Mnemonic M = RegisterShiftOf(F.mnemonic);
    const uint32_t pc = regs.pc;
    if constexpr (F.dmode == Dreg) {
        constexpr Size Z = F.size;
        const uint32_t reg = opcode & 7;
        uint32_t count;
        if constexpr (F.smode == immi) {
            count = ((((opcode >> 9) & 7) - 1) & 7) + 1;  // 0 stands for 8
        } else {
            count = D((opcode >> 9) & 7) & 63;
        }
        const uint32_t result = ShiftResult<M, Z>(D(reg) & kMask<Z>, count);
        SetD<Z>(reg, result);
        regs.pc = pc + 2;
        return 2;
    } else {
        constexpr Mode T = F.smode;
        const uint32_t reg = opcode & 7;
        const uint32_t address = Address<G, T, kWord>(reg, pc, 2);
        const uint32_t value = G::ReadWord(address);
        Update<T, kWord>(reg);
        const uint32_t result = ShiftResult<M, kWord>(value, 1);
        G::WriteWord(address, result);
        regs.pc = pc + 2 + kExtension<T, kWord>;
        return 2 + kExtension<T, kWord> + 4;
    }
}

}  // namespace m68k
