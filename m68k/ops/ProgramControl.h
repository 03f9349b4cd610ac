// Branches, jumps, subroutine calls and returns, DBcc, Scc, TRAP, TRAPV, NOP, STOP and RESET.
#pragma once

#include "m68k/M68kOperands.h"

namespace m68k {

// A7 is lowered before the write, so afterwards it points at the pushed long.
template <class G>
[[gnu::always_inline]] inline void Push32(uint32_t value) {
    A(7) -= 4;
    G::WriteLong(A(7), value);
}

// F.size picks where the displacement lives: the opcode's low byte, a word extension or a long
// extension. Every form adds it to pc + 2, the address just past the opcode word.
template <class G, DecodedOpcode F>
uint32_t OpBranch(uint32_t opcode) {
    const uint32_t pc = regs.pc;
    constexpr bool kSubroutine = F.mnemonic == BSR;
    if constexpr (F.size == kByte) {
        // For BSR the condition is never consulted; the call is always taken.
        if (kSubroutine || ConditionHolds<F.condition>()) {
            if constexpr (kSubroutine) Push32<G>(pc + 2);
            // A short branch at 0x1000 with a displacement byte of 0x10 lands at 0x1012.
            regs.pc = pc + 2 + SignExtend8(opcode);
        } else {
            regs.pc = pc + 2;
        }
        return 2;
    } else if constexpr (F.size == kWord) {
        // The word displacement is fetched even when the branch is not taken, because the
        // instruction is 4 bytes either way.
        const uint32_t displacement = SignExtend16(G::FetchWord(pc + 2));
        if (kSubroutine || ConditionHolds<F.condition>()) {
            if constexpr (kSubroutine) Push32<G>(pc + 4);
            // The target is still relative to pc + 2, not to the return address. A displacement of
            // 0xFFFE at 0x1000 gives 0x1000.
            regs.pc = pc + 2 + displacement;
        } else {
            regs.pc = pc + 4;
        }
        return 4;
    } else if constexpr (kSubroutine) {
        // The long BSR form returns past its 4-byte displacement, at pc + 6.
        const uint32_t displacement = G::FetchLong(pc + 2);
        Push32<G>(pc + 6);
        regs.pc = pc + 2 + displacement;
        return 6;
    } else {
        // The 68000 has no 32-bit branch: displacement byte 0xFF is an odd branch target.
        regs.pc = pc + 2;
        // Vector 3 is raised only when the condition holds. Otherwise execution simply continues
        // at pc + 2.
        if (ConditionHolds<F.condition>()) G::RaiseException(3);
        return 6;
    }
}

template <class G, DecodedOpcode F>
uint32_t OpDbcc(uint32_t opcode) {
    const uint32_t pc = regs.pc;
    const uint32_t reg = opcode & 7;
    // The displacement is fetched before the condition is tested. A true condition falls through
    // to pc + 4 with Dn untouched.
    const uint32_t displacement = SignExtend16(G::FetchWord(pc + 2));
    if (ConditionHolds<F.condition>()) {
        regs.pc = pc + 4;
        return 4;
    }
    // Only the low word of Dn is decremented; the upper 16 bits are kept. The loop ends when the
    // low word wraps from 0 to 0xFFFF. A low word of 3 becomes 2 and branches, and a low word of 0
    // becomes 0xFFFF and falls through.
    const uint32_t low = (D(reg) - 1) & 0xFFFF;
    D(reg) = (D(reg) & 0xFFFF0000) | low;
    regs.pc = low != 0xFFFF ? pc + 2 + displacement : pc + 4;
    return 4;
}

template <class G, DecodedOpcode F>
uint32_t OpScc(uint32_t opcode) {
    constexpr Mode M = F.smode;
    const uint32_t pc = regs.pc;
    const uint32_t reg = Field3<F.spos>(opcode);
    // Scc writes a whole byte of 0xFF or 0x00 and changes no flag.
    const uint32_t value = ConditionHolds<F.condition>() ? 0xFF : 0x00;
    if constexpr (M == Dreg) {
        SetD<kByte>(reg, value);
    } else {
        // The destination is only written, never read. Its address is taken before Update.
        const uint32_t address = Address<G, M, kByte>(reg, pc, 2);
        Update<M, kByte>(reg);
        G::WriteByte(address, value);
    }
    regs.pc = pc + 2 + kExtension<M, kByte>;
    return 2 + kOperandCost<M, kByte>;
}

template <class G, DecodedOpcode F>
uint32_t OpJump(uint32_t opcode) {
    constexpr Mode M = F.smode;
    const uint32_t pc = regs.pc;
    const uint32_t reg = Field3<F.spos>(opcode);
    // The target is the effective address itself; no memory is read for it.
    const uint32_t target = Address<G, M, kLong>(reg, pc, 2);
    if constexpr (F.mnemonic == JSR) {
        if constexpr (M == Aind) {
            // The session's hook serves Palm OS calls through the dispatch table this way.
            if (G::JsrHook(pc, target)) return 2;
        }
        // The return address skips the opcode word and the mode's extension.
        Push32<G>(pc + 2 + kExtension<M, kLong>);
        regs.pc = target;
    } else {
        regs.pc = target;
        // Only JMP calls G::AfterJump; JSR does not.
        G::AfterJump();
    }
    return 2 + kExtension<M, kLong>;
}

template <class G, DecodedOpcode F>
uint32_t OpReturn(uint32_t) {
    if constexpr (F.mnemonic == RTS) {
        // The long at A7 is read before A7 is raised by 4.
        const uint32_t target = G::ReadLong(A(7));
        A(7) += 4;
        regs.pc = target;
        G::AfterJump();
        return 2;
    } else if constexpr (F.mnemonic == RTR) {
        // The SR is packed first so regs.sr holds the live flags. The popped byte then replaces
        // only the low 8 bits, keeping the system byte, and the result is unpacked.
        G::PackStatusRegister();
        const uint32_t ccr = G::ReadWord(A(7));
        A(7) += 2;
        const uint32_t target = G::ReadLong(A(7));
        A(7) += 4;
        regs.sr = static_cast<uint16_t>((regs.sr & 0xFF00) | (ccr & 0xFF));
        regs.pc = target;
        G::UnpackStatusRegister();
        return 8;
    } else if constexpr (F.mnemonic == RTE) {
        // RTE in user mode raises vector 8 and pops nothing.
        if (!regs.s) {
            G::RaiseException(8);
            return 8;
        }
        // RTE pops a status word and then a return long, 6 bytes in all. Unlike RTR, it replaces
        // the whole of sr.
        const uint32_t sr = G::ReadWord(A(7));
        A(7) += 2;
        const uint32_t target = G::ReadLong(A(7));
        A(7) += 4;
        regs.sr = static_cast<uint16_t>(sr);
        regs.pc = target;
        G::UnpackStatusRegister();
        return 8;
    } else {  // RTD
        const uint32_t pc = regs.pc;
        const uint32_t target = G::ReadLong(A(7));
        A(7) += 4;
        const uint32_t displacement = SignExtend16(G::FetchWord(pc + 2));
        regs.pc = target;
        // The displacement is added after the return address is popped. A displacement of 8 raises
        // A7 by 12 in all.
        A(7) += displacement;
        return 8;
    }
}

template <class G, DecodedOpcode F>
uint32_t OpControl(uint32_t opcode) {
    const uint32_t pc = regs.pc;
    if constexpr (F.mnemonic == TRAP) {
        const uint32_t vector = opcode & 15;
        // TRAP #n raises vector 32 + n. For TRAP #15, G::kTrap15Skip more bytes are skipped in
        // regs.pc before the exception is raised.
        regs.pc = pc + 2 + (vector == 15 ? G::kTrap15Skip : 0);
        G::RaiseException(static_cast<int32_t>(32 + vector));
        return 2;
    } else if constexpr (F.mnemonic == TRAPV) {
        regs.pc = pc + 2;
        // TRAPV raises vector 7 only when V is set, and otherwise just moves past the opcode.
        if (flagV) G::RaiseException(7);
        return 2;
    } else if constexpr (F.mnemonic == NOP) {
        regs.pc = pc + 2;
        return 2;
    } else if constexpr (F.mnemonic == STOP) {
        if (!regs.s) {
            G::RaiseException(8);
            return 4;
        }
        // STOP loads the whole sr from its extension word and unpacks it before setting
        // regs.stopped.
        regs.sr = static_cast<uint16_t>(G::FetchWord(pc + 2));
        G::UnpackStatusRegister();
        regs.pc = pc + 4;
        regs.stopped = 1;
        return 4;
    } else {  // RESET
        if (!regs.s) {
            G::RaiseException(8);
            return 2;
        }
        // RESET is privileged like STOP. In supervisor mode it calls G::ResetInstruction and moves
        // past the opcode.
        G::ResetInstruction();
        regs.pc = pc + 2;
        return 2;
    }
}

}  // namespace m68k
