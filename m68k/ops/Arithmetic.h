// ADD, ADDA, ADDI, ADDQ, SUB, SUBA, SUBI, SUBQ, and the extended forms ADDX, SUBX, NEG, NEGX.
#pragma once

#include "m68k/M68kOperands.h"

namespace m68k {

// ADDQ and SUBQ: quick field 0 stands for 8.
inline constexpr uint8_t kQuickValue[8] = {8, 1, 2, 3, 4, 5, 6, 7};

template <Size Z>
[[gnu::always_inline]] inline uint32_t Msb(uint32_t value) {
    return (value & kSignBit<Z>) ? 1 : 0;
}

// C, V, Z and N of r = d + s (operands and result at the operation size); X is the caller's.
template <Size Z>
[[gnu::always_inline]] inline void SetAddFlags(uint32_t s, uint32_t d, uint32_t r) {
    flagC = (r & kMask<Z>) < (s & kMask<Z>) ? 1 : 0;
    flagV = Msb<Z>((s ^ r) & (d ^ r));
    flagZ = (r & kMask<Z>) == 0 ? 1 : 0;
    flagN = Msb<Z>(r);
}

// C, V, Z and N of r = d - s, as CMP sets them; SUB also copies C into X.
template <Size Z>
[[gnu::always_inline]] inline void SetSubtractFlags(uint32_t s, uint32_t d, uint32_t r) {
    flagC = (d & kMask<Z>) < (s & kMask<Z>) ? 1 : 0;
    flagV = Msb<Z>((s ^ d) & (d ^ r));
    flagZ = (r & kMask<Z>) == 0 ? 1 : 0;
    flagN = Msb<Z>(r);
}

template <class G, DecodedOpcode F>
uint32_t OpAddSub(uint32_t opcode) {
    constexpr bool kSubtract = F.mnemonic == SUB || F.mnemonic == SUBA;
    constexpr Size Z = F.size;
    constexpr Mode S = F.smode;
    constexpr Mode T = F.dmode;
    const uint32_t pc = regs.pc;
    const uint32_t sreg = Field3<F.spos>(opcode);
    const uint32_t dreg = Field3<F.dpos>(opcode);

    uint32_t s;
    if constexpr (S == immi) {
        s = kQuickValue[sreg];
    } else {
        s = ReadOperand<G, S, Z>(sreg, pc, 2);
        Update<S, Z>(sreg);
    }
    constexpr uint32_t kDestinationExtension = 2 + kExtension<S, Z>;
    constexpr uint32_t kLength = kDestinationExtension + kExtension<T, Z>;
    constexpr uint32_t kCount = 2 + kOperandCost<S, Z> + kOperandCost<T, Z> + (kIsMemory<T> ? kAccessCost<Z> : 0);

    if constexpr (T == Areg) {
        // Address arithmetic is always 32 bits and leaves the condition codes alone; the quick
        // forms ignore their size field here.
        const uint32_t source = S == immi ? s : SignExtend<Z>(s);
        A(dreg) = kSubtract ? A(dreg) - source : A(dreg) + source;
        regs.pc = pc + kLength;
        return kCount;
    } else {
        uint32_t address = 0;
        uint32_t d;
        if constexpr (T == Dreg) {
            d = D(dreg) & kMask<Z>;
        } else {
            address = Address<G, T, Z>(dreg, pc, kDestinationExtension);
            d = Read<G, Z>(address);
            Update<T, Z>(dreg);
        }
        const uint32_t r = (kSubtract ? d - s : d + s) & kMask<Z>;
        if constexpr (kSubtract) SetSubtractFlags<Z>(s, d, r);
        else SetAddFlags<Z>(s, d, r);
        flagX = flagC;
        if constexpr (T == Dreg) SetD<Z>(dreg, r);
        else Write<G, Z>(address, r);
        regs.pc = pc + kLength;
        return kCount;
    }
}

// r and the condition codes of ADDX, SUBX, NEGX (d is the operand of NEGX, s unused) and NEG.
// The X forms only ever clear Z, so a chain of them tests the whole multi-word result.
template <Mnemonic M, Size Z>
[[gnu::always_inline]] inline uint32_t Extended(uint32_t s, uint32_t d) {
    uint32_t r;
    if constexpr (M == ADDX) {
        r = (d + s + flagX) & kMask<Z>;
        flagC = Msb<Z>(((s ^ d) & (d ^ r)) ^ s);
        flagV = Msb<Z>((s ^ r) & (d ^ r));
    } else if constexpr (M == SUBX) {
        r = (d - s - flagX) & kMask<Z>;
        flagC = Msb<Z>(((s ^ r) & (d ^ r)) ^ s);
        flagV = Msb<Z>((s ^ d) & (d ^ r));
    } else if constexpr (M == NEGX) {
        r = (0 - d - flagX) & kMask<Z>;
        flagC = Msb<Z>(d | r);
        flagV = Msb<Z>(d & r);
    } else {
        r = (0 - d) & kMask<Z>;
        flagC = d != 0 ? 1 : 0;
        flagV = Msb<Z>(d & r);
    }
    if constexpr (M == NEG) flagZ = r == 0 ? 1 : 0;
    else if (r != 0) flagZ = 0;
    flagN = Msb<Z>(r);
    flagX = flagC;
    return r;
}

template <class G, DecodedOpcode F>
uint32_t OpExtended(uint32_t opcode) {
    constexpr Mnemonic M = F.mnemonic;
    constexpr Size Z = F.size;
    const uint32_t pc = regs.pc;
    if constexpr (M == ADDX || M == SUBX) {
        const uint32_t y = opcode & 7;
        const uint32_t x = (opcode >> 9) & 7;
        if constexpr (F.smode == Dreg) {
            SetD<Z>(x, Extended<M, Z>(D(y) & kMask<Z>, D(x) & kMask<Z>));
            regs.pc = pc + 2;
            return 2;
        } else {
            const uint32_t sourceAddress = A(y) - Step<Z>(y);
            const uint32_t s = Read<G, Z>(sourceAddress);
            A(y) = sourceAddress;
            const uint32_t destinationAddress = A(x) - Step<Z>(x);
            const uint32_t d = Read<G, Z>(destinationAddress);
            A(x) = destinationAddress;
            Write<G, Z>(destinationAddress, Extended<M, Z>(s, d));
            regs.pc = pc + 2;
            return 2 + 3 * kAccessCost<Z>;
        }
    } else {  // NEG, NEGX: a read-modify-write of one operand
        constexpr Mode T = F.smode;
        const uint32_t reg = Field3<F.spos>(opcode);
        if constexpr (T == Dreg) {
            SetD<Z>(reg, Extended<M, Z>(0, D(reg) & kMask<Z>));
        } else {
            const uint32_t address = Address<G, T, Z>(reg, pc, 2);
            const uint32_t d = Read<G, Z>(address);
            Update<T, Z>(reg);
            Write<G, Z>(address, Extended<M, Z>(0, d));
        }
        regs.pc = pc + 2 + kExtension<T, Z>;
        return 2 + kOperandCost<T, Z> + (kIsMemory<T> ? kAccessCost<Z> : 0);
    }
}

}  // namespace m68k
