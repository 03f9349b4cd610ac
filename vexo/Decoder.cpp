/*
 * Classifies one 32-bit ARM word into an ArmForm, a family plus a key of the fields its handler
 * depends on, and maps that form to a handler for one of four instances (ARM or Thumb, MMU or
 * MPU). cpuPrvClassifyArm picks the unconditional space by condition 1111, then splits on bits
 * 27-25 and hands each space to its helper. Words matching no pattern become kUndefined, which
 * Decode sends to the invalid-instruction handler through its default case. Decode only dispatches
 * on the family, so every instance shares one classification.
 */
#include "vexo/Decoder.h"

namespace {

constexpr uint32_t Bit(uint32_t word, unsigned n) { return (word >> n) & 1; }
constexpr uint32_t Bits(uint32_t word, unsigned hi, unsigned lo) {
    // The mask keeps hi - lo + 1 bits; e.g. Bits(0xABCD, 7, 4) is 0xC. Every call here asks for at
    // most 5 bits, so the shift stays below 32.
    return (word >> lo) & ((1u << (hi - lo + 1)) - 1);
}

constexpr ArmForm Undefined() { return {ArmFamily::kUndefined, 0}; }

// Only these exact words count; the form keeps their low halfword as its key.
bool IsHypercall(uint32_t word) {
    switch (word) {
        case 0xFFF9ACE0: case 0xFFF9ACE1: case 0xFFF9ACE2:
        case 0xFFF9EE90: case 0xFFF9EE91: case 0xFFF9EE92: case 0xFFF9EE93: case 0xFFF9EE94:
            return true;
        default:
            return false;
    }
}

ArmForm Unconditional(uint32_t word) {
    switch (Bits(word, 27, 24)) {
        case 0b0101:
        case 0b0111:
            // Only words matching the masked pattern are PLD; any other word in these two rows is
            // undefined.
            return (word & 0x0D70F000) == 0x0550F000 ? ArmForm{ArmFamily::kPld, 0} : Undefined();
        case 0b1010:
        case 0b1011:
            // The key is bit 24 (H).
            return {ArmFamily::kBlxImm, uint16_t(Bit(word, 24))};
        case 0b1100:
        case 0b1101:
            return {ArmFamily::kCoproc2Mem, 0};
        case 0b1110:
            return {ArmFamily::kCoproc2, 0};
        default:
            // Rows not listed above fall back to the hypercall list before being declared
            // undefined.
            return IsHypercall(word) ? ArmForm{ArmFamily::kHypercall, uint16_t(word)} : Undefined();
    }
}

ArmForm ExtraTransferOrMultiply(uint32_t word) {
    // Nonzero bits 6-5 mean a halfword, doubleword or signed transfer; zero means a swap or a
    // multiply.
    if (Bits(word, 6, 5) != 0) {
        bool immediate = Bit(word, 22);
        // The register-offset form needs bits 11-8 clear.
        if (!immediate && Bits(word, 11, 8) != 0) return Undefined();
        // L << 2 | bits 6-5; e.g. L = 1 and bits 6-5 = 01 give 0b101, kExtraLdrh.
        uint32_t kind = Bit(word, 20) << 2 | Bits(word, 6, 5);
        // A doubleword pair starting at R15 would name a seventeenth register.
        if ((kind == kExtraLdrd || kind == kExtraStrd) && Bits(word, 15, 12) == 15) return Undefined();
        // W enters the key only when P is set, so post-indexed words share one key whatever bit 21
        // holds.
        uint32_t p = Bit(word, 24), w = p ? Bit(word, 21) : 0;
        // E.g. LDRH (kind 5), Rn not PC, P = 1, W = 0, immediate, up: 5 << 5 | 8 | 2 | 1 = 171.
        uint32_t key = kind << 5 | (Bits(word, 19, 16) == 15) << 4 | p << 3 | w << 2 |
                       immediate << 1 | Bit(word, 23);
        // The other fields reach at most 255, so bit 8 marks STRH with Rd = PC alone.
        if (kind == kExtraStrh) key |= (Bits(word, 15, 12) == 15) << 8;
        return {ArmFamily::kExtraTransfer, uint16_t(key)};
    }
    // Bit 24 with bits 7-4 at 1001 is the swap space: 0000 gives SWP, 0100 gives SWPB, with B as
    // key.
    if (Bit(word, 24)) {
        switch (Bits(word, 23, 20)) {
            case 0b0000: return {ArmFamily::kSwap, 0};
            case 0b0100: return {ArmFamily::kSwap, 1};
            default: return Undefined();
        }
    }
    uint16_t s = uint16_t(Bit(word, 20));
    // Bits 23-21 pick the multiply; 0b100 and 0b110 both give kMull, 0b101 and 0b111 both kMlal,
    // and the key is S only.
    switch (Bits(word, 23, 21)) {
        case 0b000: return {ArmFamily::kMul, s};
        case 0b001: return {ArmFamily::kMla, s};
        case 0b100:
        case 0b110: return {ArmFamily::kMull, s};
        case 0b101:
        case 0b111: return {ArmFamily::kMlal, s};
        default: return Undefined();
    }
}

// Reached when bit 24 is set and bits 23 and 20 are clear; bits 7-4 choose the group.
ArmForm Miscellaneous(uint32_t word) {
    uint32_t op = Bits(word, 22, 21);
    switch (Bits(word, 7, 4)) {
        case 0b0000:
            // The key is R (bit 22).
            if ((word & 0x00BF0FFF) == 0x000F0000) return {ArmFamily::kMrs, uint16_t(Bit(word, 22))};
            if ((word & 0x00B0FFF0) == 0x0020F000) {
                return {ArmFamily::kMsrReg, uint16_t(Bit(word, 22) << 1 | (Bits(word, 3, 0) == 15))};
            }
            return Undefined();
        case 0b0001:
        case 0b0011:
            // Bit 22 alone selects CLZ, whether bits 7-4 are 0001 or 0011.
            if (Bit(word, 22)) return {ArmFamily::kClz, 0};
            if ((word & 0x0FFFFF00) != 0x012FFF00) return Undefined();
            // The other fields must match exactly; bits 7-4 at 0001 give BX, 0011 BLX.
            return {Bits(word, 7, 4) == 1 ? ArmFamily::kBx : ArmFamily::kBlxReg, 0};
        case 0b0101:
            // Bits 11-8 must be zero; the key is op (bits 22-21).
            return Bits(word, 11, 8) == 0 ? ArmForm{ArmFamily::kQadd, uint16_t(op)} : Undefined();
        case 0b0111:
            return {ArmFamily::kBkpt, 0};
        case 0b1000: case 0b1010: case 0b1100: case 0b1110:
            // The halves (y << 1 | x) are the key of the three xy forms.
            switch (op) {
                case 0: return {ArmFamily::kSmlaxy, uint16_t(Bits(word, 6, 5))};
                case 1:
                    // When bit 5 is set, bits 15-12 must be zero.
                    if (Bit(word, 5) && Bits(word, 15, 12) != 0) return Undefined();  // SMULWy
                    return {ArmFamily::kSmlawy, 0};
                case 2: return {ArmFamily::kSmlalxy, uint16_t(Bits(word, 6, 5))};
                default:
                    // Bits 15-12 must be zero.
                    return Bits(word, 15, 12) == 0 ? ArmForm{ArmFamily::kSmulxy, uint16_t(Bits(word, 6, 5))}
                                                   : Undefined();
            }
        default:
            return Undefined();
    }
}

ArmForm DataProcessing(uint32_t word) {
    uint32_t opcode = Bits(word, 24, 21), s = Bit(word, 20);
    uint32_t rnPc = Bits(word, 19, 16) == 15, rdPc = Bits(word, 15, 12) == 15;
    // Opcodes 8 to 11 without S cannot be the compare instructions, so this row holds the MSR
    // immediate forms.
    if (opcode >= 8 && opcode <= 11 && !s) {
        // Only immediate words get here: the register ones are the miscellaneous space.
        if (opcode == 8 || opcode == 10) return Undefined();  // TST, CMP without S
        // Opcode 11 sets R; e.g. opcode 9 with Rn = Rd = 15 gives key 3.
        return {ArmFamily::kMsrImm, uint16_t((opcode == 11) << 2 | rnPc << 1 | rdPc)};
    }
    // E.g. ADDS (opcode 4) with Rn = PC: 4 << 3 | 4 | 2 = 38.
    return {ArmFamily::kDataProc, uint16_t(opcode << 3 | s << 2 | rnPc << 1 | rdPc)};
}

// Key: L << 11 | B << 10 | T << 9 | P << 8 | W << 7 | I << 6 | U << 5 | Rn=PC << 4 | Rd=PC << 3 |
// pattern, where pattern 1 is Rn = R9 with Rd = R12 and 2 is Rn = R12 with Rd = PC (LDR and LDRT
// only; they replace the two PC bits).
ArmForm SingleTransfer(uint32_t word) {
    // A register offset with bit 4 set is undefined.
    if (Bit(word, 25) && Bit(word, 4)) return Undefined();
    uint32_t l = Bit(word, 20), b = Bit(word, 22), p = Bit(word, 24), w = Bit(word, 21);
    // T marks the post-indexed form with W set.
    uint32_t t = !p && w;
    uint32_t rn = Bits(word, 19, 16), rd = Bits(word, 15, 12);
    uint32_t key = l << 11 | b << 10 | t << 9 | p << 8 | (p ? w : 0) << 7 | Bit(word, 25) << 6 |
                   Bit(word, 23) << 5;
    // E.g. LDR R12, [R9, #imm], pre-indexed, up: 2048 | 256 | 32 | 1 = 2337.
    if (l && !b && rn == 9 && rd == 12) {
        key |= 1;
    } else if (l && !b && rn == 12 && rd == 15) {
        key |= 2;
    } else {
        key |= (rn == 15) << 4 | (rd == 15) << 3;
    }
    return {ArmFamily::kLoadStore, uint16_t(key)};
}

}  // namespace

