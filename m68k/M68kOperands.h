// Building blocks of the opcode handlers: operand sizes, effective addresses, operand access
// through the glue, condition codes and conditions. Everything is specialised at compile time
// on the glue, the addressing mode and the size; only register numbers come from the opcode.
#pragma once

#include <cstdint>

#include "m68k/InstructionDefinitions.h"
#include "m68k/M68kState.h"

namespace m68k {

template <Size Z> inline constexpr uint32_t kBytes = Z == kByte ? 1 : Z == kWord ? 2 : 4;
template <Size Z> inline constexpr uint32_t kMask = Z == kByte ? 0xFFu : Z == kWord ? 0xFFFFu : 0xFFFFFFFFu;
template <Size Z> inline constexpr uint32_t kSignBit = Z == kByte ? 0x80u : Z == kWord ? 0x8000u : 0x80000000u;
// One bus transfer is a word; a long takes two.
template <Size Z> inline constexpr uint32_t kAccessCost = Z == kLong ? 4 : 2;

// A7 stays even: its byte step is 2.
inline constexpr uint8_t kByteStep[8] = {1, 1, 1, 1, 1, 1, 1, 2};

template <Size Z>
[[gnu::always_inline]] inline uint32_t Step(uint32_t reg) {
    if constexpr (Z == kByte) {
        return kByteStep[reg];
    } else {
        return kBytes<Z>;
    }
}

inline constexpr uint32_t SignExtend8(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v))); }
inline constexpr uint32_t SignExtend16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

template <Size Z>
inline constexpr uint32_t SignExtend(uint32_t v) {
    if constexpr (Z == kByte) return SignExtend8(v);
    else if constexpr (Z == kWord) return SignExtend16(v);
    else return v;
}

inline uint32_t& D(uint32_t n) { return regs.reg[n]; }
inline uint32_t& A(uint32_t n) { return regs.reg[8 + n]; }

// A data-register write of the operand size keeps the bits above it.
template <Size Z>
[[gnu::always_inline]] inline void SetD(uint32_t n, uint32_t value) {
    if constexpr (Z == kLong) {
        regs.reg[n] = value;
    } else {
        regs.reg[n] = (regs.reg[n] & ~kMask<Z>) | (value & kMask<Z>);
    }
}

// Bytes of extension words an operand of mode M and size Z has.
template <Mode M, Size Z>
inline constexpr uint32_t kExtension = (M == Ad16 || M == Ad8r || M == absw || M == PC16 || M == PC8r) ? 2
                                       : M == absl                                                   ? 4
                                       : M == Immd                                                   ? (Z == kLong ? 4 : 2)
                                       : M == imm1                                                   ? 2
                                       : M == imm2                                                   ? 4
                                                                                                      : 0;

template <Mode M> inline constexpr bool kIsMemory = M >= Aind && M <= PC8r;

// Bus cost of reading or writing an operand once, its extension words included.
template <Mode M, Size Z>
inline constexpr uint32_t kOperandCost = kExtension<M, Z> + (kIsMemory<M> ? kAccessCost<Z> : 0);

template <class G, Size Z>
[[gnu::always_inline]] inline uint32_t Read(uint32_t address) {
    if constexpr (Z == kByte) return G::ReadByte(address);
    else if constexpr (Z == kWord) return G::ReadWord(address);
    else return G::ReadLong(address);
}

template <class G, Size Z>
[[gnu::always_inline]] inline void Write(uint32_t address, uint32_t value) {
    if constexpr (Z == kByte) G::WriteByte(address, value & 0xFF);
    else if constexpr (Z == kWord) G::WriteWord(address, value & 0xFFFF);
    else G::WriteLong(address, value);
}

