// AND, OR, EOR and NOT, with the immediate forms ANDI, ORI and EORI (all decode as AND, OR and
// EOR with an immediate source). X is never touched.
#pragma once

#include "m68k/M68kOperands.h"

namespace m68k {

// Every mnemonic other than AND and OR takes the exclusive-or branch, which is how EOR is reached.
// The caller masks the result to the operand size.
template <Mnemonic M>
[[gnu::always_inline]] inline uint32_t LogicalResult(uint32_t source, uint32_t destination) {
    if constexpr (M == AND) return source & destination;
    else if constexpr (M == OR) return source | destination;
    else return source ^ destination;
}

template <class G, DecodedOpcode F>
uint32_t OpLogical(uint32_t opcode) {
    constexpr Size Z = F.size;
    const uint32_t pc = regs.pc;
    if constexpr (F.mnemonic == NOT) {
        constexpr Mode T = F.smode;
        const uint32_t reg = Field3<F.spos>(opcode);
        if constexpr (T == Dreg) {
            // The complement sets every bit above the operand size, so it is masked to Z before
            // the flags see it and before SetD<Z> stores it.
            const uint32_t result = ~D(reg) & kMask<Z>;
            SetLogicFlags<Z>(result);
            SetD<Z>(reg, result);
            regs.pc = pc + 2;
            return 2;
        } else {
            const uint32_t address = Address<G, T, Z>(reg, pc, 2);
            // The address is computed once and used for both the read and the write. Update runs
            // after the read, so a postincrement or predecrement is applied only once for the
            // read-modify-write.
            const uint32_t result = ~Read<G, Z>(address) & kMask<Z>;
            Update<T, Z>(reg);
            SetLogicFlags<Z>(result);
            Write<G, Z>(address, result);
            regs.pc = pc + 2 + kExtension<T, Z>;
            // The count charges two accesses of the operand size, one read and one write, on top
            // of the extension bytes.
            return 2 + kExtension<T, Z> + 2 * kAccessCost<Z>;
        }
    } else {
        constexpr Mode S = F.smode;
        constexpr Mode T = F.dmode;
        const uint32_t sreg = Field3<F.spos>(opcode);
        const uint32_t dreg = Field3<F.dpos>(opcode);
        const uint32_t source = ReadOperand<G, S, Z>(sreg, pc, 2);
        Update<S, Z>(sreg);
        // The destination's extension words follow the opcode word and the source's extension. For
        // example, a source with 2 extension bytes puts the destination's at pc + 4.
        constexpr uint32_t kDestinationExtension = 2 + kExtension<S, Z>;
        if constexpr (T == Dreg) {
            // A data-register destination reads Dn directly. This path serves both the register
            // form and an immediate to Dn.
            const uint32_t result = LogicalResult<F.mnemonic>(source, D(dreg)) & kMask<Z>;
            SetLogicFlags<Z>(result);
            SetD<Z>(dreg, result);
            regs.pc = pc + kDestinationExtension;
            return 2 + kOperandCost<S, Z>;
        } else {
            const uint32_t address = Address<G, T, Z>(dreg, pc, kDestinationExtension);
            // The destination is read and rewritten at the same address. Update on the destination
            // runs only after that read.
            const uint32_t result = LogicalResult<F.mnemonic>(source, Read<G, Z>(address)) & kMask<Z>;
            Update<T, Z>(dreg);
            SetLogicFlags<Z>(result);
            Write<G, Z>(address, result);
            regs.pc = pc + kDestinationExtension + kExtension<T, Z>;
            // The memory form counts both operands' extension bytes plus one read and one write of
            // size Z.
            return 2 + kExtension<S, Z> + kExtension<T, Z> + 2 * kAccessCost<Z>;
        }
    }
}

}  // namespace m68k
