// Instructions that end in an exception (SWI, BKPT), the semihosting console carried by SWI, and
// the coprocessor instructions, which hand the word to the core's coprocessor dispatch.
#include <cstdio>
#include <string>

#include "common/TerminalText.h"
#include "vexo/Decoder.h"
#include "vexo/MemoryAccess.h"

namespace {

// Semihosting reads are privileged byte reads whatever the mode.
template <uint8_t kModel>
bool SemihostingByte(ArmCpu* cpu, uint32_t address, uint8_t* byte) {
    uint32_t pa;
    uint8_t status;
    return cpuPrvTranslate<kModel>(cpu, address, true, false, &pa, &status) &&
           cpu->bus->Access(pa, 1, false, byte);
}

// Operation 3 writes the byte at R1 unless it is 0, operation 4 the string at R1, in one write
// per call. A byte that cannot be read ends the call with a report line after the characters
// before it; nothing is recorded and no abort is raised.
template <uint8_t kModel>
void SemihostingWrite(ArmCpu* cpu) {
    std::string text;
    uint32_t address = cpu->gpr[1];
    uint8_t byte;
    bool ok;
    if (cpu->gpr[0] == 3) {
        ok = SemihostingByte<kModel>(cpu, address, &byte);
        if (ok && byte) text.push_back(char(byte));
    } else {
        while ((ok = SemihostingByte<kModel>(cpu, address, &byte)) && byte) {
            text.push_back(char(byte));
            ++address;
        }
    }
    cpuDataPagesRevalidate(cpu);  // the reads translate (and may walk) and reach the bus
    // The guest's bytes, made safe for the terminal; its line ends stay.
    const std::string safe = EscapeConsoleOutput(text);
    std::fwrite(safe.data(), 1, safe.size(), stderr);
    if (!ok) std::fprintf(stderr, "R of 1 bytes to 0x%08lx failed!\n", (unsigned long)address);
}

template <bool kThumb, uint8_t kModel>
void cpuPrvSwi(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    constexpr uint32_t kSemihosting = kThumb ? 0xAB : 0x123456;
    if ((instr & 0xFFFFFF) == kSemihosting && (cpu->gpr[0] == 3 || cpu->gpr[0] == 4)) {
        SemihostingWrite<kModel>(cpu);
        return;
    }
    cpuEnterException(cpu, cpu->excVectorBase + kVectorSwi, cpu->instrAddr + (kThumb ? 2 : 4), kExcSwi);
}

// A prefetch abort; the link is the instruction + 4 in both states.
void cpuPrvBkpt(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    cpuEnterException(cpu, cpu->excVectorBase + kVectorPrefetchAbort, cpu->instrAddr + 4, kExcAbort);
}

void cpuPrvCdpMcrMrc(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    cpuPrvCoprocOp(cpu, instr);
}

void cpuPrvLdcStc(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    cpuPrvCoprocMemOp(cpu, instr);
}

// Condition 1111 passes every flag combination: no test is needed.
void cpuPrvCdp2Mcr2Mrc2(ArmCpu* cpu, uint32_t instr) { cpuPrvCoproc2Op(cpu, instr); }
void cpuPrvLdc2Stc2(ArmCpu* cpu, uint32_t instr) { cpuPrvCoproc2MemOp(cpu, instr); }

}  // namespace

template <bool kThumb, uint8_t kModel>
ArmInstrHandler cpuPrvExceptionHandler(ArmForm form) {
    switch (form.family) {
        case ArmFamily::kSwi: return cpuPrvSwi<kThumb, kModel>;
        case ArmFamily::kBkpt: return cpuPrvBkpt;
        case ArmFamily::kCoproc: return cpuPrvCdpMcrMrc;
        case ArmFamily::kCoprocMem: return cpuPrvLdcStc;
        case ArmFamily::kCoproc2: return cpuPrvCdp2Mcr2Mrc2;
        case ArmFamily::kCoproc2Mem: return cpuPrvLdc2Stc2;
        default: return cpuPrvInvalidInstr<kThumb>;
    }
}

template ArmInstrHandler cpuPrvExceptionHandler<false, kMemModelMmu>(ArmForm form);
template ArmInstrHandler cpuPrvExceptionHandler<false, kMemModelMpu>(ArmForm form);
template ArmInstrHandler cpuPrvExceptionHandler<true, kMemModelMmu>(ArmForm form);
template ArmInstrHandler cpuPrvExceptionHandler<true, kMemModelMpu>(ArmForm form);
