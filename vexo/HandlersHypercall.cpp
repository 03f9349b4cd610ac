// The hypercall words: instruction words no ARM defines, written over the first instruction of
// the guest's division and block-copy routines and of PACE's entry, so that those run natively.
// Each does what the routine would have done and leaves the way its final BX LR would. They
// exist only in ARM state and take no condition.
#include <cstdio>

#include "common/Diagnostics.h"
#include "vexo/Decoder.h"
#include "vexo/DecodedCache.h"
#include "vexo/GuestMemory.h"
#include "vexo/MemoryAccess.h"
#include "vexo/Pace.h"

namespace {

constexpr uint32_t kCopyChunk = 4096;
// From this size on, invalidating line by line costs more than starting a new generation.
constexpr uint32_t kWholeCacheRange = 4u << 20;

void ReturnToCaller(ArmCpu* cpu) { cpuWritePcInterworking(cpu, cpu->gpr[14]); }

// R0 is the divisor and R1 the dividend; quotient to R0, remainder to R1. A zero divisor runs the
// replaced first instruction (MOV R2, #0) and carries on into the routine's own handling.
void cpuPrvHypercallUdiv(ArmCpu* cpu, uint32_t) {
    uint32_t divisor = cpu->gpr[0], dividend = cpu->gpr[1];
    if (divisor == 0) {
        cpu->gpr[2] = 0;
        return;
    }
    cpu->gpr[0] = dividend / divisor;
    cpu->gpr[1] = dividend % divisor;
    ReturnToCaller(cpu);
}

void cpuPrvHypercallSdiv(ArmCpu* cpu, uint32_t) {
    int32_t divisor = int32_t(cpu->gpr[0]), dividend = int32_t(cpu->gpr[1]);
    if (divisor == 0) {
        // The replaced instruction, ANDS R2, R0, #0x80000000, with its flags.
        constexpr uint32_t kAnds = 0xE2102480;
        static const ArmInstrHandler ands = cpuPrvDecodeArmMmu(kAnds);
        ands(cpu, kAnds);
        return;
    }
    if (dividend == INT32_MIN && divisor == -1) {
        cpu->gpr[0] = 0x80000000;
        cpu->gpr[1] = 0;
    } else {
        cpu->gpr[0] = uint32_t(dividend / divisor);
        cpu->gpr[1] = uint32_t(dividend % divisor);
    }
    ReturnToCaller(cpu);
}

void cpuPrvHypercallUdiv10(ArmCpu* cpu, uint32_t) {
    uint32_t value = cpu->gpr[0];
    cpu->gpr[0] = value / 10;
    cpu->gpr[1] = value % 10;
    ReturnToCaller(cpu);
}

void cpuPrvHypercallSdiv10(ArmCpu* cpu, uint32_t) {
    int32_t value = int32_t(cpu->gpr[0]);
    cpu->gpr[0] = uint32_t(value / 10);
    cpu->gpr[1] = uint32_t(value % 10);
    ReturnToCaller(cpu);
}

// Stale decoded lines of the destination go first, so that copied code is decoded afresh. The
// line walk counts in 64 bits: a range ending in the top line or wrapping past 0 still ends.
void InvalidateDestination(ArmDecodedCache* cache, uint32_t destination, uint32_t length) {
    if (length >= kWholeCacheRange) {
        icacheInvalidateAll(cache);
        return;
    }
    uint64_t end = uint64_t(destination) + length;
    for (uint64_t line = destination & ~31u; line < end; line += 32) icacheInvalidateLine(cache, uint32_t(line));
}

template <uint8_t kModel>
void CopyChunk(ArmCpu* cpu, uint8_t* buffer, uint32_t va, uint32_t length, bool write, GuestAccessResult* result) {
    if constexpr (kModel == kMemModelMmu) {
        auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
        if (write) memVirtWriteMmu(buffer, va, length, cpu->privileged, cpu->bus, mmu, result);
        else memVirtReadMmu(buffer, va, length, cpu->privileged, cpu->bus, mmu, result);
    } else {
        auto* mpu = static_cast<ArmMpuState*>(cpu->memProt);
        if (write) memVirtWriteMpu(buffer, va, length, cpu->privileged, cpu->bus, mpu, result);
        else memVirtReadMpu(buffer, va, length, cpu->privileged, cpu->bus, mpu, result);
    }
}

// Copies R2 bytes from R1 to R0 in chunks of 4 KiB; a fault raises a data abort without a
// report line, with the chunks before it written. R0-R2 keep their values.
template <uint8_t kModel>
void cpuPrvHypercallMemcpy(ArmCpu* cpu, uint32_t) {
    static uint8_t staging[kCopyChunk];
    uint32_t destination = cpu->gpr[0], source = cpu->gpr[1], remaining = cpu->gpr[2];
    InvalidateDestination(cpu->icache, destination, remaining);
    while (remaining) {
        uint32_t length = remaining < kCopyChunk ? remaining : kCopyChunk;
        GuestAccessResult result;
        CopyChunk<kModel>(cpu, staging, source, length, false, &result);
        if (result.ok) CopyChunk<kModel>(cpu, staging, destination, length, true, &result);
        cpuDataPagesRevalidate(cpu);  // the copies translate (and may walk) through the bus
        if (!result.ok) {
            cpuPrvDataAbort(cpu, result.faultAddress, result.faultCode);
            return;
        }
        source += length;
        destination += length;
        remaining -= length;
    }
    ReturnToCaller(cpu);
}

// Hands the state block at `stateBlock` to the native 68k core; false after the data abort.
bool Load68kState(ArmCpu* cpu, uint32_t stateBlock) {
    m68kGuestMemory.privilege = cpu->privileged;
    m68kGuestMemory.faultCode = 0;
    const bool loaded = cpuNativeHooks()->load68kState(cpu, stateBlock);
    cpuDataPagesRevalidate(cpu);  // the native core's reads translate (and may walk)
    if (loaded) return true;
    paceMemoryFault(cpu);
    return false;
}

// Without a patched PACE and a native core to hand over to, the words are undefined.
bool PaceHooked(ArmCpu* cpu, uint32_t instr) {
    const ArmNativeHooks* hooks = cpuNativeHooks();
    if (cpu->pace && cpu->pace->entryAddr && hooks && hooks->load68kState) return true;
    cpuPrvInvalidInstr<false>(cpu, instr);
    return false;
}

void EnterNative(ArmCpu* cpu, int32_t paceOffset) {
    cpu->paceActive = 1;
    cpu->paceOffset = paceOffset;
    cpu->stopFlags |= kStopRedispatch;
}

// PACE's frame, lowest address first: R0, R4-R11, LR.
constexpr uint8_t kFrameRegs[] = {0, 4, 5, 6, 7, 8, 9, 10, 11, 14};
constexpr uint32_t kFrameWords = sizeof kFrameRegs;

// Stands for PUSH {R0, R4-R11, LR}: a faulting slot leaves SP lowered to it.
template <uint8_t kModel>
void cpuPrvPaceEntry(ArmCpu* cpu, uint32_t instr) {
    if (!PaceHooked(cpu, instr)) return;
    for (uint32_t i = kFrameWords; i-- > 0;) {
        cpu->gpr[13] -= 4;
        uint32_t value = cpu->gpr[kFrameRegs[i]];
        if (!cpuPrvAccess<kModel, 4, true>(cpu, cpu->gpr[13], cpu->privileged, &value)) return;
    }
    if (!Load68kState(cpu, cpu->gpr[0])) return;
    EnterNative(cpu, int32_t(cpu->instrAddr - cpu->pace->entryAddr));
}

// Where a PACE callout returns: R0 and R9 again from the frame, then native execution resumes
// at the relocated 0xFFF9ACE1 word.
template <uint8_t kModel>
void cpuPrvPaceResume(ArmCpu* cpu, uint32_t instr) {
    if (!PaceHooked(cpu, instr)) return;
    uint32_t sp = cpu->gpr[13], value;
    if (!cpuPrvAccess<kModel, 4, false>(cpu, sp, cpu->privileged, &value)) return;
    cpu->gpr[0] = value;
    if (!cpuPrvAccess<kModel, 4, false>(cpu, sp + 24, cpu->privileged, &value)) return;
    cpu->gpr[9] = value;
    if (!Load68kState(cpu, cpu->gpr[0])) return;
    int32_t offset = int32_t(cpu->instrAddr - 8 - cpu->pace->entryAddr);
    EnterNative(cpu, offset);
    cpu->gpr[15] = cpu->pace->reenterAddr + uint32_t(offset);
}

template <uint8_t kModel>
bool PopFrameWord(ArmCpu* cpu, uint8_t reg) {
    uint32_t value;
    if (!cpuPrvAccess<kModel, 4, false>(cpu, cpu->gpr[13], cpu->privileged, &value)) return false;
    cpu->gpr[reg] = value;
    cpu->gpr[13] += 4;
    return true;
}

}  // namespace

