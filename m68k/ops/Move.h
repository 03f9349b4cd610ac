// MOVE, MOVEA and MOVEQ.
#pragma once

#include "m68k/M68kOperands.h"

namespace m68k {

// The returned count adds the source and destination operand costs to the opcode word.
template <class G, DecodedOpcode F>
uint32_t OpMove(uint32_t opcode) {
    constexpr Size Z = F.size;
    constexpr Mode S = F.smode;
    constexpr Mode T = F.dmode;
    const uint32_t dreg = Field3<F.dpos>(opcode);

    if constexpr (S == immi) {  // MOVEQ
        // MOVEQ sign-extends the opcode's low byte into all 32 bits of Dn and sets the flags on
        // that long value. A byte of 0xFF gives 0xFFFFFFFF with N set.
        const uint32_t value = SignExtend8(opcode);
        SetLogicFlags<kLong>(value);
        D(dreg) = value;
        regs.pc += 2;
        return 2;
    } else {
        const uint32_t pc = regs.pc;
        const uint32_t sreg = Field3<F.spos>(opcode);
        const uint32_t value = ReadOperand<G, S, Z>(sreg, pc, 2);
        Update<S, Z>(sreg);
        constexpr uint32_t kDestinationExtension = 2 + kExtension<S, Z>;
        if constexpr (F.mnemonic == MOVEA) {
            // MOVEA sign-extends a word source to 32 bits and leaves every flag alone.
            A(dreg) = SignExtend<Z>(value);
        } else if constexpr (T == Dreg) {
            SetLogicFlags<Z>(value);
            SetD<Z>(dreg, value);
        } else {
            // The destination address is computed after the source's Update. A source (An)+ is
            // therefore already advanced when the destination mode uses the same register.
            const uint32_t address = Address<G, T, Z>(dreg, pc, kDestinationExtension);
            Update<T, Z>(dreg);
            SetLogicFlags<Z>(value);
            Write<G, Z>(address, value);
        }
        regs.pc = pc + kDestinationExtension + kExtension<T, Z>;
        return 2 + kOperandCost<S, Z> + kOperandCost<T, Z>;
    }
}

}  // namespace m68k