// The address of a memory operand whose extension words start at pc + k. (An)+ and -(An)
// give the address of the access; the register itself is updated by Update.
template <class G, Mode M, Size Z>
[[gnu::always_inline]] inline uint32_t Address(uint32_t reg, uint32_t pc, uint32_t k) {
    if constexpr (M == Aind || M == Aipi) {
        return A(reg);
    } else if constexpr (M == Apdi) {
        return A(reg) - Step<Z>(reg);
    } else if constexpr (M == Ad16) {
        return A(reg) + SignExtend16(G::FetchWord(pc + k));
    } else if constexpr (M == Ad8r) {
        return BriefExtensionAddress(A(reg), G::FetchWord(pc + k));
    } else if constexpr (M == absw) {
        return SignExtend16(G::FetchWord(pc + k));
    } else if constexpr (M == absl) {
        return G::FetchLong(pc + k);
    } else if constexpr (M == PC16) {
        return pc + k + SignExtend16(G::FetchWord(pc + k));
    } else if constexpr (M == PC8r) {
        return BriefExtensionAddress(pc + k, G::FetchWord(pc + k));
    } else {
        static_assert(M == Aind, "not a memory mode");
        return 0;
    }
}

// The register update of (An)+ and -(An); nothing for the other modes.
template <Mode M, Size Z>
[[gnu::always_inline]] inline void Update(uint32_t reg) {
    if constexpr (M == Aipi) A(reg) += Step<Z>(reg);
    else if constexpr (M == Apdi) A(reg) -= Step<Z>(reg);
}

// An immediate of the operation size: a byte is the low byte of its extension word, read as
// a byte.
template <class G, Size Z>
[[gnu::always_inline]] inline uint32_t Immediate(uint32_t pc, uint32_t k) {
    if constexpr (Z == kByte) return G::ReadByte(pc + k + 1);
    else if constexpr (Z == kWord) return G::FetchWord(pc + k);
    else return G::FetchLong(pc + k);
}

// Reads a source operand (not updating (An)+ or -(An)); the value is zero-extended.
template <class G, Mode M, Size Z>
[[gnu::always_inline]] inline uint32_t ReadOperand(uint32_t reg, uint32_t pc, uint32_t k) {
    if constexpr (M == Dreg) {
        return D(reg) & kMask<Z>;
    } else if constexpr (M == Areg) {
        return A(reg) & kMask<Z>;
    } else if constexpr (M == Immd) {
        return Immediate<G, Z>(pc, k);
    } else {
        return Read<G, Z>(Address<G, M, Z>(reg, pc, k));
    }
}

// N and Z from a result, V and C cleared.
template <Size Z>
[[gnu::always_inline]] inline void SetLogicFlags(uint32_t value) {
    flagN = (value & kSignBit<Z>) ? 1 : 0;
    flagZ = (value & kMask<Z>) == 0 ? 1 : 0;
    flagV = 0;
    flagC = 0;
}

// The sixteen conditions of Bcc, DBcc and Scc.
template <int kCondition>
[[gnu::always_inline]] inline bool ConditionHolds() {
    if constexpr (kCondition == 0) return true;
    else if constexpr (kCondition == 1) return false;
    else if constexpr (kCondition == 2) return !flagC && !flagZ;
    else if constexpr (kCondition == 3) return flagC || flagZ;
    else if constexpr (kCondition == 4) return !flagC;
    else if constexpr (kCondition == 5) return flagC;
    else if constexpr (kCondition == 6) return !flagZ;
    else if constexpr (kCondition == 7) return flagZ;
    else if constexpr (kCondition == 8) return !flagV;
    else if constexpr (kCondition == 9) return flagV;
    else if constexpr (kCondition == 10) return !flagN;
    else if constexpr (kCondition == 11) return flagN;
    else if constexpr (kCondition == 12) return flagN == flagV;
    else if constexpr (kCondition == 13) return flagN != flagV;
    else if constexpr (kCondition == 14) return !flagZ && flagN == flagV;
    else return flagZ || flagN != flagV;
}

// Register fields of an operand, from the opcode.
template <int kPos>
[[gnu::always_inline]] inline uint32_t Field3(uint32_t opcode) {
    if constexpr (kPos < 0) return 0;
    else return (opcode >> kPos) & 7;
}

}  // namespace m68k
