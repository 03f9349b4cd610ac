/*
 * Checks mmuMapAddress, which walks a page table built in FlatBus memory and returns one 64-bit
 * value. That value holds the physical address in its low 32 bits, plus the kMmuCacheable bit or a
 * fault that mmuFaulted and mmuFaultStatus decode. The tests also cover which walks fill the
 * per-page TLB and the generation counter that invalidates it, the delayed switch that
 * cp15MmuSwitchTick applies, and the merged-run output of the mapping dump. Counting bus.accesses
 * shows when a walk actually reads the table.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "FlatBus.h"
#include "vexo/CPU.h"
#include "vexo/Cp15.h"
#include "vexo/Mmu.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// First-level table: one 4-byte entry per megabyte, at tableBase + (va >> 20) * 4.
constexpr uint32_t kTableBase = 0x4000;
// Coarse table, indexed by VA bits 12-19: entry 0x01 serves VA 0x20001000.
constexpr uint32_t kCoarse = 0x8000;
// Fine table, indexed by VA bits 10-19: VA 0x30001234 uses entry 4.
constexpr uint32_t kFine = 0xC000;

// One page-table fixture with every descriptor kind. Domains: 0 manager, 1-4 client, 5 no
// access, 6 reserved.
class MmuTest : public testing::Test {
protected:
    void SetUp() override {
        mmu.reset(mmuCreate(&bus, 1));
        mmu->tableBase = kTableBase;
        // Two bits per domain from bit 0: 0x2157 gives 3, 1, 1, 1, 1, 0, 2 for domains 0 to 6.
        mmu->domainAccess = 0x2157;
        auto l1 = [&](uint32_t va, uint32_t d) { bus.Put32(kTableBase + (va >> 20) * 4, d); };
        auto coarse = [&](uint32_t index, uint32_t d) { bus.Put32(kCoarse + index * 4, d); };
        auto fine = [&](uint32_t index, uint32_t d) { bus.Put32(kFine + index * 4, d); };

        l1(0x00000000, 0x0000000E);                    // section, domain 0, AP 0, C B
        l1(0x10000000, 0x8000042A);                    // section -> 0x80000000, domain 1, AP 1, C
        // Second-level descriptors: table base | domain << 5 | type (1 coarse, 3 fine).
        l1(0x20000000, kCoarse | 2 << 5 | 1);          // coarse table, domain 2
        coarse(0x00, 0x30001FFA);                      // small page, AP 3 x4, C
        coarse(0x01, 0x30002E42);                      // small page, subpage APs 0 1 2 3
        for (uint32_t i = 0x10; i < 0x20; ++i) coarse(i, 0x40000AA1);  // large page, AP 2 x4
        for (uint32_t i = 0x20; i < 0x30; ++i) coarse(i, 0x50000331);  // large page, APs 3 0 3 0
        coarse(0x40, 0x6000003B);                      // extended small page, AP 3, C
        coarse(0x41, 0x00000000);                      // fault
        l1(0x30000000, kFine | 3 << 5 | 3);            // fine table, domain 3
        fine(0, 0x70000433);                           // tiny page, AP 3
        for (uint32_t i = 4; i < 8; ++i) fine(i, 0x71000FF2);  // small page in a fine table
        l1(0x40000000, 0);                             // fault
        l1(0x50000000, 0x00200000 | 4 << 5 | 1);       // coarse table outside the bus
        l1(0x60000000, 0x60000CA2);                    // section, domain 5 (no access), AP 3
        l1(0x70000000, 0x70000CC2);                    // section, domain 6 (reserved), AP 3
    }

    // Lets unique_ptr release the state through mmuDestroy.
    struct MmuDeleter { void operator()(ArmMmuState* m) const { mmuDestroy(m); } };
    // 1 MiB of memory; physical addresses above it appear only as translation results and are
    // never read.
    FlatBus bus{0x100000};
    std::unique_ptr<ArmMmuState, MmuDeleter> mmu;
};

// One lookup and what it must give on both passes.
struct Translation {
    uint32_t va;
    bool privileged, write;
    uint32_t pa;        // when not faulting
    int status;         // -1: no fault
    bool cacheable;
};

TEST_F(MmuTest, EveryDescriptorKindAndStatus) {
    // A fault status carries the entry's domain in its high nibble (0x1D domain 1, 0x2F domain 2,
    // 0x59 domain 5), and 0x05 has none because an empty first-level entry names no domain.
    // Subpage APs come from descriptor bits 4-11 in 1 KiB steps: for 0x30002E42, bits 4-11 are
    // 0xE4, giving APs 0, 1, 2, 3 at offsets 0x000, 0x400, 0x800 and 0xC00.
    const Translation cases[] = {
        {0x10000123, false, false, 0x80000123, -1, true},
        {0x10000123, false, true, 0, 0x1D, false},    // AP 1: user write refused
        {0x10000123, true, true, 0x80000123, -1, true},
        {0x00000100, false, true, 0x00000100, -1, true},  // manager domain ignores AP 0
        {0x20000010, false, true, 0x30001010, -1, true},
        {0x20001000, false, false, 0x30002000, -1, false},
        {0x20001000, true, true, 0, 0x2F, false},     // subpage AP 0
        {0x20001400, false, true, 0, 0x2F, false},    // subpage AP 1
        {0x20001400, true, true, 0x30002400, -1, false},
        {0x20001800, false, true, 0, 0x2F, false},    // subpage AP 2
        {0x20001800, true, true, 0x30002800, -1, false},
        {0x20001C00, false, true, 0x30002C00, -1, false},
        {0x20015678, false, false, 0x40005678, -1, false},
        {0x20015678, false, true, 0, 0x2F, false},
        {0x20015678, true, true, 0x40005678, -1, false},
        {0x20024000, true, true, 0, 0x2F, false},     // large subpage 1: AP 0
        {0x20024000, false, false, 0x50004000, -1, false},
        {0x20028000, false, true, 0x50008000, -1, false},
        {0x20040ABC, false, true, 0x60000ABC, -1, true},
        {0x20041000, false, false, 0, 0x27, false},
        {0x30000123, false, true, 0x70000523, -1, false},
        {0x30001234, false, false, 0x71000234, -1, false},
        {0x40000000, false, false, 0, 0x05, false},
        {0x50000000, false, false, 0, 0x4E, false},
        {0x60000000, false, false, 0x60000000, -1, false},  // reads ignore the domain
        {0x60000000, true, true, 0, 0x59, false},
        {0x70000004, true, true, 0, 0x69, false},
    };
    for (int pass = 0; pass < 2; ++pass) {  // the second pass hits the TLB where it was filled
        for (const Translation& c : cases) {
            uint64_t r = mmuMapAddress(mmu.get(), c.va, c.privileged, c.write);
            std::ostringstream where;
            where << std::hex << "va 0x" << c.va << (c.write ? " write" : " read")
                  << (c.privileged ? " priv" : " user") << " pass " << pass;
            if (c.status >= 0) {
                EXPECT_TRUE(mmuFaulted(r)) << where.str();
                EXPECT_EQ(mmuFaultStatus(r), c.status) << where.str();
                // A faulting result has zero in its address bits.
                EXPECT_EQ(uint32_t(r), 0u) << where.str();
            } else {
                EXPECT_FALSE(mmuFaulted(r)) << where.str();
                EXPECT_EQ(uint32_t(r), c.pa) << where.str();
                // The cacheable flag sits above the 32 address bits.
                EXPECT_EQ((r & kMmuCacheable) != 0, c.cacheable) << where.str();
            }
        }
    }
}

TEST_F(MmuTest, TranslationOffIsTheIdentityAndNeverRefuses) {
    // Domain access 0 would refuse everything if it were consulted.
    mmu->tableBase = kMmuOff;
    mmu->domainAccess = 0;
    bus.accesses = 0;
    for (uint32_t va : {0u, 0x10000123u, 0xFFFFFFFFu}) {
        uint64_t r = mmuMapAddress(mmu.get(), va, false, true);
        EXPECT_EQ(r, uint64_t(va));  // no fault, not cacheable
    }
    // With translation off, no descriptor is read.
    EXPECT_EQ(bus.accesses, 0u);
}

TEST_F(MmuTest, TableBaseIsUsedAsWritten) {
    mmu->tableBase = kTableBase + 2;
    // An unaligned base gives status 0x01 and a base past the bus gives 0x0C, neither with a
    // domain.
    EXPECT_EQ(mmuFaultStatus(mmuMapAddress(mmu.get(), 0x10000000, true, false)), 0x01);
    mmu->tableBase = 0x00FFC000;  // outside the bus
    EXPECT_EQ(mmuFaultStatus(mmuMapAddress(mmu.get(), 0x10000000, true, false)), 0x0C);
    // Bits 2-13 offset every descriptor address: megabyte 0x0FF reads the entry of 0x100.
    mmu->tableBase = kTableBase + 4;
    // Entry of 0x0FF: 0x4004 + 0xFF * 4 = 0x4400, the slot of megabyte 0x100, a section at
    // 0x80000000.
    EXPECT_EQ(uint32_t(mmuMapAddress(mmu.get(), 0x0FF00123, true, false)), 0x80000123u);
}

TEST_F(MmuTest, CoarseTypeThreeWithoutExtendedPagesIsAFault) {
    // The fixture was created with extended small pages on, so this turns that support off.
    mmu->extendedSmallPages = 0;
    CaptureStderr();
    uint64_t r = mmuMapAddress(mmu.get(), 0x20040000, true, false);
    EXPECT_EQ(GetCapturedStderr(), "invalid coarse page table entry\r\n");
    EXPECT_TRUE(mmuFaulted(r));
    EXPECT_EQ(mmuFaultStatus(r), 0x07);  // no domain
}

TEST_F(MmuTest, WhatTheTlbKeeps) {
    // One TLB entry per 4 KiB page, with the fill generation in bits 20-23; an entry counts only
    // if it equals the current generation.
    auto valid = [&](uint32_t va) { return ((mmu->tlb[va >> 12] >> 20) & 15) == mmu->generation; };

    // A refused write still fills: the following read hits without a table walk.
    EXPECT_TRUE(mmuFaulted(mmuMapAddress(mmu.get(), 0x10000000, false, true)));
    // A section fills all 256 pages of its megabyte, so 0x10080000 needs no walk.
    EXPECT_TRUE(valid(0x10000000) && valid(0x100FF000));
    bus.accesses = 0;
    EXPECT_FALSE(mmuFaulted(mmuMapAddress(mmu.get(), 0x10080000, false, false)));
    EXPECT_EQ(bus.accesses, 0u);

    // A small page with differing subpage permissions is walked on every access.
    mmuMapAddress(mmu.get(), 0x20001000, true, false);
    EXPECT_FALSE(valid(0x20001000));
    bus.accesses = 0;
    mmuMapAddress(mmu.get(), 0x20001000, true, false);
    // Two reads: the first-level and the coarse descriptor.
    EXPECT_EQ(bus.accesses, 2u);

    // A large page with differing permissions is entered one 16 KiB subpage at a time.
    mmuMapAddress(mmu.get(), 0x20025000, true, false);
    // 0x20025000 lies in the large page's second 16 KiB subpage, 0x20024000 to 0x20027FFF, and
    // only those four pages are entered.
    for (uint32_t va = 0x20024000; va < 0x20028000; va += 0x1000) EXPECT_TRUE(valid(va));
    EXPECT_FALSE(valid(0x20020000));
    EXPECT_FALSE(valid(0x20028000));

    // Tiny pages are never entered; uniform large pages fill all 16 entries.
    mmuMapAddress(mmu.get(), 0x30000000, true, false);
    EXPECT_FALSE(valid(0x30000000));
    mmuMapAddress(mmu.get(), 0x20010000, true, false);
    for (uint32_t va = 0x20010000; va < 0x20020000; va += 0x1000) EXPECT_TRUE(valid(va));
}

// Generations live in four bits as 1 to 15: after fifteen bumps from any start, no entry filled at
// the start may still match.
TEST_F(MmuTest, NoStaleEntryMatchesAfterFifteenGenerations) {
    for (uint16_t start = 1; start <= 15; ++start) {
        mmu->generation = start;
        // Restores the section the previous round remapped.
        bus.Put32(kTableBase + 0x100 * 4, 0x8000042A);
        ASSERT_EQ(uint32_t(mmuMapAddress(mmu.get(), 0x10000000, true, false)), 0x80000000u);
        bus.Put32(kTableBase + 0x100 * 4, 0x9000042A);  // the guest remaps the section
        for (int bump = 0; bump < 15; ++bump) mmuNewTlbGeneration(mmu.get());
        EXPECT_GE(mmu->generation, 1);
        EXPECT_LE(mmu->generation, 15);
        for (uint32_t page = 0x10000; page < 0x10100; ++page) {
            ASSERT_NE((mmu->tlb[page] >> 20) & 15, mmu->generation) << "start " << start;
        }
        EXPECT_EQ(uint32_t(mmuMapAddress(mmu.get(), 0x10000000, true, false)), 0x90000000u)
            << "start " << start;
    }
}

// Each tick counts mmuSwitchCountdown down, and when it reaches zero the control bit picks ttb or
// kMmuOff as the table base. The switch then starts a new TLB generation and clears only
// kStopMmuSwitch.
TEST_F(MmuTest, SwitchTakesEffectAtTheSecondTick) {
    auto cpu = std::make_unique<ArmCpu>();
    ArmCp15State cp15{};
    cp15.cpu = cpu.get();
    cp15.mmu = mmu.get();
    mmu->tableBase = kMmuOff;
    cp15.ttb = kTableBase;
    cp15.control = 1;
    cp15.mmuSwitchCountdown = 2;
    cpu->stopFlags = kStopMmuSwitch | kStopInterrupt;
    uint16_t generation = mmu->generation;

    cp15MmuSwitchTick(&cp15);
    EXPECT_EQ(mmu->tableBase, kMmuOff);
    // First tick: still counting, nothing applied.
    EXPECT_EQ(cpu->stopFlags, kStopMmuSwitch | kStopInterrupt);
    cp15MmuSwitchTick(&cp15);
    EXPECT_EQ(mmu->tableBase, kTableBase);
    EXPECT_NE(mmu->generation, generation);
    EXPECT_EQ(cpu->stopFlags, kStopInterrupt);
    cp15MmuSwitchTick(&cp15);  // nothing pending
    EXPECT_EQ(mmu->tableBase, kTableBase);

    // Control bit 0 clear turns translation off the same way.
    cp15.control = 0;
    cp15.mmuSwitchCountdown = 2;
    cp15MmuSwitchTick(&cp15);
    cp15MmuSwitchTick(&cp15);
    EXPECT_EQ(mmu->tableBase, kMmuOff);
}

TEST_F(MmuTest, MappingDumpMatchesTheGoldenFile) {
    CaptureStderr();
    mmuDumpMappings(mmu.get(), kTableBase);
    std::string dump = GetCapturedStderr();
    // MMU_DUMP_GOLDEN is a macro naming the expected-output file.
    std::ifstream golden(MMU_DUMP_GOLDEN);
    ASSERT_TRUE(golden.good()) << MMU_DUMP_GOLDEN;
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(dump, expected.str());
}

// Arguments: va, pa, size, domain, AP, C, B, mapped. A run prints only when the next call cannot
// extend it: VA and PA must both continue and all attributes must match. An unmapped range ends
// the pending run and prints nothing, and the zero-size call prints the last run, here one ending
// at 0xffffffff.
TEST(MmuPrintTest, RunsJoinOnlyWithEqualAttributesAndContiguousAddresses) {
    CaptureStderr();
    mmuPrvPrintMapping(0x00000000, 0x10000000, 0x1000, 1, 3, true, false, true);
    mmuPrvPrintMapping(0x00001000, 0x10001000, 0x1000, 1, 3, true, false, true);
    mmuPrvPrintMapping(0x00002000, 0x20000000, 0x1000, 1, 3, true, false, true);  // jump in PA
    mmuPrvPrintMapping(0x00003000, 0x20001000, 0x1000, 1, 2, true, false, true);  // AP differs
    mmuPrvPrintMapping(0x00004000, 0, 0x1000, 0, 0, false, false, false);         // unmapped
    mmuPrvPrintMapping(0xFFF00000, 0x30000000, 0x100000, 0, 1, false, true, true);
    mmuPrvPrintMapping(0, 0, 0, 0, 0, false, false, false);
    EXPECT_EQ(GetCapturedStderr(),
              "0x00000000 - 0x00001fff -> 0x10000000 - 0x10001fff dom1 ap3 c  \n"
              "0x00002000 - 0x00002fff -> 0x20000000 - 0x20000fff dom1 ap3 c  \n"
              "0x00003000 - 0x00003fff -> 0x20001000 - 0x20001fff dom1 ap2 c  \n"
              "0xfff00000 - 0xffffffff -> 0x30000000 - 0x300fffff dom0 ap1   b\n");
}

}  // namespace
