// Guest memory seen from host code: the native 68k core's accessors (byte order, 32-bit accesses
// split at the mapping unit, the sticky fault) and the block copies between host buffers and
// guest virtual memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ArmRig.h"
#include "FlatBus.h"
#include "vexo/GuestMemory.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

namespace {

constexpr uint32_t kTableBase = 0x4000;
constexpr uint32_t kCoarse = 0x8000;
constexpr uint32_t kFine = 0xC000;

// MMU: section 0 through a coarse table of domain 1 (client): 4 KiB pages 0x1000 -> 0x11000,
// 0x2000 -> 0x23000, 0x3000 unmapped; section 1 of domain 2, whose access field is 0; section 2
// through a fine table: 1 KiB tiny pages 0x201000 -> 0x31000 and 0x201400 -> 0x52400, which the
// TLB never holds, so every translation there reads two descriptors.
class GuestMemoryTest : public testing::Test {
protected:
    void SetUp() override { Create(kMemModelMmu); }
    void TearDown() override { cpuDestroy(cpu); }
    void Create(uint8_t model) {
        if (cpu) cpuDestroy(cpu);
        cpu = CreateTestCpu(&bus, model);
        m68kGuestMemory.privilege = 1;
        if (model != kMemModelMmu) return;
        bus.Put32(kTableBase, kCoarse | 1 << 5 | 1);
        bus.Put32(kTableBase + 4, 0x00100000 | 3 << 10 | 2 << 5 | 0x12);
        bus.Put32(kCoarse + 4, 0x11000 | 0xFF2);
        bus.Put32(kCoarse + 8, 0x23000 | 0xFF2);
        bus.Put32(kTableBase + 8, kFine | 1 << 5 | 3);
        bus.Put32(kFine + 4 * 4, 0x31000 | 0x33);
        bus.Put32(kFine + 5 * 4, 0x52400 | 0x33);
        mmu()->domainAccess = 1 << 2;
        mmu()->tableBase = kTableBase;
        mmuNewTlbGeneration(mmu());
    }
    ArmMmuState* mmu() { return static_cast<ArmMmuState*>(cpu->memProt); }
    ArmMpuState* mpu() { return static_cast<ArmMpuState*>(cpu->memProt); }
    void PutBytes(uint32_t pa, std::initializer_list<uint8_t> bytes) {
        std::memcpy(&bus.memory[pa], bytes.begin(), bytes.size());
    }

