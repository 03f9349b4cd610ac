/*
 * Translates guest virtual addresses through the two-level ARM page tables, read over the bus, and
 * dumps those tables as merged ranges. mmuMapAddress answers from the flat TLB when an entry's
 * generation tag matches the current one. Otherwise it walks the tables, enters the section, page
 * or 16 KiB subpage it found, and advances `epoch` so that callers drop what they derived.
 * Flushes, including a delayed MMU switch applied by cp15MmuSwitchTick, only advance the
 * generation. For the dump, mmuDumpMappings feeds 1 MiB or 1 KiB pieces in ascending order to
 * mmuPrvPrintMapping, which keeps the open run in gPendingRun between calls and so needs the
 * closing all-zero call.
 */
#include "vexo/Mmu.h"

#include <cstdio>
#include <cstdlib>

#include "vexo/ArmBus.h"
#include "vexo/CPU.h"
#include "vexo/Cp15.h"

namespace {

// The walk ORs domain << 4 into the codes it reports for domain, permission, second-level bus and
// most page translation faults; alignment, first-level bus and section translation go out with
// domain 0.
enum : uint8_t {
    kFaultAlignment = 0x01,
    kFaultSectionTranslation = 0x05,
    kFaultPageTranslation = 0x07,
    kFaultSectionDomain = 0x09,
    kFaultPageDomain = 0x0B,
    kFaultFirstLevelBus = 0x0C,
    kFaultSectionPermission = 0x0D,
    kFaultSecondLevelBus = 0x0E,
    kFaultPagePermission = 0x0F,
};

// Bit 63 marks the fault and bits 32-39 carry the status: status 0x29 gives 0x8000002900000000.
inline uint64_t Fault(uint32_t status) { return uint64_t(0x80000000u | status) << 32; }

// Zero when allowed, else the fault status.
inline uint32_t WriteCheck(const ArmMmuState* mmu, uint32_t domain, uint32_t ap, bool section,
                           bool privileged) {
    // Two bits per domain. A manager domain (3) passes without AP; 0 or 2 is a domain fault; a
    // client (1) checks AP: 3 lets anyone write, 1 or 2 privileged code only, 0 nobody. Domain 2
    // with access 0 gives 0x29.
    uint32_t access = (mmu->domainAccess >> (2 * domain)) & 3;
    if (access == 3) return 0;
    if (access != 1) return domain << 4 | (section ? kFaultSectionDomain : kFaultPageDomain);
    if (ap == 3 || (ap != 0 && privileged)) return 0;
    return domain << 4 | (section ? kFaultSectionPermission : kFaultPagePermission);
}

}  // namespace

ArmMmuState* mmuCreate(ArmBus* bus, uint8_t extendedSmallPages) {
    // The zeroed TLB has tag 0 everywhere, and generation starts at 1, so no entry hits before a
    // walk fills it.
    auto* mmu = static_cast<ArmMmuState*>(std::calloc(1, sizeof(ArmMmuState)));
    if (!mmu) return nullptr;
    mmu->bus = bus;
    mmu->tableBase = kMmuOff;
    mmu->extendedSmallPages = extendedSmallPages;
    mmu->generation = 1;
    return mmu;
}

void mmuDestroy(ArmMmuState* mmu) { std::free(mmu); }

void mmuNewTlbGeneration(ArmMmuState* mmu) {
    ++mmu->epoch;
    // Generations cycle 1..15. On the wrap, entries tagged 1 from fifteen flushes ago would hit
    // again, so every tag is cleared to 0, which never matches.
    mmu->generation = (mmu->generation + 1) & 15;
    if (mmu->generation == 0) {
        mmu->generation = 1;
        for (uint32_t& entry : mmu->tlb) entry &= ~(15u << 20);
    }
}

