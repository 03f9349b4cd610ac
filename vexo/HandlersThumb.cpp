// The Thumb forms that no ARM word expresses under the Thumb instances' rules: high-register ADD,
// MOV, BX and BLX, the PC-relative load, the PC- and SP-relative addresses and the two halves of
// the long branch with link. Each receives the halfword itself; none tests a condition.
#include "vexo/MemoryAccess.h"
#include "vexo/Thumb.h"

namespace {

// The PC operand: the halfword's address + 4.
inline uint32_t Pc(const ArmCpu* cpu) { return cpu->gpr[15] + 2; }
inline uint32_t HighRd(uint32_t h) { return (h & 7) | ((h >> 4) & 8); }
inline uint32_t HighRm(uint32_t h) { return (h >> 3) & 15; }
inline uint32_t& LowRd(ArmCpu* cpu, uint32_t h) { return cpu->gpr[(h >> 8) & 7]; }
inline uint32_t Imm8Words(uint32_t h) { return (h & 0xFF) << 2; }

inline void SetThumb(ArmCpu* cpu, uint8_t thumb) {
    if (thumb != cpu->flagT) {
        cpu->flagT = thumb;
        cpu->stopFlags |= kStopRedispatch;
    }
}

// ADD and MOV with high registers, keyed by Rd = PC and Rm = PC. A write to PC keeps Thumb state.
template <bool kAdd, bool kRdPc, bool kRmPc>
void cpuPrvThumbHighOp(ArmCpu* cpu, uint32_t h) {
    uint32_t rm = kRmPc ? Pc(cpu) : cpu->gpr[HighRm(h)];
    uint32_t rd = kRdPc ? Pc(cpu) : cpu->gpr[HighRd(h)];
    uint32_t value = kAdd ? rd + rm : rm;
    if constexpr (kRdPc) {
        cpu->gpr[15] = value & ~1u;
        SetThumb(cpu, 1);
    } else {
        cpu->gpr[HighRd(h)] = value;
    }
}

// BX and BLX with a register; PC as Rm goes to the word-aligned PC in ARM state.
template <bool kLink, bool kRmPc>
void cpuPrvThumbBranchExchange(ArmCpu* cpu, uint32_t h) {
    uint32_t target = kRmPc ? (Pc(cpu) & ~3u) : cpu->gpr[HighRm(h)];
    if constexpr (kLink) cpu->gpr[14] = cpu->instrAddr + 3;
    SetThumb(cpu, target & 1);
    cpu->gpr[15] = target & ~1u;
}

void cpuPrvThumbAddSpImm(ArmCpu* cpu, uint32_t h) { LowRd(cpu, h) = cpu->gpr[13] + Imm8Words(h); }
void cpuPrvThumbAddPcImm(ArmCpu* cpu, uint32_t h) { LowRd(cpu, h) = (Pc(cpu) & ~3u) + Imm8Words(h); }

// The prefix leaves LR 2 below the architecture's value; each suffix adds the 2 back.
void cpuPrvThumbBlPrefix(ArmCpu* cpu, uint32_t h) {
    cpu->gpr[14] = cpu->gpr[15] + (uint32_t(int32_t(h << 21) >> 21) << 12);
}

void cpuPrvThumbBlSuffix(ArmCpu* cpu, uint32_t h) {
    uint32_t target = cpu->gpr[14] + ((h & 0x7FF) << 1) + 2;
    cpu->gpr[14] = (cpu->instrAddr + 2) | 1;
    cpu->gpr[15] = target;
}

void cpuPrvThumbBlxSuffix(ArmCpu* cpu, uint32_t h) {
    uint32_t target = (cpu->gpr[14] + ((h & 0x7FF) << 1) + 2) & ~3u;
    cpu->gpr[14] = (cpu->instrAddr + 2) | 1;
    cpu->gpr[15] = target;
    SetThumb(cpu, 0);
}

template <uint8_t kModel>
void cpuPrvThumbLdrPcRel(ArmCpu* cpu, uint32_t h) {
    uint32_t value;
    if (!cpuPrvAccess<kModel, 4, false>(cpu, (Pc(cpu) & ~3u) + Imm8Words(h), cpu->privileged, &value)) return;
    LowRd(cpu, h) = value;
}

template <bool kAdd>
ArmInstrHandler HighOp(uint8_t key) {
    switch (key) {
        case 0: return cpuPrvThumbHighOp<kAdd, false, false>;
        case 1: return cpuPrvThumbHighOp<kAdd, false, true>;
        case 2: return cpuPrvThumbHighOp<kAdd, true, false>;
        default: return cpuPrvThumbHighOp<kAdd, true, true>;
    }
}

}  // namespace

template <uint8_t kModel>
ArmInstrHandler cpuPrvThumbDedicatedHandler(ThumbForm form) {
    switch (form.dedicated) {
        case ThumbDedicated::kAddHigh: return HighOp<true>(form.key);
        case ThumbDedicated::kMovHigh: return HighOp<false>(form.key);
        case ThumbDedicated::kBx:
            return form.key ? cpuPrvThumbBranchExchange<false, true> : cpuPrvThumbBranchExchange<false, false>;
        case ThumbDedicated::kBlx:
            return form.key ? cpuPrvThumbBranchExchange<true, true> : cpuPrvThumbBranchExchange<true, false>;
        case ThumbDedicated::kLdrPc: return cpuPrvThumbLdrPcRel<kModel>;
        case ThumbDedicated::kAddPc: return cpuPrvThumbAddPcImm;
        case ThumbDedicated::kAddSp: return cpuPrvThumbAddSpImm;
        case ThumbDedicated::kBlxSuffix: return cpuPrvThumbBlxSuffix;
        case ThumbDedicated::kBlPrefix: return cpuPrvThumbBlPrefix;
        case ThumbDedicated::kBlSuffix: return cpuPrvThumbBlSuffix;
        default: return cpuPrvInvalidInstr<true>;
    }
}

template ArmInstrHandler cpuPrvThumbDedicatedHandler<kMemModelMmu>(ThumbForm form);
template ArmInstrHandler cpuPrvThumbDedicatedHandler<kMemModelMpu>(ThumbForm form);