    FlatBus bus{0x200000};
    ArmCpu* cpu = nullptr;
};

TEST_F(GuestMemoryTest, ByteOrder) {
    PutBytes(0x11000, {0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(m68kRead32(0x1000), 0x12345678u);
    EXPECT_EQ(m68kRead16(0x1000), 0x3412u);
    EXPECT_EQ(m68kRead8(0x1001), 0x34u);
    m68kWrite32(0x1004, 0xA1B2C3D4);
    m68kWrite16(0x1008, 0x3412);
    m68kWrite8(0x100B, 0x99);
    const uint8_t expected[] = {0xA1, 0xB2, 0xC3, 0xD4, 0x12, 0x34, 0x00, 0x99};
    EXPECT_EQ(std::memcmp(&bus.memory[0x11004], expected, 8), 0);
    EXPECT_EQ(m68kGuestMemory.faultCode, 0);
}

TEST_F(GuestMemoryTest, ThirtyTwoBitAccessesAtTwoModuloFour) {
    // Across pages the halves are translated separately and meet in different frames.
    PutBytes(0x11FFE, {0xAA, 0xBB});
    PutBytes(0x23000, {0xCC, 0xDD});
    mmuNewTlbGeneration(mmu());
    bus.reads = 0;
    EXPECT_EQ(m68kRead32(0x1FFE), 0xAABBCCDDu);
    EXPECT_EQ(bus.reads, 2u + 2u + 2u);  // two walks of two descriptors, two halves
    m68kWrite32(0x1FFE, 0x01020304);
    EXPECT_EQ(bus.memory[0x11FFE], 0x01);
    EXPECT_EQ(bus.memory[0x11FFF], 0x02);
    EXPECT_EQ(bus.memory[0x23000], 0x03);
    EXPECT_EQ(bus.memory[0x23001], 0x04);

    // Inside one 1 KiB unit: one translation, two halfword bus reads.
    PutBytes(0x11FFA, {0x11, 0x22, 0x33, 0x44});
    mmuNewTlbGeneration(mmu());
    bus.reads = 0;
    EXPECT_EQ(m68kRead32(0x1FFA), 0x11223344u);
    EXPECT_EQ(bus.reads, 2u + 2u);
    bus.writes = 0;
    m68kWrite32(0x1FFA, 0x55667788);
    EXPECT_EQ(bus.writes, 2u);
    EXPECT_EQ(m68kRead32(0x1FFA), 0x55667788u);

    // Tiny pages: the 1 KiB unit of the MMU. Across it two translations, inside it one.
    PutBytes(0x313FA, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    PutBytes(0x52400, {0x07, 0x08});
    bus.reads = 0;
    EXPECT_EQ(m68kRead32(0x2013FE), 0x05060708u);
    EXPECT_EQ(bus.reads, 2u + 2u + 2u);
    bus.reads = 0;
    EXPECT_EQ(m68kRead32(0x2013FA), 0x01020304u);
    EXPECT_EQ(bus.reads, 2u + 2u);

    // A second half that faults contributes 0; the fault names it.
    PutBytes(0x23FFE, {0xEE, 0xFF});
    EXPECT_EQ(m68kRead32(0x2FFE), 0xEEFF0000u);
    EXPECT_EQ(m68kGuestMemory.faultCode, 0x17);  // page translation fault, domain 1
    EXPECT_EQ(m68kGuestMemory.faultAddress, 0x3000u);
}

TEST_F(GuestMemoryTest, TheFaultIsStickyUntilCleared) {
    PutBytes(0x11000, {1, 2, 3, 4});
    EXPECT_EQ(m68kRead32(0x3000), 0u);
    EXPECT_EQ(m68kGuestMemory.faultCode, 0x17);
    EXPECT_EQ(m68kGuestMemory.faultAddress, 0x3000u);
    EXPECT_EQ(m68kGuestMemory.faultWrite, 0);
    EXPECT_EQ(m68kRead8(0x1000), 0u);
    EXPECT_EQ(m68kRead32(0x1000), 0u);
    m68kWrite32(0x1000, 0xFFFFFFFF);
    EXPECT_EQ(bus.memory[0x11000], 1);
    EXPECT_EQ(m68kGuestMemory.faultAddress, 0x3000u);
    // An odd 32-bit address still replaces the fault.
    m68kWrite32(0x1001, 0);
    EXPECT_EQ(m68kGuestMemory.faultCode, 1);
    EXPECT_EQ(m68kGuestMemory.faultAddress, 0x1001u);
    EXPECT_EQ(m68kGuestMemory.faultWrite, 1);
    m68kGuestMemory.faultCode = 0;
    EXPECT_EQ(m68kRead8(0x1000), 1u);
}

TEST_F(GuestMemoryTest, WritesAreCheckedReadsAreNot) {
    // Domain 2 has no access: a write at 2 modulo 4 inside its section faults as a write with
    // the section's domain fault.
    EXPECT_EQ(m68kRead32(0x100002), 0u);
    EXPECT_EQ(m68kGuestMemory.faultCode, 0);
    m68kWrite32(0x100002, 0x12345678);
    EXPECT_EQ(m68kGuestMemory.faultCode, 0x29);
    EXPECT_EQ(m68kGuestMemory.faultWrite, 1);
    EXPECT_EQ(m68kGuestMemory.faultAddress, 0x100002u);

    Create(kMemModelMpu);
    mpuSetRegion(mpu(), 0, 0x00000000 | 15 << 1 | 1);  // 64 KiB
    mpuSetAccess(mpu(), 0x0003);
    mpu()->enabled = 1;
    m68kWrite32(0x10000, 1);
    EXPECT_EQ(m68kGuestMemory.faultCode, 1);
    m68kGuestMemory.faultCode = 0;
    EXPECT_EQ(m68kRead32(0x10000), 0u);
    EXPECT_EQ(m68kGuestMemory.faultCode, 0);
    // The protection unit's unit is 4 KiB: a write across it checks both halves.
    m68kWrite32(0xFFFE, 0x0A0B0C0D);
    EXPECT_EQ(m68kGuestMemory.faultCode, 1);
    EXPECT_EQ(m68kGuestMemory.faultAddress, 0x10000u);
    EXPECT_EQ(bus.memory[0xFFFE], 0x0A);
}

// The same accesses with the RAM closed (every access through the bus) and open in place with a
// display watch: equal values, faults and memory, and the bus sees exactly the accesses the fast
// path must leave to it (the watch, a long across pages).
TEST_F(GuestMemoryTest, InPlaceAccessesGiveTheBusResults) {
    struct Op {
        const char* name;
        bool write;
        uint32_t size;
        uint32_t address;
        uint32_t value;
    };
    const Op ops[] = {
        {"long", false, 4, 0x1000, 0},
        {"long at 2 modulo 4 in a page", false, 4, 0x1FFA, 0},
        {"long across pages", false, 4, 0x1FFE, 0},
        {"word", false, 2, 0x1002, 0},
        {"byte", false, 1, 0x1003, 0},
        {"odd word", false, 2, 0x1001, 0},
        {"odd long", false, 4, 0x1003, 0},
        {"second half unmapped", false, 4, 0x2FFE, 0},
        {"tiny pages", false, 4, 0x2013FE, 0},
        {"store long at 2 modulo 4", true, 4, 0x1006, 0xA1B2C3D4},
        {"store word", true, 2, 0x1ABC, 0x1234},
        {"store byte", true, 1, 0x1ABF, 0x56},
        {"store across pages", true, 4, 0x1FFE, 0x01020304},
        {"store into the watch's start", true, 4, 0x17FE, 0x11223344},  // 2 bus writes
        {"store word in the watch", true, 2, 0x1800, 0x5566},           // 1
        {"store byte at the watch's end", true, 1, 0x18FF, 0x77},       // 1
        {"store byte past the watch", true, 1, 0x1900, 0x88},
        {"store into a no-access domain", true, 4, 0x100002, 0x12345678},
    };
    const uint32_t watchLower[4] = {0x11800, 0x11800 - 2, 0x11800 - 4, 0x11800 - 8};
    const uint32_t watchEnd = 0x11900;
    auto run = [&](bool open, unsigned* busWrites) {
        std::fill(bus.memory.begin(), bus.memory.end(), 0);
        for (uint32_t i = 0; i < 0x1000; ++i) bus.memory[0x11000 + i] = uint8_t(i * 7);
        for (uint32_t i = 0; i < 0x1000; ++i) bus.memory[0x23000 + i] = uint8_t(i * 5);
        for (uint32_t i = 0; i < 0x800; ++i) bus.memory[0x31000 + i] = uint8_t(i * 3);
        Create(kMemModelMmu);
        if (open) bus.OpenInPlace(uint32_t(bus.memory.size()), watchLower, &watchEnd);
        std::vector<uint32_t> record;
        bus.writes = 0;
        // Each access twice: the second finds the translation in the TLB.
        for (int pass = 0; pass < 2; ++pass) {
            for (const Op& op : ops) {
                uint32_t value = 0;
                if (op.write) {
                    if (op.size == 1) m68kWrite8(op.address, op.value);
                    else if (op.size == 2) m68kWrite16(op.address, op.value);
                    else m68kWrite32(op.address, op.value);
                } else {
                    value = op.size == 1 ? m68kRead8(op.address)
                            : op.size == 2 ? m68kRead16(op.address) : m68kRead32(op.address);
                }
                const M68kGuestMemory& memory = m68kGuestMemory;
                record.insert(record.end(), {value, memory.faultCode, memory.faultCode ? memory.faultAddress : 0,
                                             memory.faultCode ? memory.faultWrite : 0u});
                // A pending fault stops every access, in place too.
                record.push_back(memory.faultCode ? m68kRead8(0x1000) : 0);
                m68kGuestMemory.faultCode = 0;
            }
        }
        *busWrites = bus.writes;
        bus.directRead = bus.directWrite = nullptr;
        bus.directReadSize = 0;
        return std::make_pair(record, bus.memory);
    };
    unsigned closedWrites, openWrites;
    const auto closed = run(false, &closedWrites);
    const auto open = run(true, &openWrites);
    ASSERT_EQ(closed.first.size(), open.first.size());
    for (size_t i = 0; i < closed.first.size(); ++i) {
        const Op& op = ops[(i / 5) % std::size(ops)];
        EXPECT_EQ(closed.first[i], open.first[i]) << "record " << i << " near " << op.name;
    }
    EXPECT_TRUE(closed.second == open.second);
    EXPECT_EQ(openWrites, 2u * (2 + 1 + 1 + 2));  // the watched stores and the store across pages
    EXPECT_GT(closedWrites, openWrites);
}

// The native core's cached pages (MMU model): an entry only where the TLB holds the page and
// the RAM serves it outside the watch, each gone once the TLB or the watch moves.
TEST_F(GuestMemoryTest, CachedPagesFollowTheTlbAndTheWatch) {
    uint32_t watchLower[4] = {0x11800, 0x11800 - 2, 0x11800 - 4, 0x11800 - 8};
    uint32_t watchEnd = 0x11900;
    const uint32_t noWatchLower[4] = {0x100000, 0x100000, 0x100000, 0x100000};
    bus.OpenInPlace(uint32_t(bus.memory.size()), noWatchLower, &watchEnd);
    watchEnd = 0x100000;
    m68kPagesRevalidate();
    EXPECT_EQ((m68kPageHost<4, false>(0x1000)), nullptr) << "nothing cached before an access";
    m68kPagesFill(0x1000, false);
    EXPECT_EQ((m68kPageHost<4, false>(0x1000)), nullptr) << "no TLB entry yet";
    EXPECT_EQ(m68kRead8(0x1000), 0u);  // the walk
    m68kPagesFill(0x1000, false);
    m68kPagesFill(0x1000, true);
    EXPECT_EQ((m68kPageHost<4, false>(0x1004)), &bus.memory[0x11004]);
    EXPECT_EQ((m68kPageHost<2, true>(0x1FFE)), &bus.memory[0x11FFE]);
    EXPECT_EQ((m68kPageHost<4, false>(0x1FFE)), nullptr) << "a long across pages";
    EXPECT_EQ((m68kPageHost<1, false>(0x101000)), nullptr) << "another page of the same index";
    EXPECT_EQ((m68kPageHost<1, false>(0x1003)), &bus.memory[0x11003]);
    EXPECT_EQ((m68kPageHost<2, false>(0x1003)), nullptr) << "a word at an odd address";
    EXPECT_EQ((m68kPageHost<4, true>(0x1005)), nullptr) << "a long at an odd address";
    // The code window takes the read page of a fetch.
    EXPECT_EQ(m68kPages.code.page, kM68kNoCodePage);
    m68kPagesFetchFrom(0x2000);
    EXPECT_EQ(m68kPages.code.page, kM68kNoCodePage) << "no read entry for the page";
    m68kPagesFetchFrom(0x1ABC);
    EXPECT_EQ(0x1FFEu & kM68kCodeMask, m68kPages.code.page);
    EXPECT_NE(0x1001u & kM68kCodeMask, m68kPages.code.page) << "an odd address";
    EXPECT_EQ(m68kPages.code.base + 0x1004, reinterpret_cast<uintptr_t>(&bus.memory[0x11004]));

    // The page table maps the page elsewhere: after the flush the entry is gone, and the next
    // walk caches the new frame.
    bus.Put32(kCoarse + 4, 0x23000 | 0xFF2);
    mmuNewTlbGeneration(mmu());
    m68kPagesRevalidate();
    EXPECT_EQ((m68kPageHost<1, false>(0x1000)), nullptr);
    EXPECT_EQ(m68kPages.code.page, kM68kNoCodePage) << "the code window goes with the entries";
    EXPECT_EQ(m68kRead8(0x1000), 0u);
    m68kPagesFill(0x1000, false);
    EXPECT_EQ((m68kPageHost<1, false>(0x1000)), &bus.memory[0x23000]);

    // A display watch over the frame: reads stay, writes are not cached.
    bus.OpenInPlace(uint32_t(bus.memory.size()), watchLower, &watchEnd);
    watchLower[0] = 0x23800, watchLower[1] = 0x237FE, watchLower[2] = 0x237FC, watchLower[3] = 0x237F8;
    watchEnd = 0x23900;
    m68kPagesRevalidate();
    m68kPagesFill(0x1000, false);
    m68kPagesFill(0x1000, true);
    EXPECT_EQ((m68kPageHost<1, false>(0x1000)), &bus.memory[0x23000]);
    EXPECT_EQ((m68kPageHost<1, true>(0x1000)), nullptr);

    // The section of domain 2, which has no access: reads are cached, writes need the full rules.
    m68kPagesFill(0x100000, false);
    EXPECT_EQ(m68kRead8(0x100000), 0u);
    m68kPagesFill(0x100000, false);
    m68kPagesFill(0x100000, true);
    EXPECT_EQ((m68kPageHost<1, false>(0x100000)), &bus.memory[0x100000]);
    EXPECT_EQ((m68kPageHost<1, true>(0x100000)), nullptr);
}

// The page an entry must hold for an access: that of the access's last byte; none for a word or
// a long at an odd address.
TEST(M68kPageTagTest, LastBytesPageOrNoneWhenOdd) {
    constexpr uint32_t kNoPage = 0x100000;  // every tag from here up matches no page
    struct Row {
        uint32_t address, byte, word, longWord;
    } rows[] = {
        {0x00000000, 0x00000, 0x00000, 0x00000},
        {0x00001FFC, 0x00001, 0x00001, 0x00001},
        {0x00001FFE, 0x00001, 0x00001, 0x00002},  // a long across pages
        {0x00001FFF, 0x00001, kNoPage, kNoPage},
        {0x00001001, 0x00001, kNoPage, kNoPage},
        {0xFFFFFFFC, 0xFFFFF, 0xFFFFF, 0xFFFFF},
        {0xFFFFFFFE, 0xFFFFF, 0xFFFFF, 0x100000},  // past the top: no page
        {0xFFFFFFFF, 0xFFFFF, kNoPage, kNoPage},   // not page 0 by wrapping round
    };
    for (const Row& row : rows) {
        EXPECT_EQ(m68kPageTag<1>(row.address), row.byte) << std::hex << row.address;
        if (row.word == kNoPage) EXPECT_GE(m68kPageTag<2>(row.address), kNoPage) << std::hex << row.address;
        else EXPECT_EQ(m68kPageTag<2>(row.address), row.word) << std::hex << row.address;
        if (row.longWord == kNoPage) EXPECT_GE(m68kPageTag<4>(row.address), kNoPage) << std::hex << row.address;
        else EXPECT_EQ(m68kPageTag<4>(row.address), row.longWord) << std::hex << row.address;
    }
}

TEST_F(GuestMemoryTest, BusFailures) {
    cpuDestroy(cpu);
    FlatBus small(0x1FFC);
    cpu = CreateTestCpu(&small, kMemModelMpu);
    EXPECT_EQ(m68kRead32(0x1FFC), 0u);
    EXPECT_EQ(m68kGuestMemory.faultCode, 10);
    EXPECT_EQ(m68kGuestMemory.faultAddress, 0x1FFCu);
    // Inside one unit the second half's bus failure names the advanced address.
    m68kGuestMemory.faultCode = 0;
    m68kRead32(0x1FFA);
    EXPECT_EQ(m68kGuestMemory.faultCode, 10);
    EXPECT_EQ(m68kGuestMemory.faultAddress, 0x1FFCu);
    m68kGuestMemory.faultCode = 0;
    cpuDestroy(cpu);
    cpu = CreateTestCpu(&bus, kMemModelMpu);
}

TEST_F(GuestMemoryTest, BlockCopyStopsAtTheFirstFailingByte) {
    std::vector<uint8_t> host(0x200, 0xEE);
    for (uint32_t i = 0; i < 0x100; ++i) bus.memory[0x23F00 + i] = uint8_t(i);
    GuestAccessResult result;
    memVirtReadMmu(host.data(), 0x2F00, 0x200, true, &bus, mmu(), &result);
    EXPECT_EQ(result.ok, 0);
    EXPECT_EQ(result.faultCode, 0x17);
    EXPECT_EQ(result.faultAddress, 0x3000u);
    EXPECT_EQ(result.write, 0);
    for (uint32_t i = 0; i < 0x100; ++i) ASSERT_EQ(host[i], uint8_t(i));
    EXPECT_EQ(host[0x100], 0xEE);

    // Across frames, each side lands in its own.
    std::vector<uint8_t> data(0x20, 0x5A);
    memVirtWriteMmu(data.data(), 0x1FF0, 0x20, true, &bus, mmu(), &result);
    EXPECT_EQ(result.ok, 1);
    EXPECT_EQ(bus.memory[0x11FFF], 0x5A);
    EXPECT_EQ(bus.memory[0x23000], 0x5A);
    EXPECT_EQ(bus.memory[0x2300F], 0x5A);
    EXPECT_EQ(bus.memory[0x23010], 0x00);

    // A bus failure on the MMU model is 10, at the byte that failed.
    cpuDestroy(cpu);
    FlatBus small(0x1010);
    cpu = CreateTestCpu(&small, kMemModelMmu);
    memVirtReadMmu(host.data(), 0x1000, 0x20, true, &small, mmu(), &result);
    EXPECT_EQ(result.faultCode, 10);
    EXPECT_EQ(result.faultAddress, 0x1010u);
    cpuDestroy(cpu);
    cpu = CreateTestCpu(&bus, kMemModelMmu);
}

TEST_F(GuestMemoryTest, BlockCopyWidths) {
    struct Case {
        uint32_t hostOffset, va, length, accesses;
    };
    // MMU off: no table walks among the counted accesses.
    mmu()->tableBase = kMmuOff;
    alignas(8) uint8_t host[64] = {};
    for (Case c : {Case{0, 0x1000, 32, 4}, Case{1, 0x1000, 32, 32}, Case{2, 0x1002, 7, 4}, Case{4, 0x1004, 15, 5},
                   Case{0, 0x1000, 0, 0}}) {
        GuestAccessResult result;
        bus.accesses = 0;
        memVirtWriteMmu(host + c.hostOffset, c.va, c.length, true, &bus, mmu(), &result);
        EXPECT_EQ(result.ok, 1);
        EXPECT_EQ(bus.accesses, c.accesses) << c.hostOffset << " " << c.length;
    }
}

TEST_F(GuestMemoryTest, BlockCopiesOnTheProtectionUnit) {
    Create(kMemModelMpu);
    mpuSetRegion(mpu(), 0, 0x00000000 | 15 << 1 | 1);  // 64 KiB, read-only
    mpuSetAccess(mpu(), 0x0000);
    uint8_t data[16] = {1, 2, 3};
    GuestAccessResult result;
    // Disabled: nothing is checked.
    memVirtWriteMpu(data, 0x100, 16, true, &bus, mpu(), &result);
    EXPECT_EQ(result.ok, 1);
    EXPECT_EQ(bus.memory[0x102], 3);
    mpu()->enabled = 1;
    memVirtWriteMpu(data, 0x200, 16, true, &bus, mpu(), &result);
    EXPECT_EQ(result.ok, 0);
    EXPECT_EQ(result.faultCode, 1);
    EXPECT_EQ(result.faultAddress, 0x200u);
    EXPECT_EQ(result.write, 1);
    memVirtReadMpu(data, 0x200, 16, true, &bus, mpu(), &result);
    EXPECT_EQ(result.ok, 1);
    // A bus failure reports 1 too.
    memVirtReadMpu(data, 0x200000 - 8, 16, true, &bus, mpu(), &result);
    EXPECT_EQ(result.faultCode, 1);
    EXPECT_EQ(result.faultAddress, 0x200000u);
}

}  // namespace
