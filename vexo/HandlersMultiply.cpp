// Multiplies, the DSP halfword multiplies, saturating arithmetic and count leading zeros. Pure
// register operations: a register field naming R15 reads instruction + 4 and a destination R15
// is just the next fetch address. Identical in every instance.
#include "vexo/Decoder.h"

namespace {

inline uint32_t Reg(const ArmCpu* cpu, uint32_t instr, unsigned shift) {
    return cpu->gpr[(instr >> shift) & 15];
}
inline void SetReg(ArmCpu* cpu, uint32_t instr, unsigned shift, uint32_t value) {
    cpu->gpr[(instr >> shift) & 15] = value;
}

// N and Z only; C and V keep their values.
inline void SetNZ(ArmCpu* cpu, bool negative, bool zero) {
    // Worked through: flags 0xF0000000 with negative false and zero true give 0x30000000 |
    // 0x40000000 = 0x70000000, since the mask keeps only bits 29 and 28.
    cpu->flagsNZCV = (cpu->flagsNZCV & 0x30000000) | uint32_t(negative) << 31 | uint32_t(zero) << 30;
}

template <bool kS>
void cpuPrvMul(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    // Only the low 32 bits are kept, so signed and unsigned operands give the same result; the
    // destination is the field at bits 16-19.
    uint32_t result = Reg(cpu, instr, 0) * Reg(cpu, instr, 8);
    SetReg(cpu, instr, 16, result);
    if constexpr (kS) SetNZ(cpu, result >> 31, result == 0);
}

template <bool kS>
void cpuPrvMla(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    // The accumulator comes from bits 12-15, and the sum wraps modulo 2^32.
    uint32_t result = Reg(cpu, instr, 0) * Reg(cpu, instr, 8) + Reg(cpu, instr, 12);
    SetReg(cpu, instr, 16, result);
    if constexpr (kS) SetNZ(cpu, result >> 31, result == 0);
}

template <bool kS, bool kAccumulate>
void cpuPrvLongMultiply(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    uint32_t rm = Reg(cpu, instr, 0), rs = Reg(cpu, instr, 8);
    // Bit 22 chooses a signed product. For Rm = 0xFFFFFFFF and Rs = 2, signed gives
    // 0xFFFFFFFFFFFFFFFE (that is, -2) while unsigned gives 0x1FFFFFFFE. Widening to 64 bits
    // before multiplying means neither product can overflow.
    uint64_t product = (instr & (1u << 22)) ? uint64_t(int64_t(int32_t(rm)) * int32_t(rs))
                                             : uint64_t(rm) * rs;
    // The accumulator is the register pair named at bits 16 (high word) and 12 (low word), and the
    // 64-bit sum wraps.
    if constexpr (kAccumulate) product += uint64_t(Reg(cpu, instr, 16)) << 32 | Reg(cpu, instr, 12);
    SetReg(cpu, instr, 12, uint32_t(product));
    // The high word is written last, so if both fields name one register, it ends up holding the
    // high word.
    SetReg(cpu, instr, 16, uint32_t(product >> 32));
    // Z tests all 64 bits, not just one half.
    if constexpr (kS) SetNZ(cpu, product >> 63, product == 0);
}

// Signed 32-bit saturation of an exact result; sets Q when it clamps.
inline uint32_t Saturate(ArmCpu* cpu, int64_t exact) {
    // Q is only ever set here, never cleared. For example, 0x7FFFFFFF + 1 gives 2^31, which clamps
    // to 0x7FFFFFFF and sets Q.
    if (exact > INT32_MAX) { cpu->flagQ = 1; return 0x7FFFFFFF; }
    if (exact < INT32_MIN) { cpu->flagQ = 1; return 0x80000000; }
    return uint32_t(exact);
}

template <unsigned kOp>  // 0 QADD, 1 QSUB, 2 QDADD, 3 QDSUB
void cpuPrvQadd(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    // Sign-extending into 64 bits keeps the sum and difference exact before they are saturated.
    int64_t rm = int32_t(Reg(cpu, instr, 0));
    int64_t rn = int32_t(Reg(cpu, instr, 16));
    // The doubling saturates on its own and can set Q even when the final result fits. For Rn =
    // 0x40000000, doubling gives 2^31, which clamps to 0x7FFFFFFF.
    if constexpr (kOp >= 2) rn = int32_t(Saturate(cpu, rn * 2));
    int64_t exact = (kOp & 1) ? rm - rn : rm + rn;
    SetReg(cpu, instr, 12, Saturate(cpu, exact));
}

// Returns the chosen halfword sign-extended. For 0x8000, that gives -32768.
inline int32_t Half(uint32_t value, bool top) { return int16_t(top ? value >> 16 : value); }

// Adds without saturating, setting Q on signed overflow.
inline uint32_t AddSettingQ(ArmCpu* cpu, int32_t a, int32_t b) {
    int32_t sum;
    // The result wraps rather than clamping: 0x7FFFFFFF + 1 gives 0x80000000 and sets Q.
    if (__builtin_add_overflow(a, b, &sum)) [[unlikely]] cpu->flagQ = 1;
    return uint32_t(sum);
}

// The xy forms by their halves: x (bit 5) picks Rm's, y (bit 6) Rs's.
template <bool kX, bool kY>
inline int32_t HalvesProduct(ArmCpu* cpu, uint32_t instr) {
    // The product of two 16-bit halves always fits in 32 bits, at most (-32768)^2 = 2^30.
    return Half(Reg(cpu, instr, 0), kX) * Half(Reg(cpu, instr, 8), kY);
}

template <bool kX, bool kY>
void cpuPrvSmlaxy(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    SetReg(cpu, instr, 16, AddSettingQ(cpu, HalvesProduct<kX, kY>(cpu, instr), int32_t(Reg(cpu, instr, 12))));
}

void cpuPrvSmlawy(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    // Rm times Rs's half is at most 48 bits; bit 6 picks the top half of Rs.
    int64_t product = int64_t(int32_t(Reg(cpu, instr, 0))) * Half(Reg(cpu, instr, 8), instr & (1u << 6));
    // Keeps bits 47-16 of the product. For Rm = 0x00010000 and a half of 3, the product is
    // 0x30000, giving 3.
    int32_t w = int32_t(uint32_t(uint64_t(product) >> 16));
    // With bit 5 set, no accumulate happens. Otherwise Rn (bits 12-15) is added, setting Q on
    // signed overflow.
    if (instr & (1u << 5)) {
        SetReg(cpu, instr, 16, uint32_t(w));
    } else {
        SetReg(cpu, instr, 16, AddSettingQ(cpu, w, int32_t(Reg(cpu, instr, 12))));
    }
}

template <bool kX, bool kY>
void cpuPrvSmlalxy(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    int64_t product = HalvesProduct<kX, kY>(cpu, instr);
    // The sign-extended product is added to the 64-bit pair, wrapping without touching Q.
    uint64_t sum = (uint64_t(Reg(cpu, instr, 16)) << 32 | Reg(cpu, instr, 12)) + uint64_t(product);
    SetReg(cpu, instr, 12, uint32_t(sum));
    SetReg(cpu, instr, 16, uint32_t(sum >> 32));
}

template <bool kX, bool kY>
void cpuPrvSmulxy(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    SetReg(cpu, instr, 16, uint32_t(HalvesProduct<kX, kY>(cpu, instr)));
}

void cpuPrvClz(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    uint32_t rm = Reg(cpu, instr, 0);
    // A zero operand gives 32 explicitly, because __builtin_clz is undefined for zero.
    SetReg(cpu, instr, 12, rm ? uint32_t(__builtin_clz(rm)) : 32);
}

}  // namespace

