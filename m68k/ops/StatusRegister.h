// MOVE from SR, MOVE to CCR and SR, ORI/ANDI/EORI to CCR and SR, MOVE USP.
#pragma once

#include "m68k/M68kOperands.h"

namespace m68k {

// Every read of regs.sr here is preceded by G::PackStatusRegister, and every write is followed by
// G::UnpackStatusRegister.
template <class G, DecodedOpcode F>
uint32_t OpStatusRegister(uint32_t opcode) {
    const uint32_t pc = regs.pc;
    constexpr Mode M = F.smode;
    if constexpr (F.mnemonic == MVSR2) {  // MOVE from SR: not privileged on the 68000
        const uint32_t reg = Field3<F.spos>(opcode);
        if constexpr (M == Dreg) {
            G::PackStatusRegister();
            SetD<kWord>(reg, regs.sr);
        } else {
            // The address and Update come before the pack and the write, so any fault in the
            // address calculation leaves sr untouched.
            const uint32_t address = Address<G, M, kWord>(reg, pc, 2);
            Update<M, kWord>(reg);
            G::PackStatusRegister();
            G::WriteWord(address, regs.sr);
        }
        regs.pc = pc + 2 + kExtension<M, kWord>;
        return 2 + kOperandCost<M, kWord>;
    } else if constexpr (F.mnemonic == MV2SR) {
        constexpr uint32_t kCount = 2 + kOperandCost<M, kWord>;
        // Only the word form, MOVE to SR, is privileged. MOVE to CCR is the byte form, yet both
        // read a word operand.
        if constexpr (F.size == kWord) {
            if (!regs.s) {
                G::RaiseException(8);
                return kCount;
            }
        }
        const uint32_t reg = Field3<F.spos>(opcode);
        const uint32_t value = ReadOperand<G, M, kWord>(reg, pc, 2);
        Update<M, kWord>(reg);
        if constexpr (F.size == kWord) {
            regs.sr = static_cast<uint16_t>(value);
        } else {
            // MOVE to CCR packs first and keeps the system byte, replacing only the low 8 bits
            // with the operand's low byte.
            G::PackStatusRegister();
            regs.sr = static_cast<uint16_t>((regs.sr & 0xFF00) | (value & 0xFF));
        }
        G::UnpackStatusRegister();
        regs.pc = pc + 2 + kExtension<M, kWord>;
        return kCount;
    } else if constexpr (F.mnemonic == ORSR || F.mnemonic == ANDSR || F.mnemonic == EORSR) {
        // Only the word forms that target SR raise vector 8 in user mode. The CCR forms run in
        // either mode.
        if constexpr (F.size == kWord) {
            if (!regs.s) {
                G::RaiseException(8);
                return 4;
            }
        }
        G::PackStatusRegister();
        uint32_t operand = G::FetchWord(pc + 2);
        // A CCR immediate is cut to its low byte. For AND the high byte is filled with ones so the
        // system byte survives: ANDI #0xFE to CCR becomes 0xFFFE and clears only C.
        if constexpr (F.size == kByte) {
            operand &= 0xFF;
            if constexpr (F.mnemonic == ANDSR) operand |= 0xFF00;
        }
        if constexpr (F.mnemonic == ORSR) regs.sr = static_cast<uint16_t>(regs.sr | operand);
        else if constexpr (F.mnemonic == ANDSR) regs.sr = static_cast<uint16_t>(regs.sr & operand);
        else regs.sr = static_cast<uint16_t>(regs.sr ^ operand);
        G::UnpackStatusRegister();
        regs.pc = pc + 4;
        return 4;
    } else {  // MOVE An,USP and MOVE USP,An
        // MOVE USP raises vector 8 in user mode before touching either register.
        if (!regs.s) {
            G::RaiseException(8);
            return 2;
        }
        const uint32_t reg = opcode & 7;
        if constexpr (F.mnemonic == MVR2USP) regs.usp = A(reg);
        else A(reg) = regs.usp;
        regs.pc = pc + 2;
        return 2;
    }
}

}  // namespace m68k
