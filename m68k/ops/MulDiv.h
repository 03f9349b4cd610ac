// MULU, MULS, DIVU, DIVS and CHK (word, and the long form the table also runs).
#pragma once

#include "m68k/M68kOperands.h"

namespace m68k {

// The fixed time of the multiply and divide microcode, in bus-transfer units: it stands for
// the 68000's data-dependent time.
template <Mnemonic M>
inline constexpr uint32_t kMulDivTime = M == MULU || M == MULS ? 32 : M == DIVU ? 68 : 72;

template <class G, DecodedOpcode F>
uint32_t OpMulDiv(uint32_t opcode) {
    constexpr Mnemonic M = F.mnemonic;
    constexpr Mode S = F.smode;
    constexpr uint32_t kLength = 2 + kExtension<S, kWord>;
    constexpr uint32_t kCount = 2 + kOperandCost<S, kWord> + kMulDivTime<M>;
    const uint32_t pc = regs.pc;
    const uint32_t sreg = Field3<F.spos>(opcode);
    const uint32_t dreg = (opcode >> 9) & 7;
    const uint32_t source = ReadOperand<G, S, kWord>(sreg, pc, 2);
    Update<S, kWord>(sreg);

    if constexpr (M == MULU || M == MULS) {
        const uint32_t product = M == MULU ? (D(dreg) & 0xFFFF) * source
                                           : SignExtend16(D(dreg)) * SignExtend16(source);
        flagC = 0;
        flagV = 0;
        flagZ = product == 0 ? 1 : 0;
        flagN = product >> 31;
        D(dreg) = product;
    } else {
        if (source == 0) {
            // The frame points past the divide, as for TRAP.
            regs.pc = pc + kLength;
            G::RaiseException(5);
            return kCount;
        }
        uint32_t quotient, remainder;
        bool overflow;
        if constexpr (M == DIVU) {
            quotient = D(dreg) / source;
            remainder = D(dreg) % source;
            overflow = quotient > 0xFFFF;
        } else {
            // In 64 bits, so that -2147483648 / -1 is an ordinary overflow, not a host trap.
            const int64_t dividend = static_cast<int32_t>(D(dreg));
            const int64_t divisor = static_cast<int16_t>(source);
            const int64_t q = dividend / divisor;
            overflow = q < -32768 || q > 32767;
            quotient = static_cast<uint32_t>(q);
            remainder = static_cast<uint32_t>(dividend % divisor);
        }
        if (overflow) {
            flagV = 1;
            flagN = 1;
            flagC = 0;
        } else {
            flagC = 0;
            flagV = 0;
            flagZ = (quotient & 0xFFFF) == 0 ? 1 : 0;
            flagN = (quotient >> 15) & 1;
            D(dreg) = remainder << 16 | (quotient & 0xFFFF);
        }
    }
    regs.pc = pc + kLength;
    return kCount;
}

template <class G, DecodedOpcode F>
uint32_t OpChk(uint32_t opcode) {
    constexpr Size Z = F.size;
    constexpr Mode S = F.smode;
    constexpr uint32_t kLength = 2 + kExtension<S, Z>;
    const uint32_t pc = regs.pc;
    const uint32_t sreg = Field3<F.spos>(opcode);
    const int32_t bound = static_cast<int32_t>(SignExtend<Z>(ReadOperand<G, S, Z>(sreg, pc, 2)));
    Update<S, Z>(sreg);
    const int32_t value = static_cast<int32_t>(SignExtend<Z>(D((opcode >> 9) & 7)));
    regs.pc = pc + kLength;
    // A trap handler tells the two failures apart by N; Z, V and C stay as they were.
    if (value < 0) {
        flagN = 1;
        G::RaiseException(6);
    } else if (value > bound) {
        flagN = 0;
        G::RaiseException(6);
    }
    return 2 + kOperandCost<S, Z>;
}

}  // namespace m68k