uint64_t mmuMapAddress(ArmMmuState* mmu, uint32_t va, bool privileged, bool write) {
    // Translation off: identity, no cacheable bit and no permission check.
    if (mmu->tableBase == kMmuOff) return va;

    uint32_t entry = mmu->tlb[va >> 12];
    // A hit checks writes only, using the domain and AP stored in the entry against the current
    // domainAccess; reads pass unchecked.
    if (((entry >> 20) & 15) == mmu->generation) {
        if (write) {
            uint32_t status = WriteCheck(mmu, (entry >> 26) & 15, (entry >> 24) & 3,
                                         (entry >> 31) != 0, privileged);
            if (status) return Fault(status);
        }
        return uint64_t((entry & 0xFFFFF) << 12 | (va & 0xFFF)) |
               ((entry >> 30) & 1 ? kMmuCacheable : 0);
    }

    if (mmu->tableBase & 3) return Fault(kFaultAlignment);
    uint32_t first;
    // The first-level index is va bits 20-31: va 0x12345678 reads tableBase + 0x48C.
    if (!mmu->bus->Read32(mmu->tableBase + (va >> 20) * 4, &first)) {
        return Fault(kFaultFirstLevelBus);
    }
    uint32_t domain = (first >> 5) & 15;
    uint32_t frameBase = 0, virtualBase = 0, ap = 0, cacheable = 0, fillSize = 0, pa = 0;
    bool section = false;

    switch (first & 3) {
        case 0:
            return Fault(kFaultSectionTranslation);
        case 2:
            frameBase = first & 0xFFF00000;
            virtualBase = va & 0xFFF00000;
            cacheable = (first >> 3) & 1;
            ap = (first >> 10) & 3;
            section = true;
            // A section fills 256 TLB entries.
            fillSize = 1u << 20;
            break;
        default: {
            bool fine = (first & 3) == 3;
            // Coarse tables are indexed by va bits 12-19, fine tables by bits 10-19. For va
            // 0x00012C00 in a coarse table that is byte offset 0x48, entry 0x12.
            uint32_t secondAddress = fine ? (first & 0xFFFFF000) | ((va >> 8) & 0xFFC)
                                          : (first & 0xFFFFFC00) | ((va >> 10) & 0x3FC);
            uint32_t second;
            if (!mmu->bus->Read32(secondAddress, &second)) {
                return Fault(domain << 4 | kFaultSecondLevelBus);
            }
            cacheable = (second >> 3) & 1;
            uint32_t pageSize, subpage;
            switch (second & 3) {
                case 0:
                    return Fault(domain << 4 | kFaultPageTranslation);
                case 1:
                    pageSize = 1u << 16;
                    subpage = (va >> 14) & 3;
                    frameBase = second & 0xFFFF0000;
                    virtualBase = va & 0xFFFF0000;
                    break;
                case 2:
                    pageSize = 1u << 12;
                    subpage = (va >> 10) & 3;
                    frameBase = second & 0xFFFFF000;
                    virtualBase = va & 0xFFFFF000;
                    break;
                default:
                    // A tiny page covers 1 KiB with a single AP in bits 4-5, so its address comes
                    // straight from the entry.
                    if (fine) {  // tiny page: never entered in the TLB
                        ap = (second >> 4) & 3;
                        pa = (second & 0xFFFFFC00) | (va & 0x3FF);
                        goto check;
                    }
                    // Without extended small pages, a coarse type-3 entry faults with no domain in
                    // the status.
                    if (!mmu->extendedSmallPages) {
                        std::fputs("invalid coarse page table entry\r\n", stderr);
                        return Fault(kFaultPageTranslation);
                    }
                    ap = (second >> 4) & 3;
                    frameBase = second & 0xFFFFF000;
                    virtualBase = va & 0xFFFFF000;
                    fillSize = 1u << 12;
                    // An extended small page has one AP for all of its 4 KiB, so the subpage
                    // decoding is skipped.
                    goto fill;
            }
            uint32_t aps = (second >> 4) & 0xFF;
            // All four subpage APs are equal when aps equals its low two bits times 0x55 (0xAA
            // gives AP 2). A 64 KiB page then fills 16 entries and a small page fills 1.
            if (aps == (aps & 3) * 0x55) {
                ap = aps & 3;
                fillSize = pageSize;
            } else {
                // Differing subpage permissions: a large page is entered 16 KiB at a time, a
                // small page's 1 KiB subpages are walked on every access.
                ap = (aps >> (2 * subpage)) & 3;
                // Moving both bases by the subpage keeps pa = va + frameBase - virtualBase right
                // while the fill covers only that subpage. A small page's 1 KiB subpage fills
                // nothing.
                frameBase += subpage * (pageSize / 4);
                virtualBase += subpage * (pageSize / 4);
                fillSize = pageSize == (1u << 16) ? (1u << 14) : 0;
            }
            break;
        }
    }

fill:
    // Only a walk that writes entries moves `epoch`; tiny pages and 1 KiB subpages leave it alone.
    if (fillSize) ++mmu->epoch;
    for (uint32_t offset = 0; offset < fillSize; offset += 1u << 12) {
        // C comes from bit 3 of the first-level entry for sections and from the second-level entry
        // for pages.
        mmu->tlb[(virtualBase + offset) >> 12] =
            ((frameBase + offset) >> 12) | uint32_t(mmu->generation) << 20 | ap << 24 |
            domain << 26 | cacheable << 30 | uint32_t(section) << 31;
    }
    // A section with frame 0xA0000000 at virtual 0x12300000 maps va 0x12345678 to 0xA0045678.
    pa = va + frameBase - virtualBase;

check:
    // After the fill: a refused write leaves the page in the TLB.
    if (write) {
        uint32_t status = WriteCheck(mmu, domain, ap, section, privileged);
        if (status) return Fault(status);
    }
    return uint64_t(pa) | (cacheable ? kMmuCacheable : 0);
}

void cp15MmuSwitchTick(ArmCp15State* cp15) {
    // Countdown 0 means nothing is pending. The switch applies on the tick that reaches zero, so
    // countdown 2 applies on the second tick.
    if (cp15->mmuSwitchCountdown == 0) return;
    if (--cp15->mmuSwitchCountdown != 0) return;
    // Control bit 0 chooses between the table base and identity; the flush that follows drops
    // entries filled from the previous setting.
    cp15->mmu->tableBase = (cp15->control & 1) ? cp15->ttb : kMmuOff;
    mmuNewTlbGeneration(cp15->mmu);
    cp15->cpu->stopFlags &= ~kStopMmuSwitch;
}

