// LEA, PEA, LINK, UNLK, EXG, SWAP, EXT, EXTB and CLR.
#pragma once

#include "m68k/M68kOperands.h"

namespace m68k {

// One instantiation per form F, with the branch chosen at compile time. regs.pc still addresses
// the opcode word while the handler runs, so it is read once. Each branch advances regs.pc past
// the instruction and returns a count.
template <class G, DecodedOpcode F>
uint32_t OpAddress(uint32_t opcode) {
    const uint32_t pc = regs.pc;
    if constexpr (F.mnemonic == LEA || F.mnemonic == PEA) {
        constexpr Mode M = F.smode;
        // The opcode word plus the source mode's extension words; fetch offsets are taken from pc
        // + 2.
        constexpr uint32_t kLength = 2 + kExtension<M, kLong>;
        const uint32_t address = Address<G, M, kLong>(Field3<F.spos>(opcode), pc, 2);
        if constexpr (F.mnemonic == LEA) {
            A((opcode >> 9) & 7) = address;
            regs.pc = pc + kLength;
            return kLength;
        } else {
            // PEA lowers A7 by 4 before writing the long, and counts 4 more than LEA for the
            // write.
            A(7) -= 4;
            G::WriteLong(A(7), address);
            regs.pc = pc + kLength;
            return kLength + 4;
        }
    } else if constexpr (F.mnemonic == LINK) {
        // LINK pushes An, makes An point at the pushed slot, then moves A7 by the displacement.
        // With An being A7, the pushed value is the already-lowered A7.
        const uint32_t reg = opcode & 7;
        A(7) -= 4;
        G::WriteLong(A(7), A(reg));
        A(reg) = A(7);
        // The displacement is sign-extended: 0xFFF8 becomes -8, so A7 drops 8 more bytes for the
        // frame.
        const uint32_t displacement = SignExtend16(G::FetchWord(pc + 2));
        regs.pc = pc + 4;
        A(7) += displacement;
        return 8;
    } else if constexpr (F.mnemonic == UNLK) {
        const uint32_t reg = opcode & 7;
        // Read before A7 changes: a fault leaves both registers as they were, so the exception
        // frame goes onto the old stack.
        const uint32_t frame = A(reg);
        const uint32_t value = G::ReadLong(frame);
        A(7) = frame + 4;
        A(reg) = value;
        regs.pc = pc + 2;
        return 6;
    } else if constexpr (F.mnemonic == EXG) {
        // An offset of 8 selects the A bank in regs.reg, so the mode fields decide whether each
        // side is a D or an A register.
        uint32_t& x = regs.reg[(F.smode == Areg ? 8 : 0) + ((opcode >> 9) & 7)];
        uint32_t& y = regs.reg[(F.dmode == Areg ? 8 : 0) + (opcode & 7)];
        const uint32_t saved = x;
        x = y;
        y = saved;
        regs.pc = pc + 2;
        return 2;
    } else if constexpr (F.mnemonic == SWAP) {
        const uint32_t reg = opcode & 7;
        // The halves trade places: 0x12345678 becomes 0x56781234, and the flags come from the full
        // 32-bit result.
        const uint32_t value = D(reg) << 16 | D(reg) >> 16;
        SetLogicFlags<kLong>(value);
        D(reg) = value;
        regs.pc = pc + 2;
        return 2;
    } else if constexpr (F.mnemonic == EXT) {
        const uint32_t reg = opcode & 7;
        if constexpr (F.size == kWord) {
            // The low byte is sign-extended into the word and only the low word is written: 0x80
            // becomes 0xFF80.
            const uint32_t value = SignExtend8(D(reg)) & 0xFFFF;
            SetLogicFlags<kWord>(value);
            SetD<kWord>(reg, value);
        } else {
            // The byte size here is EXTB.L: byte to long, for example 0x80 becomes 0xFFFFFF80.
            const uint32_t value = F.size == kByte ? SignExtend8(D(reg)) : SignExtend16(D(reg));
            SetLogicFlags<kLong>(value);
            D(reg) = value;
        }
        regs.pc = pc + 2;
        return 2;
    } else {  // CLR: writes without reading
        constexpr Mode M = F.smode;
        constexpr Size Z = F.size;
        const uint32_t reg = Field3<F.spos>(opcode);
        if constexpr (M == Dreg) {
            SetLogicFlags<Z>(0);
            SetD<Z>(reg, 0);
        } else {
            const uint32_t address = Address<G, M, Z>(reg, pc, 2);
            SetLogicFlags<Z>(0);
            Update<M, Z>(reg);
            Write<G, Z>(address, 0);
        }
        regs.pc = pc + 2 + kExtension<M, Z>;
        return 2 + kOperandCost<M, Z>;
    }
}

}  // namespace m68k
