// The fetch path through the decoded-instruction cache and the run loops' edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "ArmRig.h"
#include "FlatBus.h"
#include "vexo/Cp15.h"
#include "vexo/DecodedCache.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

namespace {

constexpr uint32_t kMovR0R0 = 0xE1A00000;
constexpr uint32_t kMovR1R1 = 0xE1A01001;
constexpr uint32_t kAddR0One = 0xE2800001;

class RunLoopTest : public testing::Test {
protected:
    void SetUp() override { Create(kMemModelMmu); }
    void TearDown() override { cpuDestroy(cpu); }

    void Create(uint8_t model) {
        if (cpu) cpuDestroy(cpu);
        cpu = CreateTestCpu(&bus, model);
    }
    // Cacheable sections: VA 0x00000000 -> PA 0; VA 0x00400000 and 0x40000000 -> PA 0x00100000.
    void MapSections() {
        auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
        auto section = [&](uint32_t va, uint32_t pa) { bus.Put32(0x4000 + (va >> 20) * 4, pa | 0xC0E); };
        section(0x00000000, 0);
        section(0x00400000, 0x00100000);
        section(0x40000000, 0x00100000);
        mmu->tableBase = 0x4000;
        mmu->domainAccess = 3;
        mmuNewTlbGeneration(mmu);
    }
    bool Fetch(uint32_t va, uint32_t* word, uint8_t* status = nullptr) {
        uint8_t s = 0;
        ArmInstrHandler handler;
        bool ok = cpuPrvFetchArmMmu(cpu->icache, va, &s, word, &handler);
        if (status) *status = s;
        return ok;
    }
    ArmDecodedLine& Line(uint32_t va) { return cpu->icache->lines[icacheLineIndex(va)]; }