namespace {

// The run open between calls: its start addresses, the physical address that would extend it
// (nextPa), and its attributes.
struct PendingRun {
    bool active;
    uint32_t startVa, startPa, nextPa;
    uint8_t domain, ap;
    bool cacheable, bufferable;
};
PendingRun gPendingRun;

}  // namespace

void mmuPrvPrintMapping(uint32_t va, uint32_t pa, uint32_t length, uint8_t domain, uint8_t ap,
                        bool cacheable, bool bufferable, bool valid) {
    PendingRun& run = gPendingRun;
    // The open run ends just below the piece now offered. The closing all-zero call ends it at
    // 0xFFFFFFFF, where the last first-level entry ends.
    uint32_t endVa = (va == 0 && length == 0) ? 0xFFFFFFFF : va - 1;
    if (run.active) {
        // Virtual contiguity is not checked; it follows from the ascending order of the calls.
        if (valid && domain == run.domain && ap == run.ap && cacheable == run.cacheable &&
            bufferable == run.bufferable && pa == run.nextPa) {
            run.nextPa = pa + length;
            return;
        }
        std::fprintf(stderr, "0x%08lx - 0x%08lx -> 0x%08lx - 0x%08lx dom%u ap%u %c %c\n",
                     (unsigned long)run.startVa, (unsigned long)endVa, (unsigned long)run.startPa,
                     (unsigned long)(run.startPa + (endVa - run.startVa)), unsigned(run.domain),
                     unsigned(run.ap), run.cacheable ? 'c' : ' ', run.bufferable ? 'b' : ' ');
        run.active = false;
    }
    // An invalid piece closes a run without opening one, so unmapped gaps print nothing.
    if (valid) run = {true, va, pa, pa + length, domain, ap, cacheable, bufferable};
}

void mmuDumpMappings(ArmMmuState* mmu, uint32_t tableBase) {
    constexpr uint32_t kMiB = 1u << 20, kKiB = 1u << 10;
    for (uint32_t mb = 0; mb < 4096; ++mb) {
        uint32_t va = mb << 20;
        uint32_t first;
        // An unreadable first-level entry is shown as unmapped.
        if (!mmu->bus->Read32(tableBase + mb * 4, &first) || (first & 3) == 0) {
            mmuPrvPrintMapping(va, 0, kMiB, 0, 0, false, false, false);
            continue;
        }
        uint8_t domain = (first >> 5) & 15;
        if ((first & 3) == 2) {
            mmuPrvPrintMapping(va, first & 0xFFF00000, kMiB, domain, (first >> 10) & 3,
                               (first >> 3) & 1, (first >> 2) & 1, true);
            continue;
        }
        // Second level, one 1 KiB piece at a time: the printer joins what belongs together.
        bool fine = (first & 3) == 3;
        uint32_t tableAddress = fine ? first & 0xFFFFF000 : first & 0xFFFFFC00;
        for (uint32_t piece = 0; piece < kMiB / kKiB; ++piece) {
            uint32_t pieceVa = va + piece * kKiB;
            // A fine table has one entry per 1 KiB piece, a coarse table one per four pieces.
            uint32_t index = fine ? piece : piece / 4;
            uint32_t second;
            bool readable = mmu->bus->Read32(tableAddress + index * 4, &second);
            uint32_t type = readable ? second & 3 : 0;
            uint32_t pa = 0, ap = 0;
            switch (type) {
                case 1:
                    // The AP comes from the piece's subpage: bits 14-15 of the address pick it in
                    // a large page, bits 10-11 in a small page.
                    pa = (second & 0xFFFF0000) | (pieceVa & 0xFFFF);
                    ap = (second >> (4 + 2 * ((pieceVa >> 14) & 3))) & 3;
                    break;
                case 2:
                    pa = (second & 0xFFFFF000) | (pieceVa & 0xFFF);
                    ap = (second >> (4 + 2 * ((pieceVa >> 10) & 3))) & 3;
                    break;
                case 3:
                    if (fine) {
                        // Pieces are 1 KiB aligned, so a tiny page's offset is zero.
                        pa = second & 0xFFFFFC00;
                    } else if (mmu->extendedSmallPages) {
                        pa = (second & 0xFFFFF000) | (pieceVa & 0xFFF);
                    } else {
                        // Shown as unmapped, as the walk faults such an entry.
                        type = 0;
                    }
                    ap = (second >> 4) & 3;
                    break;
            }
            // C is bit 3 and B is bit 2 of the second-level entry; the printer ignores them when
            // type is 0.
            mmuPrvPrintMapping(pieceVa, pa, kKiB, domain, uint8_t(ap), (second >> 3) & 1,
                               (second >> 2) & 1, type != 0);
        }
    }
    // Closes the last run.
    mmuPrvPrintMapping(0, 0, 0, 0, 0, false, false, false);
}