ArmForm cpuPrvClassifyArm(uint32_t word) {
    // Condition 1111 leaves the conditional spaces entirely.
    if (Bits(word, 31, 28) == 15) return Unconditional(word);
    uint32_t top = Bits(word, 27, 25);
    if (top == 0) {
        // Checked before the miscellaneous test because swap words also match its mask and must
        // reach ExtraTransferOrMultiply.
        if (Bit(word, 7) && Bit(word, 4)) return ExtraTransferOrMultiply(word);
        if ((word & 0x01900000) == 0x01000000) return Miscellaneous(word);
        return DataProcessing(word);
    }
    switch (top) {
        case 0b001: return DataProcessing(word);
        case 0b010:
        case 0b011: return SingleTransfer(word);
        // The key is bits 24-20 (P, U, S, W, L).
        case 0b100: return {ArmFamily::kBlockTransfer, uint16_t(Bits(word, 24, 20))};
        case 0b101: return {ArmFamily::kBranch, uint16_t(Bit(word, 24))};
        case 0b110: return {ArmFamily::kCoprocMem, 0};
        // Row 111: bit 24 set is SWI, clear is a coprocessor data or register transfer.
        default: return Bit(word, 24) ? ArmForm{ArmFamily::kSwi, 0} : ArmForm{ArmFamily::kCoproc, 0};
    }
}

