// The memory access sequence of every single, extra and block transfer: alignment, translation
// or protection check, bus access, and the data-abort path when any step fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vexo/ArmBus.h"
#include "vexo/CPU.h"
#include "vexo/Cp15.h"
#include "vexo/InPlaceAccess.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

enum : uint8_t {
    kAccessFaultMisaligned = 1,  // also a refusal of the protection unit
    kAccessFaultBus = 10,
};

// Translates `va` for one access; false with the fault status.
template <uint8_t kModel>
[[gnu::always_inline]] inline bool cpuPrvTranslate(ArmCpu* cpu, uint32_t va, bool privileged, bool write, uint32_t* pa,
                            uint8_t* status) {
    if constexpr (kModel == kMemModelMmu) {
        auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
        if (mmuTlbHitPhysical(mmu, va, write, pa)) [[likely]] return true;
        const uint32_t epoch = mmu->epoch;
        uint64_t result = mmuMapAddress(mmu, va, privileged, write);
        if (mmu->epoch != epoch) cpuDataPagesRevalidate(cpu);  // a walk refilled the TLB
        if (mmuFaulted(result)) {
            *status = mmuFaultStatus(result);
            return false;
        }
        *pa = uint32_t(result);
    } else {
        if (!mpuAccessAllowed(static_cast<ArmMpuState*>(cpu->memProt), va, privileged, write)) {
            *status = kAccessFaultMisaligned;
            return false;
        }
        *pa = va;
    }
    return true;
}

// The report line, the fault registers (MMU model only) and the data abort.
[[gnu::cold, gnu::noinline]] inline void cpuPrvAccessFault(ArmCpu* cpu, uint32_t va, uint32_t size, bool write, uint8_t status) {
    std::fprintf(stderr, "%c of %u bytes to 0x%08lx failed!\n", write ? 'W' : 'R', unsigned(size),
                 (unsigned long)va);
    if (cpu->memModel == kMemModelMmu) {
        cpu->cp15->far = va;
        cpu->cp15->fsr = status;
    }
    cpuEnterException(cpu, cpu->excVectorBase + kVectorDataAbort, cpu->instrAddr + 8, kExcAbort);
}

// The whole access sequence, out of line: alignment, translation, the bus, the abort.
template <uint8_t kModel, uint32_t kSize, bool kWrite>
[[gnu::noinline]] bool cpuPrvAccessSlow(ArmCpu* cpu, uint32_t va, bool privileged, void* buffer) {
    uint8_t status;
    uint32_t pa;
    if (va & (kSize - 1)) {
        status = kAccessFaultMisaligned;
    } else if (!cpuPrvTranslate<kModel>(cpu, va, privileged, kWrite, &pa, &status)) {
        // status set by the translator
    } else if (uint32_t offset = pa - cpu->bus->directReadBase;
               kWrite ? cpu->bus->WritesInPlace(offset, kSize) : cpu->bus->ReadsInPlace(offset, kSize)) {
        if constexpr (kWrite) std::memcpy(cpu->bus->directWrite + offset, buffer, kSize);
        else std::memcpy(buffer, cpu->bus->directRead + offset, kSize);
        return true;
    } else {
        // Outside the main RAM (whose watched writes only note what changed), a device may
        // have moved what the data pages derive from, whatever it answered.
        const bool served = cpu->bus->Access(pa, kSize, kWrite, buffer);
        if (uint32_t offset = pa - cpu->bus->directReadBase; offset >= cpu->bus->directReadSize) {
            cpuDataPagesRevalidate(cpu);
        }
        if (served) return true;
        status = kAccessFaultBus;
    }
    cpuPrvAccessFault(cpu, va, kSize, kWrite, status);
    return false;
}

// One access of kSize bytes (1, 2, 4 or 8) in host byte order. On failure the data abort has
// been taken and nothing else may be committed. Inline: an aligned access that a data page
// serves, or whose translation hits and that the main RAM serves in place; anything else runs
// the whole sequence out of line, which gives the same result (the inline part changes nothing
// before it gives up).
template <uint8_t kModel, uint32_t kSize, bool kWrite>
[[gnu::always_inline]] inline bool cpuPrvAccess(ArmCpu* cpu, uint32_t va, bool privileged, void* buffer) {
    uint8_t* host;
    if (cpuDataPageHost<kSize, kWrite>(cpu, va, &host) ||
        memInPlace<kModel, kSize, kSize, kWrite>(cpu->memProt, cpu->bus, va, privileged, &host)) [[likely]] {
        if constexpr (kWrite) std::memcpy(host, buffer, kSize);
        else std::memcpy(buffer, host, kSize);
        return true;
    }
    return cpuPrvAccessSlow<kModel, kSize, kWrite>(cpu, va, privileged, buffer);
}