    FlatBus bus{0x200000};
    ArmCpu* cpu = nullptr;
};

TEST_F(RunLoopTest, LinesFourMegabytesApartShareAndKeepUnchangedSlots) {
    MapSections();
    bus.Put32(0x10000, kMovR0R0);
    bus.Put32(0x10004, kMovR1R1);
    bus.Put32(0x110000, kMovR0R0);   // the same first word at the alias
    bus.Put32(0x110004, kAddR0One);  // a different second word
    uint32_t word;
    ASSERT_TRUE(Fetch(0x10000, &word));
    ASSERT_TRUE(Fetch(0x10004, &word));
    ArmDecodedLine& line = Line(0x10000);
    ArmInstrHandler firstSlot = line.handlers[0];
    EXPECT_NE(firstSlot, nullptr);
    EXPECT_NE(line.handlers[2], nullptr);

    ASSERT_TRUE(Fetch(0x410000, &word));  // 4 MiB up: the same line, refilled
    EXPECT_EQ(word, kMovR0R0);
    EXPECT_EQ(line.address, 0x410000u);
    EXPECT_EQ(line.handlers[0], firstSlot) << "an unchanged word keeps its decoded slot";
    EXPECT_EQ(line.handlers[2], nullptr) << "a changed word is decoded again";
    ASSERT_TRUE(Fetch(0x410004, &word));
    EXPECT_EQ(word, kAddR0One);
}

TEST_F(RunLoopTest, AddressesDifferingInBits30And31AreKeptApart) {
    MapSections();
    bus.Put32(0x10004, kMovR1R1);
    bus.Put32(0x110004, kAddR0One);
    uint32_t word;
    ASSERT_TRUE(Fetch(0x00010004, &word));
    EXPECT_EQ(word, kMovR1R1);
    ASSERT_TRUE(Fetch(0x40010004, &word));
    EXPECT_EQ(word, kAddR0One);
    ASSERT_TRUE(Fetch(0x00010004, &word));
    EXPECT_EQ(word, kMovR1R1);
}

// A line holds the decodes of one state: the same code run in the other state is refilled and
// decoded afresh, and the invalidation of an address reaches the line in either state.
TEST_F(RunLoopTest, ALineServesOneStateAtATime) {
    MapSections();
    bus.Put32(0x10000, 0x46C04600);  // Thumb: mov r0, r0 twice; as an ARM word: STRBMI
    uint32_t word;
    ArmInstrHandler arm, thumb;
    uint8_t status;
    ASSERT_TRUE(cpuPrvFetchArmMmu(cpu->icache, 0x10000, &status, &word, &arm));
    EXPECT_EQ(word, 0x46C04600u);
    ArmDecodedLine& line = Line(0x10000);
    EXPECT_EQ(line.handlers[0], arm);

    ASSERT_TRUE(cpuPrvFetchThumbMmu(cpu->icache, 0x10002, &status, &word, &thumb));
    EXPECT_EQ(line.address, 0x10000u | kDecodedThumbTag);
    EXPECT_EQ(line.handlers[0], nullptr) << "the ARM decode is not kept for Thumb";
    EXPECT_EQ(line.handlers[1], thumb);
    ASSERT_TRUE(cpuPrvFetchThumbMmu(cpu->icache, 0x10000, &status, &word, &thumb));
    EXPECT_NE(thumb, arm);

    icacheInvalidateLine(cpu->icache, 0x10000);
    EXPECT_NE(line.generation, cpu->icache->generation);
    ASSERT_TRUE(cpuPrvFetchArmMmu(cpu->icache, 0x10000, &status, &word, &arm));
    EXPECT_EQ(line.address, 0x10000u);
    EXPECT_EQ(line.handlers[0], arm);
    EXPECT_EQ(line.handlers[1], nullptr);
}

TEST_F(RunLoopTest, StaleCodeRunsUntilItsLineIsInvalidated) {
    MapSections();
    bus.Put32(0x10000, kMovR0R0);
    uint32_t word;
    ASSERT_TRUE(Fetch(0x10000, &word));
    bus.Put32(0x10000, kAddR0One);  // a guest store into code
    ASSERT_TRUE(Fetch(0x10000, &word));
    EXPECT_EQ(word, kMovR0R0);
    icacheInvalidateLine(cpu->icache, 0x410000);  // another address of the same line: no effect
    ASSERT_TRUE(Fetch(0x10000, &word));
    EXPECT_EQ(word, kMovR0R0);
    icacheInvalidateLine(cpu->icache, 0x10000);
    ASSERT_TRUE(Fetch(0x10000, &word));
    EXPECT_EQ(word, kAddR0One);
}

// A line runs on without a new lookup only while no invalidation intervenes: code a store has
// changed in the same line runs once an invalidation in between has been executed (of the whole
// cache, or of the line by its address through either of the two line operations), and stays
// stale without it.
// With a budget that ends inside the line, and with one that reaches its end (the line then
// runs unrolled).
TEST_F(RunLoopTest, AnInvalidationWithinALineEndsItsStaleCode) {
    constexpr uint32_t kMovR3Five = 0xE3A03005, kMovR3Seven = 0xE3A03007;
    static const struct {
        const char* name;
        uint32_t word;  // after the store; the line operations take the address in R2
        uint32_t r3;
    } kCases[] = {
        {"whole cache", Mcr(0, 7, 5, 0), 7},
        {"instruction cache line", Mcr(2, 7, 5, 1), 7},
        {"both caches' line", Mcr(2, 7, 7, 1), 7},
        {"no invalidation", kMovR0R0, 5},
    };
    for (uint32_t budget : {4u, 8u}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(testing::Message() << c.name << ", budget " << budget);
            Create(kMemModelMmu);
            MapSections();
            bus.Put32(0x10000, 0xE5821000);  // STR R1, [R2]
            bus.Put32(0x10004, c.word);
            bus.Put32(0x10008, kMovR0R0);
            bus.Put32(0x1000C, kMovR3Five);
            cpu->gpr[2] = 0x1000C;
            for (uint32_t word : {kMovR3Five, kMovR3Seven}) {
                cpu->gpr[1] = word;
                cpu->gpr[15] = 0x10000;
                ASSERT_EQ(cpuRunMmu(cpu, budget), budget);
            }
            EXPECT_EQ(cpu->gpr[3], c.r3);
        }
    }
}

