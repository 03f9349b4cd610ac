// Status-register transfers, branches, and the handlers every instance shares: the empty
// handler and the undefined instruction.
#include <cstdio>

#include "vexo/Decoder.h"

void cpuPrvNop(ArmCpu*, uint32_t) {}

template <bool kThumb>
void cpuPrvInvalidInstr(ArmCpu* cpu, uint32_t instr) {
    std::fprintf(stderr, "Invalid instr 0x%08lx seen at 0x%08lx with CPSR 0x%08lx\n",
                 (unsigned long)instr, (unsigned long)cpu->instrAddr,
                 (unsigned long)cpuComposeCpsr(cpu));
    cpuEnterException(cpu, cpu->excVectorBase + kVectorUndefined, cpu->instrAddr + (kThumb ? 2 : 4),
                      kExcUndefined);
}

template void cpuPrvInvalidInstr<false>(ArmCpu*, uint32_t);
template void cpuPrvInvalidInstr<true>(ArmCpu*, uint32_t);

namespace {

inline uint32_t RotatedImmediate(uint32_t instr) {
    uint32_t imm = instr & 0xFF, rotate = (instr >> 7) & 30;
    return rotate ? (imm >> rotate | imm << (32 - rotate)) : imm;
}

template <bool kSpsr>
void cpuPrvMrs(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    cpu->gpr[(instr >> 12) & 15] = kSpsr ? cpu->spsr : cpuComposeCpsr(cpu);
}

// The bytes of a status register that an MSR field mask (bits 19-16: f s x c) names.
inline uint32_t FieldMaskBytes(uint32_t instr) {
    uint32_t fields = (instr >> 16) & 15, bytes = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (fields & (1u << i)) bytes |= 0xFFu << (8 * i);
    }
    return bytes;
}

// The SPSR takes the bytes its field mask names and keeps the others, as on every ARM: an
// exception handler's MSR SPSR_f changes the flags it returns with, not the mode or T.
template <bool kThumb, bool kImmediate, bool kRmPc>
void cpuPrvMsrSpsr(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    uint32_t value;
    if constexpr (kImmediate) value = RotatedImmediate(instr);
    else if constexpr (kRmPc) value = cpuPcOperand<kThumb>(cpu);
    else value = cpu->gpr[instr & 15];
    uint32_t bytes = FieldMaskBytes(instr);
    cpu->spsr = (cpu->spsr & ~bytes) | (value & bytes);
}

template <bool kThumb, bool kImmediate, bool kRmPc>
void cpuPrvMsrCpsr(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    if constexpr (kImmediate) cpuPrvMsrCpsrImm(cpu, instr);
    else if constexpr (!kRmPc) cpuPrvMsrCpsrReg(cpu, instr);
    else if constexpr (kThumb) cpuPrvMsrCpsrPcThumb(cpu, instr);
    else cpuPrvMsrCpsrPcArm(cpu, instr);
}

inline int32_t BranchOffset(uint32_t instr) { return int32_t(instr << 8) >> 8; }

// B and BL by L. The instruction is aligned to its state's size (the fetch refuses anything
// else) and the offset is a multiple of it, so the target is too and the state stays.
template <bool kThumb, bool kLink>
void cpuPrvBranch(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    if constexpr (kLink) cpu->gpr[14] = cpu->instrAddr + (kThumb ? 2 : 4);
    cpu->gpr[15] = cpu->instrAddr + (kThumb ? 4 : 8) + uint32_t(BranchOffset(instr) * (kThumb ? 2 : 4));
}

template <bool kThumb, bool kH>
void cpuPrvBlxImm(ArmCpu* cpu, uint32_t instr) {
    uint32_t target = cpu->instrAddr + (kThumb ? 4 : 8) +
                      uint32_t(BranchOffset(instr) * (kThumb ? 2 : 4)) + (kH ? 2 : 0);
    cpu->gpr[14] = cpu->instrAddr + (kThumb ? 2 : 4);
    cpu->gpr[15] = target & ~1u;
    if (!cpu->flagT) {
        cpu->flagT = 1;
        cpu->stopFlags |= kStopRedispatch;
    } else if (!(target & 1)) {
        cpu->flagT = 0;
        cpu->stopFlags |= kStopRedispatch;
    }
}

template <bool kThumb, bool kLink>
void cpuPrvBx(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    uint32_t rm = instr & 15;
    uint32_t value = rm == 15 ? cpuPcOperand<kThumb>(cpu) : cpu->gpr[rm];
    cpuWritePcInterworking(cpu, value);
    if constexpr (kLink) cpu->gpr[14] = cpu->instrAddr + (kThumb ? 3 : 4);
}

}  // namespace

template <bool kThumb>
ArmInstrHandler cpuPrvStatusHandler(ArmForm form) {
    switch (form.family) {
        case ArmFamily::kMrs:
            return form.key ? cpuPrvMrs<true> : cpuPrvMrs<false>;
        case ArmFamily::kMsrReg: {
            bool spsr = form.key & 2, rmPc = form.key & 1;
            if (spsr) return rmPc ? cpuPrvMsrSpsr<kThumb, false, true> : cpuPrvMsrSpsr<kThumb, false, false>;
            return rmPc ? cpuPrvMsrCpsr<kThumb, false, true> : cpuPrvMsrCpsr<kThumb, false, false>;
        }
        case ArmFamily::kMsrImm:
            return (form.key & 4) ? cpuPrvMsrSpsr<kThumb, true, false> : cpuPrvMsrCpsr<kThumb, true, false>;
        case ArmFamily::kBranch:
            return form.key ? cpuPrvBranch<kThumb, true> : cpuPrvBranch<kThumb, false>;
        case ArmFamily::kBlxImm:
            return form.key ? cpuPrvBlxImm<kThumb, true> : cpuPrvBlxImm<kThumb, false>;
        case ArmFamily::kBx:
            return cpuPrvBx<kThumb, false>;
        case ArmFamily::kBlxReg:
            return cpuPrvBx<kThumb, true>;
        default:
            return cpuPrvInvalidInstr<kThumb>;
    }
}

template ArmInstrHandler cpuPrvStatusHandler<false>(ArmForm form);
template ArmInstrHandler cpuPrvStatusHandler<true>(ArmForm form);
