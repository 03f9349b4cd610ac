// The ARMv5 MMU of the PXA SoC, with XScale extended small pages. Translations live in a flat
// TLB of one word per 4 KiB page, tagged with a 4-bit generation so that a flush is one
// increment. Domains and access permissions are checked on writes only.
#pragma once

#include <cstdint>

class ArmBus;
struct ArmCp15State;

inline constexpr uint32_t kMmuOff = 0xFFFFFFFF;  // translator's table base: identity mapping
inline constexpr uint32_t kTlbEntries = 1u << 20;

struct ArmMmuState {
    ArmBus* bus;
    uint32_t tableBase;           // as the translator uses it; kMmuOff while the MMU is off
    uint8_t sBit;                 // CP15 control bits 8 and 9: saved, not consulted
    uint8_t rBit;
    uint8_t extendedSmallPages;   // coarse-table type 3 is an XScale extended small page
    uint32_t domainAccess;        // CP15 c3, two bits per domain
    uint32_t tlb[kTlbEntries];    // frame | generation << 20 | AP << 24 | domain << 26 | C << 30 | section << 31
    uint16_t generation;          // 1..15
    uint32_t epoch;               // counts flushes and walks: what was derived from the TLB is stale once it moves
};

// The 64-bit translation result: physical address in the low word; in the high word bit 31 =
// fault with the status byte (domain << 4 | code) in bits 0-7, or bit 30 = cacheable.
inline constexpr uint64_t kMmuFault = 1ull << 63;
inline constexpr uint64_t kMmuCacheable = 1ull << 62;
inline bool mmuFaulted(uint64_t result) { return (result & kMmuFault) != 0; }
inline uint8_t mmuFaultStatus(uint64_t result) { return uint8_t(result >> 32); }

// Zero-filled, translation off, generation 1; null when it cannot be allocated.
ArmMmuState* mmuCreate(ArmBus* bus, uint8_t extendedSmallPages);
void mmuDestroy(ArmMmuState* mmu);

uint64_t mmuMapAddress(ArmMmuState* mmu, uint32_t va, bool privileged, bool write);
// The TLB-hit path of mmuMapAddress, inline for the handlers: a read, or a write that needs no
// permission check (manager domain, or AP 3 in a client domain), resolves here; anything else
// takes the full call, which gives the same result.
inline uint64_t mmuMapAddressInline(ArmMmuState* mmu, uint32_t va, bool privileged, bool write) {
    uint32_t entry = mmu->tlb[va >> 12];
    if (mmu->tableBase != kMmuOff && ((entry >> 20) & 15) == mmu->generation) {
        uint32_t access = (mmu->domainAccess >> (2 * ((entry >> 26) & 15))) & 3;
        if (!write || access == 3 || (access == 1 && ((entry >> 24) & 3) == 3)) {
            return uint64_t((entry & 0xFFFFF) << 12 | (va & 0xFFF)) | ((entry >> 30) & 1 ? kMmuCacheable : 0);
        }
    }
    return mmuMapAddress(mmu, va, privileged, write);
}
// The same test for data accesses, which need the physical address only: true with `pa` set
// where mmuMapAddress would give it without a walk or a fault (translation off, or a TLB hit
// that needs no permission check); false leaves `pa` alone and the caller takes mmuMapAddress.
inline bool mmuTlbHitPhysical(const ArmMmuState* mmu, uint32_t va, bool write, uint32_t* pa) {
    if (mmu->tableBase == kMmuOff) {
        *pa = va;
        return true;
    }
    uint32_t entry = mmu->tlb[va >> 12];
    if (((entry >> 20) & 15) != mmu->generation) return false;
    if (write) {
        uint32_t access = (mmu->domainAccess >> (2 * ((entry >> 26) & 15))) & 3;
        if (access != 3 && !(access == 1 && ((entry >> 24) & 3) == 3)) return false;
    }
    *pa = (entry & 0xFFFFF) << 12 | (va & 0xFFF);
    return true;
}
// Whole-TLB flush: the next generation; every fifteenth one also clears every entry's tag.
void mmuNewTlbGeneration(ArmMmuState* mmu);
// At every run-slice entry: counts down a pending MMU switch and applies it at zero.
void cp15MmuSwitchTick(ArmCp15State* cp15);

// One step of the mapping dump, in ascending VA order; a call with all zeros flushes. Adjacent
// mappings with equal attributes and contiguous physical addresses print as one line.
void mmuPrvPrintMapping(uint32_t va, uint32_t pa, uint32_t length, uint8_t domain, uint8_t ap,
                        bool cacheable, bool bufferable, bool valid);
// Walks the first- and second-level tables from the table base and prints every mapping.
void mmuDumpMappings(ArmMmuState* mmu, uint32_t tableBase);
