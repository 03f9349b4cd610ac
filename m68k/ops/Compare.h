// CMP, CMPA, CMPI, CMPM and TST: condition codes from operands, nothing written; X never moves.
#pragma once

#include "m68k/M68kOperands.h"
#include "m68k/ops/Arithmetic.h"

namespace m68k {

// Each branch sets the condition codes from the operands, moves regs.pc past the opcode word and
// every extension word, and returns a count built from kOperandCost or kAccessCost. No result is
// stored anywhere. The only register changes come from Update on the addressing mode and from
// CMPM's postincrements.
template <class G, DecodedOpcode F>
uint32_t OpCompare(uint32_t opcode) {
    constexpr Mnemonic M = F.mnemonic;
    constexpr Size Z = F.size;
    constexpr Mode S = F.smode;
    const uint32_t pc = regs.pc;
    const uint32_t sreg = Field3<F.spos>(opcode);

    if constexpr (M == TST) {
        const uint32_t value = ReadOperand<G, S, Z>(sreg, pc, 2);
        Update<S, Z>(sreg);
        SetLogicFlags<Z>(value);
        regs.pc = pc + 2 + kExtension<S, Z>;
        return 2 + kOperandCost<S, Z>;
    } else if constexpr (M == CMPM) {
        // CMPM takes the destination register from bits 9-11 and the source from the low field.
        // The source is read and stepped before the destination is read. So when both fields name
        // the same register, the two reads hit consecutive elements: with A0 = 0x1000 and word
        // size, s comes from 0x1000 and d from 0x1002, and A0 ends at 0x1004.
        const uint32_t x = (opcode >> 9) & 7;
        const uint32_t s = Read<G, Z>(A(sreg));
        A(sreg) += Step<Z>(sreg);
        const uint32_t d = Read<G, Z>(A(x));
        A(x) += Step<Z>(x);
        // The flags come from d - s masked to the operand size, the same subtraction CMP uses.
        SetSubtractFlags<Z>(s, d, (d - s) & kMask<Z>);
        regs.pc = pc + 2;
        return 2 + 2 * kAccessCost<Z>;
    } else if constexpr (M == CMP && S == Immd && F.dmode != Dreg) {
        // CMPI: the immediate comes first, the destination's extension after it, and a
        // PC-relative destination is relative to that extension word.
        constexpr Mode T = F.dmode;
        const uint32_t dreg = Field3<F.dpos>(opcode);
        const uint32_t s = Immediate<G, Z>(pc, 2);
        // The destination's extension offset skips the opcode word and the immediate's own
        // kExtension. Reading the destination at offset 2 would take the immediate for its
        // displacement.
        const uint32_t d = ReadOperand<G, T, Z>(dreg, pc, 2 + kExtension<Immd, Z>);
        Update<T, Z>(dreg);
        SetSubtractFlags<Z>(s, d, (d - s) & kMask<Z>);
        regs.pc = pc + 2 + kExtension<Immd, Z> + kExtension<T, Z>;
        return 2 + kExtension<Immd, Z> + kOperandCost<T, Z>;
    } else {
        const uint32_t dreg = Field3<F.dpos>(opcode);
        uint32_t s = ReadOperand<G, S, Z>(sreg, pc, 2);
        Update<S, Z>(sreg);
        if constexpr (M == CMPA) {
            // CMPA sign-extends the source from its size and then compares all 32 bits of An,
            // whatever Z is. A word 0x8000 becomes 0xFFFF8000 before the subtraction.
            s = SignExtend<Z>(s);
            SetSubtractFlags<kLong>(s, A(dreg), A(dreg) - s);
        } else {
            // Dn is masked to the operand size so its upper bits cannot reach N, Z, V or C.
            const uint32_t d = D(dreg) & kMask<Z>;
            SetSubtractFlags<Z>(s, d, (d - s) & kMask<Z>);
        }
        regs.pc = pc + 2 + kExtension<S, Z>;
        return 2 + kOperandCost<S, Z>;
    }
}

}  // namespace m68k