ArmInstrHandler cpuPrvMultiplyHandler(ArmForm form) {
    // Key bit 0 selects the flag-setting variant of each multiply.
    bool s = form.key & 1;
    switch (form.family) {
        case ArmFamily::kMul: return s ? cpuPrvMul<true> : cpuPrvMul<false>;
        case ArmFamily::kMla: return s ? cpuPrvMla<true> : cpuPrvMla<false>;
        case ArmFamily::kMull: return s ? cpuPrvLongMultiply<true, false> : cpuPrvLongMultiply<false, false>;
        case ArmFamily::kMlal: return s ? cpuPrvLongMultiply<true, true> : cpuPrvLongMultiply<false, true>;
        case ArmFamily::kQadd: {
            static constexpr ArmInstrHandler kQ[4] = {cpuPrvQadd<0>, cpuPrvQadd<1>, cpuPrvQadd<2>, cpuPrvQadd<3>};
            // The key's low two bits index the operation, in the order that cpuPrvQadd's template
            // comment lists.
            return kQ[form.key & 3];
        }
        // The xy forms by their key, y << 1 | x.
        case ArmFamily::kSmlaxy: {
            static constexpr ArmInstrHandler kXy[4] = {cpuPrvSmlaxy<false, false>, cpuPrvSmlaxy<true, false>,
                                                       cpuPrvSmlaxy<false, true>, cpuPrvSmlaxy<true, true>};
            return kXy[form.key & 3];
        }
        case ArmFamily::kSmlawy: return cpuPrvSmlawy;
        case ArmFamily::kSmlalxy: {
            static constexpr ArmInstrHandler kXy[4] = {cpuPrvSmlalxy<false, false>, cpuPrvSmlalxy<true, false>,
                                                       cpuPrvSmlalxy<false, true>, cpuPrvSmlalxy<true, true>};
            return kXy[form.key & 3];
        }
        case ArmFamily::kSmulxy: {
            static constexpr ArmInstrHandler kXy[4] = {cpuPrvSmulxy<false, false>, cpuPrvSmulxy<true, false>,
                                                       cpuPrvSmulxy<false, true>, cpuPrvSmulxy<true, true>};
            return kXy[form.key & 3];
        }
        case ArmFamily::kClz: return cpuPrvClz;
        // Any other family decodes as an undefined instruction in ARM state.
        default: return cpuPrvInvalidInstr<false>;
    }
}