namespace {

// The handler of a form in one instance. The hypercalls exist in ARM state only.
template <bool kThumb, uint8_t kModel>
ArmInstrHandler Decode(uint32_t word) {
    ArmForm form = cpuPrvClassifyArm(word);
    switch (form.family) {
        case ArmFamily::kDataProc:
            return cpuPrvDataProcHandler<kThumb>(form.key, word);
        case ArmFamily::kMul: case ArmFamily::kMla: case ArmFamily::kMull: case ArmFamily::kMlal:
        case ArmFamily::kQadd: case ArmFamily::kClz: case ArmFamily::kSmlaxy:
        case ArmFamily::kSmlawy: case ArmFamily::kSmlalxy: case ArmFamily::kSmulxy:
            return cpuPrvMultiplyHandler(form);
        case ArmFamily::kMrs: case ArmFamily::kMsrReg: case ArmFamily::kMsrImm:
        case ArmFamily::kBranch: case ArmFamily::kBlxImm: case ArmFamily::kBx:
        case ArmFamily::kBlxReg:
            return cpuPrvStatusHandler<kThumb>(form);
        case ArmFamily::kLoadStore:
            return cpuPrvLoadStoreHandler<kThumb, kModel>(form.key);
        case ArmFamily::kExtraTransfer: case ArmFamily::kSwap:
            return cpuPrvExtraTransferHandler<kThumb, kModel>(form);
        case ArmFamily::kBlockTransfer:
            return cpuPrvBlockTransferHandler<kThumb, kModel>(form.key);
        case ArmFamily::kSwi: case ArmFamily::kBkpt: case ArmFamily::kCoproc:
        case ArmFamily::kCoprocMem: case ArmFamily::kCoproc2: case ArmFamily::kCoproc2Mem:
            return cpuPrvExceptionHandler<kThumb, kModel>(form);
        case ArmFamily::kPld:
            // PLD has no effect here, so it maps to the no-op handler.
            return cpuPrvNop;
        case ArmFamily::kHypercall:
            if constexpr (kThumb) return cpuPrvInvalidInstr<kThumb>;
            else return cpuPrvHypercallHandler<kModel>(form.key);
        default:
            return cpuPrvInvalidInstr<kThumb>;
    }
}

}  // namespace

// Each entry point instantiates Decode for one state and memory model.
ArmInstrHandler cpuPrvDecodeArmMmu(uint32_t word) { return Decode<false, kMemModelMmu>(word); }
ArmInstrHandler cpuPrvDecodeArmMpu(uint32_t word) { return Decode<false, kMemModelMpu>(word); }
ArmInstrHandler cpuPrvDecodeArmWordThumbMmu(uint32_t word) { return Decode<true, kMemModelMmu>(word); }
ArmInstrHandler cpuPrvDecodeArmWordThumbMpu(uint32_t word) { return Decode<true, kMemModelMpu>(word); }