// An ARM-state PC with bit 1 set (a BX to an address ending in 2 keeps that bit) is misaligned
// whatever line its address falls in: with the Thumb line there current, nothing of it runs and
// the fetch takes the prefetch abort with status 3 at that address, whether the BX ends the call
// or the PC reaches the loop within the same one.
TEST_F(RunLoopTest, AMisalignedArmPcNeverRunsAThumbLine) {
    constexpr uint32_t kThumbLine = 0x10000, kArmCode = 0x10100;
    for (uint8_t model : {kMemModelMmu, kMemModelMpu}) {
        for (uint32_t budget : {1u, 7u, 1000u}) {
            SCOPED_TRACE(testing::Message() << (model == kMemModelMmu ? "MMU" : "protection unit") << ", budget "
                                            << budget);
            Create(model);
            if (model == kMemModelMmu) {
                MapSections();
            } else {
                auto* mpu = static_cast<ArmMpuState*>(cpu->memProt);
                mpuSetRegion(mpu, 0, 31 << 1 | 1);
                mpuSetCacheable(mpu, 1);
                mpuSetAccess(mpu, 3);
                mpu->enabled = 1;
            }
            auto run = [&](uint32_t n) { return model == kMemModelMmu ? cpuRunMmu(cpu, n) : cpuRunMpu(cpu, n); };
            for (uint32_t va = kThumbLine; va < kThumbLine + 32; va += 4) bus.Put32(va, 0x1C401C40);  // ADDS R0, #1
            bus.Put32(kArmCode, 0xE12FFF11);  // BX R1
            // The Thumb line run whole, and current.
            cpu->flagT = 1;
            cpu->gpr[15] = kThumbLine;
            ASSERT_EQ(run(16), 16u);
            ASSERT_EQ(cpu->gpr[0], 16u);
            ASSERT_EQ(Line(kThumbLine).address, kThumbLine | kDecodedThumbTag);
            ASSERT_EQ(Line(kThumbLine).generation, cpu->icache->generation);

            cpu->flagT = 0;
            cpu->gpr[0] = 0;
            cpu->gpr[1] = kThumbLine + 2;
            cpu->gpr[15] = kArmCode;
            uint32_t counted = 0;
            for (int calls = 0; calls < 3 && cpu->curMode != kModeAbt; ++calls) counted += run(budget);
            EXPECT_EQ(counted, 2u) << "the BX and the faulting fetch";
            EXPECT_EQ(cpu->gpr[0], 0u) << "an instruction of the Thumb line ran";
            EXPECT_EQ(cpu->curMode, kModeAbt);
            EXPECT_EQ(cpu->flagT, 0);
            EXPECT_EQ(cpu->gpr[15], uint32_t(kVectorPrefetchAbort));
            EXPECT_EQ(cpu->gpr[14], kThumbLine + 2 + 4);
            if (model == kMemModelMmu) {
                EXPECT_EQ(cpu->cp15->far, kThumbLine + 2);
                EXPECT_EQ(cpu->cp15->fsr, 3u);
            }
        }
    }
}

