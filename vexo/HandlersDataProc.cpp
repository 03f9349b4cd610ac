// Data processing: the sixteen opcodes with S, Rn = PC and Rd = PC fixed per form.
#include <array>
#include <utility>

#include "vexo/Decoder.h"

namespace {

enum : uint32_t {
    kAnd, kEor, kSub, kRsb, kAdd, kAdc, kSbc, kRsc, kTst, kTeq, kCmp, kCmn, kOrr, kMov, kBic, kMvn,
};

constexpr bool IsLogical(uint32_t op) {
    return op == kAnd || op == kEor || op == kTst || op == kTeq || op == kOrr || op == kMov ||
           op == kBic || op == kMvn;
}
constexpr bool IsCompare(uint32_t op) { return op >= kTst && op <= kCmn; }
constexpr bool ReadsRn(uint32_t op) { return op != kMov && op != kMvn; }

// Sum of a + b + carryIn with its carry and overflow.
struct Sum { uint32_t value, carry, overflow; };
inline Sum AddWithCarry(uint32_t a, uint32_t b, uint32_t carryIn) {
    uint64_t unsignedSum = uint64_t(a) + b + carryIn;
    uint32_t value = uint32_t(unsignedSum);
    return {value, uint32_t(unsignedSum >> 32), ((a ^ value) & (b ^ value)) >> 31};
}

template <bool kThumb, uint32_t kOp, bool kS, bool kRnPc, bool kRdPc>
void cpuPrvDataProc(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    constexpr bool kWritesRd = !IsCompare(kOp);
    constexpr bool kRestore = kS && kRdPc && kWritesRd;
    constexpr bool kSetsFlags = kS && !kRestore;
    constexpr bool kWantCarry = kSetsFlags && IsLogical(kOp);

    uint32_t c = (cpu->flagsNZCV >> 29) & 1;
    uint32_t carry = c;
    uint32_t op2 = cpuShifterOperand<kThumb, kWantCarry>(cpu, instr, carry);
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
        cpu->flagsNZCV = (value & 0x80000000) | (value == 0) << 30 | carry << 29 | overflow << 28;
    }
}

template <bool kThumb, uint32_t kKey>
constexpr ArmInstrHandler HandlerFor() {
    constexpr uint32_t op = kKey >> 3;
    constexpr bool s = (kKey >> 2) & 1, rnPc = (kKey >> 1) & 1, rdPc = kKey & 1;
    // Forms that cannot differ share one body: MOV and MVN never read Rn, compares never write Rd.
    constexpr bool rnKey = ReadsRn(op) ? rnPc : true;
    constexpr bool rdKey = IsCompare(op) ? true : rdPc;
    return cpuPrvDataProc<kThumb, op, s, rnKey, rdKey>;
}

template <bool kThumb, size_t... kKeys>
constexpr std::array<ArmInstrHandler, 128> BuildTable(std::index_sequence<kKeys...>) {
    return {HandlerFor<kThumb, kKeys>()...};
}

template <bool kThumb>
constexpr auto kTable = BuildTable<kThumb>(std::make_index_sequence<128>{});

}  // namespace

template <bool kThumb>
ArmInstrHandler cpuPrvDataProcHandler(uint32_t key) {
    return kTable<kThumb>[key & 127];
}

template ArmInstrHandler cpuPrvDataProcHandler<false>(uint32_t key);
template ArmInstrHandler cpuPrvDataProcHandler<true>(uint32_t key);
