// The common case of a data access, shared by the ARM handlers and the native 68k core's guest
// memory: a translation that resolves without a walk or a fault, and main RAM that serves the
// access in place. Anything else (a TLB miss, a permission check that needs the full rules, a
// misaligned address, another region, a watched display write) gives up before changing
// anything, and the caller runs its whole access sequence.
#pragma once

#include <cstdint>

#include "vexo/ArmBus.h"
#include "vexo/CPU.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

// True with `host` set where the main RAM serves an access of kSize bytes at virtual address
// `va` under kModel's translator (`memProt`) in place; false leaves `host` alone. kAlign is the
// alignment the access needs (a power of two up to kSize); one narrower than kSize is served in
// place only inside one 4 KiB page, the unit of one translation.
template <uint8_t kModel, uint32_t kSize, uint32_t kAlign, bool kWrite>
[[gnu::always_inline]] inline bool memInPlace(const void* memProt, const ArmBus* bus, uint32_t va, bool privileged,
                                              uint8_t** host) {
    static_assert(kAlign <= kSize && (kAlign & (kAlign - 1)) == 0);
    uint32_t pa = va;
    bool translated;
    if constexpr (kModel == kMemModelMmu) {
        translated = mmuTlbHitPhysical(static_cast<const ArmMmuState*>(memProt), va, kWrite, &pa);
    } else {
        translated = mpuAccessAllowed(static_cast<const ArmMpuState*>(memProt), va, privileged, kWrite);
    }
    bool placed = !(va & (kAlign - 1));
    if constexpr (kAlign < kSize) placed = placed && (va & 0xFFF) <= 0x1000 - kSize;
    if (placed && translated) [[likely]] {
        uint32_t offset = pa - bus->directReadBase;
        if constexpr (kWrite) {
            if (bus->WritesInPlace(offset, kSize)) [[likely]] {
                *host = bus->directWrite + offset;
                return true;
            }
        } else if (bus->ReadsInPlace(offset, kSize)) [[likely]] {
            *host = const_cast<uint8_t*>(bus->directRead) + offset;
            return true;
        }
    }
    return false;
}