void paceEnter68k(ArmCpu* cpu, uint32_t instr) {
    if (!PaceHooked(cpu, instr)) return;
    if (!Load68kState(cpu, cpu->gpr[0])) return;
    int32_t offset = int32_t(cpu->instrAddr - 4 - cpu->pace->entryAddr);
    EnterNative(cpu, offset);
    cpu->gpr[15] = cpu->pace->reenterAddr + uint32_t(offset);
}

void cpuPrvPaceReturn(ArmCpu* cpu) {
    // POP {R1, R4-R11, LR}: the frame's R0 comes back as R1.
    constexpr uint8_t kPopped[] = {1, 4, 5, 6, 7, 8, 9, 10, 11, 14};
    for (uint8_t reg : kPopped) {
        bool ok = cpu->memModel == kMemModelMmu ? PopFrameWord<kMemModelMmu>(cpu, reg)
                                                : PopFrameWord<kMemModelMpu>(cpu, reg);
        if (!ok) return;
    }
    cpu->stopFlags |= kStopRedispatch;
    cpu->gpr[0] = 0;
    ReturnToCaller(cpu);
    cpu->paceActive = 0;
}

void paceMemoryFault(ArmCpu* cpu) {
    const M68kGuestMemory& memory = m68kGuestMemory;
    if (cpu->memModel == kMemModelMmu) {
        cpu->cp15->far = memory.faultAddress;
        cpu->cp15->fsr = memory.faultCode;
    }
    cpuEnterException(cpu, cpu->excVectorBase + kVectorDataAbort, cpu->instrAddr + 8, kExcAbort);
    logPrintf("memory fault in PACE %s at 0x%08x", memory.faultWrite ? "writing" : "reading",
              memory.faultAddress);
}

template <uint8_t kModel>
ArmInstrHandler cpuPrvHypercallHandler(uint16_t key) {
    switch (key) {
        case 0xEE90: return cpuPrvHypercallUdiv;
        case 0xEE91: return cpuPrvHypercallSdiv;
        case 0xEE92: return cpuPrvHypercallUdiv10;
        case 0xEE93: return cpuPrvHypercallSdiv10;
        case 0xEE94: return cpuPrvHypercallMemcpy<kModel>;
        case 0xACE0: return cpuPrvPaceEntry<kModel>;
        case 0xACE1: return paceEnter68k;
        case 0xACE2: return cpuPrvPaceResume<kModel>;
        default: return cpuPrvInvalidInstr<false>;
    }
}

template ArmInstrHandler cpuPrvHypercallHandler<kMemModelMmu>(uint16_t key);
template ArmInstrHandler cpuPrvHypercallHandler<kMemModelMpu>(uint16_t key);
