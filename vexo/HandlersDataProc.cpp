// Data processing: the sixteen opcodes with S, Rn = PC, Rd = PC and the shape of operand 2 fixed
// per form.
#include <array>
#include <bit>
#include <utility>

#include "vexo/Decoder.h"

namespace {

// These values are the op field that HandlerFor takes from bits 6-3 of a key, so the order must
// stay as listed, kAnd 0 through kMvn 15.
enum : uint32_t {
    kAnd, kEor, kSub, kRsb, kAdd, kAdc, kSbc, kRsc, kTst, kTeq, kCmp, kCmn, kOrr, kMov, kBic, kMvn,
};

// These ops take C from the shifter's carry-out; the rest take it from the adder, so only these
// set kWantCarry.
constexpr bool IsLogical(uint32_t op) {
    return op == kAnd || op == kEor || op == kTst || op == kTeq || op == kOrr || op == kMov ||
           op == kBic || op == kMvn;
}
constexpr bool IsCompare(uint32_t op) { return op >= kTst && op <= kCmn; }
constexpr bool ReadsRn(uint32_t op) { return op != kMov && op != kMvn; }

// The shapes of operand 2 that have a body of their own; kShapeAny decodes the operand at run
// time (a register shift, or Rm = PC).
enum : uint32_t {
    kShapeAny, kShapeImm, kShapeReg, kShapeLsl, kShapeLsr, kShapeAsr, kShapeRor, kShapeRrx, kShapeCount,
};

// Bit 25 gives kShapeImm; a register shift (bit 4) or Rm = 15 gives kShapeAny, so the PC read goes
// through cpuPcOperand; otherwise LSL #0 is plain kShapeReg and ROR #0 is kShapeRrx.
uint32_t ShapeOf(uint32_t word) {
    if (word & (1u << 25)) return kShapeImm;
    if ((word & (1u << 4)) || (word & 15) == 15) return kShapeAny;
    uint32_t amount = (word >> 7) & 31;
    switch ((word >> 5) & 3) {
        case 0: return amount ? kShapeLsl : kShapeReg;
        case 1: return kShapeLsr;
        case 2: return kShapeAsr;
        default: return amount ? kShapeRor : kShapeRrx;
    }
}

// Operand 2 of one shape, as cpuShifterOperand computes it. An immediate amount of 0 means 32
// for LSR and ASR.
template <bool kThumb, bool kWantCarry, uint32_t kShape>
[[gnu::always_inline]] inline uint32_t Operand2(const ArmCpu* cpu, uint32_t instr, uint32_t& carry) {
    if constexpr (kShape == kShapeAny) {
        return cpuShifterOperand<kThumb, kWantCarry>(cpu, instr, carry);
    } else if constexpr (kShape == kShapeImm) {
        uint32_t imm = instr & 0xFF, rotate = (instr >> 7) & 30;
        uint32_t value = std::rotr(imm, int(rotate));
        // A rotation of 0 leaves C as it came in; otherwise C is bit 31 of the result, e.g. 0xFF
        // rotated by 8 gives 0xFF000000 and C = 1.
        if constexpr (kWantCarry) carry = rotate ? value >> 31 : carry;
        return value;
    } else {
        uint32_t rm = cpu->gpr[instr & 15];
        uint32_t amount = (instr >> 7) & 31;
        uint32_t value, out;
        if constexpr (kShape == kShapeReg) {
            return rm;
        } else if constexpr (kShape == kShapeLsl) {
            value = rm << amount;
            // Amount is 1 to 31 here (0 went to kShapeReg), so 32 - amount stays a valid shift;
            // e.g. amount 4 on 0x10000000 gives 0 with carry-out 1 from bit 28.
            out = (rm >> (32 - amount)) & 1;
        } else if constexpr (kShape == kShapeLsr) {
            // Shifting a 64-bit copy keeps an amount of 32 defined: LSR #32 gives 0 with bit 31 as
            // carry-out.
            uint32_t n = amount ? amount : 32;
            value = uint32_t(uint64_t(rm) >> n);
            out = uint32_t(uint64_t(rm) >> (n - 1)) & 1;
        } else if constexpr (kShape == kShapeAsr) {
            uint32_t n = amount ? amount : 32;
            value = uint32_t(int64_t(int32_t(rm)) >> n);
            out = uint32_t(int64_t(int32_t(rm)) >> (n - 1)) & 1;
        } else if constexpr (kShape == kShapeRor) {
            value = std::rotr(rm, int(amount));
            out = value >> 31;
        } else {
            value = carry << 31 | rm >> 1;
            out = rm & 1;
        }
        if constexpr (kWantCarry) carry = out;
        return value;
    }
}

// Sum of a + b + carryIn with its carry and overflow.
struct Sum { uint32_t value, carry, overflow; };
inline Sum AddWithCarry(uint32_t a, uint32_t b, uint32_t carryIn) {
    uint64_t unsignedSum = uint64_t(a) + b + carryIn;
    uint32_t value = uint32_t(unsignedSum);
    // Overflow is set when the result's sign differs from both inputs' signs: 0x7FFFFFFF + 1 gives
    // 0x80000000 with V = 1 and C = 0.
    return {value, uint32_t(unsignedSum >> 32), ((a ^ value) & (b ^ value)) >> 31};
}

template <bool kThumb, uint32_t kShape, uint32_t kOp, bool kS, bool kRnPc, bool kRdPc>
void cpuPrvDataProc(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    constexpr bool kWritesRd = !IsCompare(kOp);
    // S with Rd = PC on a writing op copies the SPSR into the CPSR, and no flags are computed from
    // the result.
    constexpr bool kRestore = kS && kRdPc && kWritesRd;
    constexpr bool kSetsFlags = kS && !kRestore;
    constexpr bool kWantCarry = kSetsFlags && IsLogical(kOp);

    // C is read once, before Operand2 may replace carry, because RRX, ADC, SBC and RSC need the
    // incoming value.
    uint32_t c = (cpu->flagsNZCV >> 29) & 1;
    uint32_t carry = c;
    uint32_t op2 = Operand2<kThumb, kWantCarry, kShape>(cpu, instr, carry);
    uint32_t rn = 0;
    if constexpr (ReadsRn(kOp)) rn = kRnPc ? cpuPcOperand<kThumb>(cpu) : cpu->gpr[(instr >> 16) & 15];

    uint32_t value;
    uint32_t overflow = (cpu->flagsNZCV >> 28) & 1;
    switch (kOp) {
        case kAnd: case kTst: value = rn & op2; break;
        case kEor: case kTeq: value = rn ^ op2; break;
        case kOrr: value = rn | op2; break;
        case kMov: value = op2; break;
        case kBic: value = rn & ~op2; break;
        case kMvn: value = ~op2; break;
        default: {
            Sum sum;
            switch (kOp) {
                // Subtraction is rn + ~op2 + 1, so C means no borrow: 5 - 3 gives 2 with C = 1, 3
                // - 5 gives 0xFFFFFFFE with C = 0.
                case kSub: case kCmp: sum = AddWithCarry(rn, ~op2, 1); break;
                case kRsb: sum = AddWithCarry(op2, ~rn, 1); break;
                case kAdd: case kCmn: sum = AddWithCarry(rn, op2, 0); break;
                case kAdc: sum = AddWithCarry(rn, op2, c); break;
                case kSbc: sum = AddWithCarry(rn, ~op2, c); break;
                default: sum = AddWithCarry(op2, ~rn, c); break;  // RSC
            }
            value = sum.value;
            carry = sum.carry;
            overflow = sum.overflow;
            break;
        }
    }

    // R15 is written only once the CPSR has been accepted, and straight into gpr[15] rather than
    // through cpuWritePcInterworking.
    if constexpr (kRestore) {
        // An SPSR naming no mode is reported and refused as an undefined instruction, with
        // nothing switched.
        if (!cpuWriteCpsr(cpu, cpu->spsr)) {
            cpuPrvRaiseUndefined(cpu);
            return;
        }
        cpu->gpr[15] = value;
        return;
    }
    if constexpr (kWritesRd) {
        if constexpr (kRdPc) {
            cpuWritePcInterworking(cpu, value);
        } else {
            cpu->gpr[(instr >> 12) & 15] = value;
        }
    }
    if constexpr (kSetsFlags) {
        // Bits 31 to 28 hold N, Z, C, V and all lower bits are cleared; CMP 3, 5 stores 0x80000000
        // (N only).
        cpu->flagsNZCV = (value & 0x80000000) | (value == 0) << 30 | carry << 29 | overflow << 28;
    }
}

// kKey: shape << 7 | the form's key.
template <bool kThumb, uint32_t kKey>
constexpr ArmInstrHandler HandlerFor() {
    // The key is shape << 7 | op << 3 | S << 2 | Rn=PC << 1 | Rd=PC; e.g. MOVS with an immediate
    // is 1 << 7 | 13 << 3 | 1 << 2 = 236.
    constexpr uint32_t shape = kKey >> 7, op = (kKey >> 3) & 15;
    constexpr bool s = (kKey >> 2) & 1, rnPc = (kKey >> 1) & 1, rdPc = kKey & 1;
    // Forms that cannot differ share one body: MOV and MVN never read Rn, compares never write Rd.
    constexpr bool rnKey = ReadsRn(op) ? rnPc : true;
    constexpr bool rdKey = IsCompare(op) ? true : rdPc;
    return cpuPrvDataProc<kThumb, shape, op, s, rnKey, rdKey>;
}

template <bool kThumb, size_t... kKeys>
constexpr std::array<ArmInstrHandler, 128 * kShapeCount> BuildTable(std::index_sequence<kKeys...>) {
    return {HandlerFor<kThumb, kKeys>()...};
}

template <bool kThumb>
constexpr auto kTable = BuildTable<kThumb>(std::make_index_sequence<128 * kShapeCount>{});

}  // namespace

template <bool kThumb>
ArmInstrHandler cpuPrvDataProcHandler(uint32_t key, uint32_t word) {
    // Key bits above bit 6 are dropped; the shape is taken from the word itself.
    return kTable<kThumb>[ShapeOf(word) << 7 | (key & 127)];
}

template ArmInstrHandler cpuPrvDataProcHandler<false>(uint32_t key, uint32_t word);
template ArmInstrHandler cpuPrvDataProcHandler<true>(uint32_t key, uint32_t word);