// A CP15 write in a line's last slot that changes the translation, with the next line current
// (so that the loop could run on into it without a lookup): the loads that follow use the
// translation the write gives them. A switch of the MMU ends the slice; the instruction after it
// still runs under the old translation, the second under the new. A table base written while
// translating takes effect at once. The data's page is served in place from the first load on.
TEST_F(RunLoopTest, ATranslationChangeInALinesLastSlotReachesTheNextLine) {
    constexpr uint32_t kTable1 = 0x4000, kTable2 = 0x8000, kCoarse = 0xD000;
    constexpr uint32_t kData = 0x100800;  // VA
    // What the data reads as untranslated (PA kData), through table 1 (section 1 at PA 0) and
    // through table 2 (a small page at PA 0xC000).
    constexpr uint32_t kOff = 0x0FF0FF, kViaTable1 = 0x7AB1E1, kViaTable2 = 0x7AB1E2;
    constexpr uint32_t kLdrR4 = 0xE5994000, kLdrR5 = 0xE5995000, kLdrR6 = 0xE5996000, kLdrR7 = 0xE5997000;
    static const uint32_t kNoWatch[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    static const struct {
        const char* name;
        bool mmuOn;        // at the start
        uint32_t word;     // in the first line's last slot, with R8 as its value
        uint32_t r8;
        uint32_t counts[3];  // of three calls of 1000
        uint32_t r7, r4, r5, r6;
    } kCases[] = {
        {"MMU switched off", true, Mcr(8, 1, 0, 0), 0x4072, {8, 1, 1000}, kViaTable1, kViaTable1, kOff, kOff},
        {"MMU switched on", false, Mcr(8, 1, 0, 0), 0x4073, {8, 1, 1000}, kOff, kOff, kViaTable1, kViaTable1},
        {"table base written", true, Mcr(8, 2, 0, 0), kTable2, {1000, 1000, 1000}, kViaTable1, kViaTable2,
         kViaTable2, kViaTable2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Create(kMemModelMmu);
        std::fill(bus.memory.begin(), bus.memory.end(), 0);
        bus.OpenInPlace(uint32_t(bus.memory.size()), kNoWatch, &kNoWatch[0]);
        bus.Put32(kTable1, 0xC0E);           // section 0: the code, cacheable
        bus.Put32(kTable1 + 4, 0xC02);       // section 1 at PA 0
        bus.Put32(kTable2, 0xC0E);
        bus.Put32(kTable2 + 4, kCoarse | 1);  // section 1 through a coarse table
        bus.Put32(kCoarse, 0xC000 | 0xFF2);   // its first small page at PA 0xC000
        bus.Put32(kData, kOff);
        bus.Put32(kData & 0xFFFFF, kViaTable1);
        bus.Put32(0xC000 | (kData & 0xFFF), kViaTable2);
        const uint32_t program[] = {kLdrR7,   kMovR0R0, kMovR0R0, kMovR0R0, kMovR0R0, kMovR0R0, kMovR0R0, c.word,
                                    kLdrR4,   kLdrR5,   kLdrR6,   0xEAFFFFFE};  // ... B .
        for (uint32_t i = 0; i < std::size(program); ++i) bus.Put32(0x10000 + 4 * i, program[i]);
        auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
        cpu->cp15->ttb = mmu->tableBase = kTable1;
        cpu->cp15->control = 0x4073;
        mmu->domainAccess = 3;
        mmuNewTlbGeneration(mmu);
        // Both lines filled and current, whatever the translation is when they run.
        uint32_t word;
        for (uint32_t va = 0x10000; va < 0x10040; va += 4) ASSERT_TRUE(Fetch(va, &word));
        if (!c.mmuOn) {
            cpu->cp15->control = 0x4072;
            mmu->tableBase = kMmuOff;
            mmuNewTlbGeneration(mmu);
        }
        cpu->gpr[8] = c.r8;
        cpu->gpr[9] = kData;
        cpu->gpr[15] = 0x10000;
        for (uint32_t call = 0; call < 3; ++call) EXPECT_EQ(cpuRunMmu(cpu, 1000), c.counts[call]) << "call " << call;
        EXPECT_EQ(cpu->gpr[15], 0x1002Cu);
        EXPECT_EQ(cpu->gpr[7], c.r7);
        EXPECT_EQ(cpu->gpr[4], c.r4) << "the instruction after the write";
        EXPECT_EQ(cpu->gpr[5], c.r5);
        EXPECT_EQ(cpu->gpr[6], c.r6);
    }
}

// A slice that runs in cached lines counts every instruction once and ends on its budget,
// wherever the budget and the lines' ends fall.
TEST_F(RunLoopTest, CachedLinesRunExactlyTheBudget) {
    MapSections();
    for (uint32_t va = 0x10000; va < 0x10080; va += 4) bus.Put32(va, kAddR0One);
    // The last line of the cache's index space (VA 0x3FFFE0, PA 0x1FFFE0) runs on into the first
    // (VA 0x400000, PA 0x100000).
    bus.Put32(0x4000 + (0x300000 >> 20) * 4, 0x00100000 | 0xC0E);
    mmuNewTlbGeneration(static_cast<ArmMmuState*>(cpu->memProt));
    for (uint32_t pa = 0x1FFFE0; pa < 0x200000; pa += 4) bus.Put32(pa, kAddR0One);
    for (uint32_t pa = 0x100000; pa < 0x100040; pa += 4) bus.Put32(pa, kAddR0One);
    static const struct {
        uint32_t start, budget;
    } kCases[] = {
        {0x10000, 1}, {0x10004, 7}, {0x1001C, 1}, {0x10018, 3}, {0x10010, 20}, {0x10000, 32}, {0x3FFFF0, 20},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << " budget " << std::dec << c.budget);
        for (int round = 0; round < 2; ++round) {  // the lines filled, then found current
            cpu->gpr[0] = 0;
            cpu->gpr[15] = c.start;
            EXPECT_EQ(cpuRunMmu(cpu, c.budget), c.budget);
            EXPECT_EQ(cpu->gpr[0], c.budget);
            EXPECT_EQ(cpu->gpr[15], c.start + 4 * c.budget);
        }
    }
}

TEST_F(RunLoopTest, NothingIsCachedWithoutTranslation) {
    bus.Put32(0x10000, kMovR0R0);
    uint32_t word;
    ASSERT_TRUE(Fetch(0x10000, &word));
    EXPECT_NE(Line(0x10000).generation, cpu->icache->generation) << "MMU off";

    Create(kMemModelMpu);
    uint8_t status;
    ArmInstrHandler handler;
    ASSERT_TRUE(cpuPrvFetchArmMpu(cpu->icache, 0x10000, &status, &word, &handler));
    EXPECT_EQ(word, kMovR0R0);
    EXPECT_NE(Line(0x10000).generation, cpu->icache->generation) << "protection unit disabled";
}

// RAM from 0, a ROM whose fetches see a patched copy, and a device: what each fetch path reads.
class CodeBus final : public ArmBus {
public:
    static constexpr uint32_t kRom = 0x100000, kDevice = 0x200000, kSize = 0x10000;
    CodeBus() : ram(kSize), romData(kSize, 0x11), romShadow(kSize, 0x22) {
        directRead = ram.data();
        directReadSize = kSize;
        directRom = romData.data();
        directRomBase = kRom;
        directRomSize = kSize;
    }
    bool Access(uint32_t address, uint32_t size, bool write, void* buffer) override {
        if (write || uint64_t(address) + size > kSize) return false;
        std::memcpy(buffer, &ram[address], size);
        return true;
    }
    bool Fetch(uint32_t address, uint32_t size, void* buffer) override {
        ++fetches;
        if (address >= kDevice) {
            std::memset(buffer, 0x33, size);
            return address - kDevice < kSize;
        }
        if (address >= kRom) {
            if (address - kRom >= kSize) return false;
            std::memcpy(buffer, &romShadow[address - kRom], size);
            return true;
        }
        return Access(address, size, false, buffer);
    }
    void Put32(uint32_t address, uint32_t value) { std::memcpy(&ram[address], &value, 4); }

    std::vector<uint8_t> ram, romData, romShadow;
    unsigned fetches = 0;
};

ArmDecodedLine& Line(ArmCpu* cpu, uint32_t va) { return cpu->icache->lines[icacheLineIndex(va)]; }

// The main RAM and the ROM's fetch copy are read in place, uncached or into a line; other
// memory goes through the bus's fetch, and a device marks the data pages for revalidation.
TEST(RunLoopFetchTest, CodeIsReadInPlaceWhereTheBusFetchWouldReadTheSame) {
    struct Case {
        const char* name;
        uint32_t address;
        bool fetchCopy;   // the bus offers the ROM's fetch copy for reads in place
        bool mmuOn;       // a cacheable section over everything: the fetch fills a line
        uint32_t word;
        unsigned fetches;
        bool stale;
    };
    const Case cases[] = {
        {"RAM, uncached", 0x1000, true, false, 0x44444444, 0, false},
        {"ROM, uncached", CodeBus::kRom + 0x100, true, false, 0x22222222, 0, false},
        {"ROM without a fetch copy", CodeBus::kRom + 0x100, false, false, 0x22222222, 1, false},
        {"device, uncached", CodeBus::kDevice + 0x100, true, false, 0x33333333, 1, true},
        {"RAM, into a line", 0x1000, true, true, 0x44444444, 0, false},
        {"ROM, into a line", CodeBus::kRom + 0x100, true, true, 0x22222222, 0, false},
        {"device, into a line", CodeBus::kDevice + 0x100, true, true, 0x33333333, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeBus bus;
        std::memset(&bus.ram[0x1000], 0x44, 0x100);
        bus.directFetchRom = c.fetchCopy ? bus.romShadow.data() : nullptr;
        ArmCpu* cpu = CreateTestCpu(&bus, kMemModelMmu);
        if (c.mmuOn) {
            // Identity sections over the first 4 MiB, cacheable; the walk reads the table in RAM.
            for (uint32_t mb = 0; mb < 4; ++mb) bus.Put32(0x4000 + 4 * mb, mb << 20 | 0xC0E);
            auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
            mmu->tableBase = 0x4000;
            mmu->domainAccess = 3;
            mmuNewTlbGeneration(mmu);
        }
        uint32_t word = 0;
        uint8_t status = 0;
        ArmInstrHandler handler = nullptr;
        // Another line of the same section first, so that the fetch below needs no walk.
        ASSERT_TRUE(cpuPrvFetchArmMmu(cpu->icache, c.address + 0x40, &status, &word, &handler));
        cpu->icache->dataPagesStale = 0;
        bus.fetches = 0;
        handler = nullptr;
        ASSERT_TRUE(cpuPrvFetchArmMmu(cpu->icache, c.address, &status, &word, &handler));
        EXPECT_EQ(word, c.word);
        EXPECT_NE(handler, nullptr);
        EXPECT_EQ(bus.fetches, c.fetches);
        EXPECT_EQ(cpu->icache->dataPagesStale != 0, c.stale);
        EXPECT_EQ(Line(cpu, c.address).generation == cpu->icache->generation, c.mmuOn) << "filled a line";
        cpuDestroy(cpu);
    }
}

TEST_F(RunLoopTest, FetchFailures) {
    uint32_t word;
    uint8_t status;
    ArmInstrHandler handler;
    EXPECT_FALSE(cpuPrvFetchThumbMmu(cpu->icache, 0x1001, &status, &word, &handler));
    EXPECT_EQ(status, 3);
    EXPECT_FALSE(Fetch(0x1002, &word, &status));
    EXPECT_EQ(status, 3);
    EXPECT_FALSE(Fetch(0x200000, &word, &status));
    EXPECT_EQ(status, 13);
    MapSections();
    EXPECT_FALSE(Fetch(0x100000, &word, &status));  // no section
    EXPECT_EQ(status, 5);
}

TEST_F(RunLoopTest, BudgetsAndStops) {
    // Zeroed memory runs as ANDEQ R0, R0, R0.
    cpu->gpr[15] = 0x1000;
    EXPECT_EQ(cpuRunMmu(cpu, 5), 5u);
    EXPECT_EQ(cpu->gpr[15], 0x1014u);

    // N = 0: the interrupt is still entered and the event flags cleared.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0x13));
    cpuIrq(cpu, false, true);
    cpu->stopFlags |= kStopRedispatch | kStopSlice | kStopM68kTrap | kStopMarkerReturn;
    EXPECT_EQ(cpuRunMmu(cpu, 0), 0u);
    EXPECT_EQ(cpu->curMode, kModeIrq);
    EXPECT_EQ(cpu->gpr[15], 0x18u);
    EXPECT_EQ(cpu->gpr[14], 0x1018u);
    EXPECT_EQ(cpu->stopFlags, 0u) << "the events are cleared, and the entry's I masks the raised line";

    // A raised IRQ that I masks costs nothing: whole slices run until the guest clears I, and
    // the slice of that instruction ends with it.
    EXPECT_EQ(cpuRunMmu(cpu, 10), 10u);
    EXPECT_EQ(cpu->curMode, kModeIrq);
    EXPECT_EQ(cpu->gpr[15], 0x40u);
    bus.Put32(0x40, 0xE321F012);  // MSR CPSR_c, #0x12: I clear
    EXPECT_EQ(cpuRunMmu(cpu, 10), 1u);
    EXPECT_EQ(cpu->stopFlags, kStopInterrupt);
    EXPECT_EQ(cpuRunMmu(cpu, 10), 10u);  // taken at once, then masked again by the entry
    EXPECT_EQ(cpu->gpr[14], 0x48u);
    EXPECT_EQ(cpu->stopFlags, 0u);
    bus.Put32(0x40, 0);

    // FIQ and IRQ pending and enabled: FIQ first.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0x13));
    cpuIrq(cpu, true, true);
    cpu->gpr[15] = 0x1000;
    EXPECT_EQ(cpuRunMmu(cpu, 1), 1u);
    EXPECT_EQ(cpu->curMode, kModeFiq);
    EXPECT_EQ(cpu->gpr[15], 0x20u);
    cpuIrq(cpu, true, false);
    cpuIrq(cpu, false, false);

    // A fetch that faults first counts one and enters the prefetch abort.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
    cpu->gpr[15] = 0x200000;
    EXPECT_EQ(cpuRunMmu(cpu, 10), 1u);
    EXPECT_EQ(cpu->curMode, kModeAbt);
    EXPECT_EQ(cpu->gpr[15], 0x0Cu);
    EXPECT_EQ(cpu->gpr[14], 0x200004u);
    EXPECT_EQ(cpu->cp15->far, 0x200000u);
    EXPECT_EQ(cpu->cp15->fsr, 13u);

    // A change of state ends the slice; the next call runs the other engine.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
    bus.Put32(0x1000, 0xE12FFF11);  // BX R1
    bus.Put32(0x2000, 0x1C401C40);  // Thumb ADDS R0, R0, #1, twice
    cpu->gpr[1] = 0x2001;
    cpu->gpr[0] = 0;
    cpu->gpr[15] = 0x1000;
    EXPECT_EQ(cpuRunMmu(cpu, 10), 1u);
    EXPECT_EQ(cpu->flagT, 1);
    EXPECT_EQ(cpuRunMmu(cpu, 2), 2u);
    EXPECT_EQ(cpu->gpr[0], 2u);
}

TEST_F(RunLoopTest, TheBareLoopStopsAtTheMarkerReturn) {
    bus.Put32(0x1000, kMovR0R0);
    bus.Put32(0x1004, 0xE12FFF1E);  // BX LR
    cpu->gpr[14] = 0xFFFFFFFC;
    cpu->gpr[15] = 0x1000;
    EXPECT_EQ(cpuExecArmMmu(cpu, 100), 2u);
    EXPECT_EQ(cpu->gpr[15], 0xFFFFFFFCu);
    EXPECT_EQ(cpu->stopFlags, kStopMarkerReturn);
}

}  // namespace
