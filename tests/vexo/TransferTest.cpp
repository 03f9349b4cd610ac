// Loads, stores, swaps and block transfers where qemu-user cannot serve as the oracle: aborts and
// the state they leave, privileged modes (user bank, exception return), PC forms whose value
// qemu reads differently, and the system-call reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ArmRig.h"
#include "FlatBus.h"
#include "vexo/Cp15.h"
#include "vexo/Mmu.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr uint32_t kRomBase = 0x400000;

class TransferTest : public testing::Test {
protected:
    void SetUp() override {
        cpu = CreateTestCpu(&bus, kMemModelMmu);
        cpu->excVectorBase = 0xFFFF0000;
        cpu->cp15->far = 0x11;
        cpu->cp15->fsr = 0x22;
    }
    void TearDown() override { cpuDestroy(cpu); }

    void Run(uint32_t word, uint32_t address = 0x1000, bool thumb = false) { RunWord(cpu, word, address, thumb); }

    // Sections of 1 MiB, identity-mapped in domain 0 (client): 0 read-write, 1 written only
    // from privileged modes, 2 unmapped, 3 read-write.
    void MapSections() {
        auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
        bus.Put32(0x4000, 0x00000C02);
        bus.Put32(0x4004, 0x00100402);
        bus.Put32(0x4008, 0);
        bus.Put32(0x400C, 0x00300C02);
        mmu->tableBase = 0x4000;
        mmu->domainAccess = 1;
        mmuNewTlbGeneration(mmu);
    }

    void ExpectAbort(const std::string& err, const std::string& line, uint32_t far, uint32_t fsr) {
        EXPECT_EQ(err, line);
        EXPECT_EQ(cpu->curMode, kModeAbt);
        EXPECT_EQ(cpu->gpr[14], 0x1008u);
        EXPECT_EQ(cpu->gpr[15], 0xFFFF0010u);
        EXPECT_EQ(cpu->cp15->far, far);
        EXPECT_EQ(cpu->cp15->fsr, fsr);
    }

    FlatBus bus{kRomBase + 0x100000, kRomBase};  // ROM from kRomBase on
    ArmCpu* cpu = nullptr;
};

// The same tests with the bus's memory open for in-place access and no display watch, so that
// block transfers take their in-place path; then the bus sees no access at all.
class TransferInPlaceTest : public TransferTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        if (!GetParam()) return;
        bus.OpenInPlace(kRomBase, kNoWatch, &kNoWatch[0]);
    }
    void TearDown() override {
        if (GetParam()) {
            EXPECT_EQ(bus.accesses, 0u);
        }
        TransferTest::TearDown();
    }
    static constexpr uint32_t kNoWatch[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
};
INSTANTIATE_TEST_SUITE_P(Bus, TransferInPlaceTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "InPlace" : "ThroughTheBus"; });

TEST_F(TransferTest, MisalignedAndRomWritesAbortWithNothingCommitted) {
    struct Case {
        const char* name;
        uint32_t word;
        uint32_t address;  // in R1, R0 for the block transfers, SP for STMDB
        const char* line;
        uint32_t far;
        uint8_t status;
        unsigned reads, writes;
    } cases[] = {
        {"LDR R0, [R1]", 0xE5910000, 0x2002, "R of 4 bytes to 0x00002002 failed!\n", 0x2002, 1, 0, 0},
        {"STR R0, [R1], #4", 0xE4810004, 0x2002, "W of 4 bytes to 0x00002002 failed!\n", 0x2002, 1, 0, 0},
        {"LDRH R0, [R1]", 0xE1D100B0, 0x2001, "R of 2 bytes to 0x00002001 failed!\n", 0x2001, 1, 0, 0},
        {"STRH R0, [R1]", 0xE1C100B0, 0x2003, "W of 2 bytes to 0x00002003 failed!\n", 0x2003, 1, 0, 0},
        {"LDRD R0, [R1]", 0xE1C100D0, 0x2004, "R of 8 bytes to 0x00002004 failed!\n", 0x2004, 1, 0, 0},
        {"STRD R0, [R1]", 0xE1C100F0, 0x2004, "W of 8 bytes to 0x00002004 failed!\n", 0x2004, 1, 0, 0},
        {"SWP R0, R2, [R1]", 0xE1010092, 0x2002, "R of 4 bytes to 0x00002002 failed!\n", 0x2002, 1, 0, 0},
        {"LDMIB R0, {R1}", 0xE9900002, 0x2002, "R of 4 bytes to 0x00002006 failed!\n", 0x2006, 1, 0, 0},
        {"STMDB SP!, {R0-R3, LR}", 0xE92D400F, 0x2002, "W of 4 bytes to 0x00001ffe failed!\n", 0x1FFE, 1, 0, 0},
        {"STR R0, [R1] to ROM", 0xE5810000, kRomBase, "W of 4 bytes to 0x00400000 failed!\n", kRomBase, 10, 0, 1},
        {"STRB R0, [R1] to ROM", 0xE5C10000, kRomBase + 1, "W of 1 bytes to 0x00400001 failed!\n", kRomBase + 1, 10, 0, 1},
        {"STRH R0, [R1] to ROM", 0xE1C100B0, kRomBase, "W of 2 bytes to 0x00400000 failed!\n", kRomBase, 10, 0, 1},
        {"STRD R0, [R1] to ROM", 0xE1C100F0, kRomBase, "W of 8 bytes to 0x00400000 failed!\n", kRomBase, 10, 0, 1},
        {"SWP R0, R2, [R1] to ROM", 0xE1010092, kRomBase, "W of 4 bytes to 0x00400000 failed!\n", kRomBase, 10, 1, 1},
        {"STMIA R0!, {R1-R3} to ROM", 0xE8A0000E, kRomBase, "W of 4 bytes to 0x00400000 failed!\n", kRomBase, 10, 0, 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
        for (uint32_t i = 0; i < 13; ++i) cpu->gpr[i] = 0xA0000000 + i;
        cpu->gpr[1] = cpu->gpr[0] = c.address;
        cpu->gpr[13] = c.address;
        uint32_t before[13];
        std::memcpy(before, cpu->gpr, sizeof before);
        std::vector<uint8_t> memory = bus.memory;
        bus.reads = bus.writes = 0;
        CaptureStderr();
        Run(c.word);
        SCOPED_TRACE(c.name);
        ExpectAbort(GetCapturedStderr(), c.line, c.far, c.status);
        EXPECT_EQ(bus.reads, c.reads);
        EXPECT_EQ(bus.writes, c.writes);
        EXPECT_EQ(std::memcmp(before, cpu->gpr, sizeof before), 0) << "a register changed";
        EXPECT_EQ(cpu->modeBanks[kBankSvc].r13, c.address) << "SP was written back";
        EXPECT_TRUE(memory == bus.memory) << "memory changed";
    }
}

TEST_F(TransferTest, UnalignedBytesAndEmptyListsDoNotFault) {
    bus.Put32(0x2000, 0x87654321);
    cpu->gpr[1] = 0x2003;
    Run(0xE5D10000);  // LDRB R0, [R1]
    EXPECT_EQ(cpu->gpr[0], 0x87u);
    Run(0xE1D100D0);  // LDRSB R0, [R1]
    EXPECT_EQ(cpu->gpr[0], 0xFFFFFF87u);
    cpu->gpr[1] = 0x2002;
    Run(0xE1D100F0);  // LDRSH R0, [R1]
    EXPECT_EQ(cpu->gpr[0], 0xFFFF8765u);
    Run(0xE1D100B0);  // LDRH R0, [R1]
    EXPECT_EQ(cpu->gpr[0], 0x8765u);
    cpu->gpr[2] = 0x1FF;
    cpu->gpr[1] = 0x2001;
    Run(0xE1410092);  // SWPB R0, R2, [R1]
    EXPECT_EQ(cpu->gpr[0], 0x43u);
    EXPECT_EQ(bus.Get32(0x2000), 0x8765FF21u);

    cpu->gpr[0] = 0x20002;
    bus.reads = bus.writes = 0;
    Run(0xE8A00000);  // STMIA R0!, {}
    Run(0xE8B00000);  // LDMIA R0!, {}
    EXPECT_EQ(cpu->gpr[0], 0x20002u);
    EXPECT_EQ(bus.reads + bus.writes, 0u);
    EXPECT_EQ(cpu->curMode, kModeSvc);
}

// The accesses of a block transfer are translated one by one: a list that crosses into an
// unmapped section faults at the first word beyond the boundary.
TEST_F(TransferTest, BlockTransfersFaultInTheMiddle) {
    MapSections();
    for (uint32_t i = 0; i < 15; ++i) cpu->gpr[i] = 0xA0000000 + i;

    // Falling: the higher words are written, the word below the boundary faults.
    cpu->gpr[13] = 0x300008;
    CaptureStderr();
    Run(0xE92D400F);  // STMDB SP!, {R0-R3, LR}
    ExpectAbort(GetCapturedStderr(), "W of 4 bytes to 0x002ffffc failed!\n", 0x2FFFFC, 5);
    EXPECT_EQ(bus.Get32(0x300004), 0xA000000Eu);
    EXPECT_EQ(bus.Get32(0x300000), 0xA0000003u);
    EXPECT_EQ(bus.Get32(0x2FFFFC), 0u);
    EXPECT_EQ(bus.Get32(0x2FFFF8), 0u);
    EXPECT_EQ(cpu->modeBanks[kBankSvc].r13, 0x300008u);

    // Rising: the words below the boundary are written.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
    cpu->gpr[0] = 0x1FFFF8;
    CaptureStderr();
    Run(0xE8A0000E);  // STMIA R0!, {R1-R3}
    ExpectAbort(GetCapturedStderr(), "W of 4 bytes to 0x00200000 failed!\n", 0x200000, 5);
    EXPECT_EQ(bus.Get32(0x1FFFF8), 0xA0000001u);
    EXPECT_EQ(bus.Get32(0x1FFFFC), 0xA0000002u);
    EXPECT_EQ(cpu->gpr[0], 0x1FFFF8u);

    // A load faulting on its third word keeps the first two, restores the base and loads
    // nothing after.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
    bus.Put32(0x1FFFF8, 0x1111);
    bus.Put32(0x1FFFFC, 0x2222);
    cpu->gpr[5] = 0x1FFFF8;
    cpu->gpr[9] = 0x9999;
    CaptureStderr();
    Run(0xE8B58226);  // LDMIA R5!, {R1, R2, R5, R9, PC}
    ExpectAbort(GetCapturedStderr(), "R of 4 bytes to 0x00200000 failed!\n", 0x200000, 5);
    EXPECT_EQ(cpu->gpr[1], 0x1111u);
    EXPECT_EQ(cpu->gpr[2], 0x2222u);
    EXPECT_EQ(cpu->gpr[5], 0x1FFFF8u);
    EXPECT_EQ(cpu->gpr[9], 0x9999u);

    // A falling load takes PC first, with interworking, before the second word faults.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
    cpu->stopFlags = 0;
    bus.Put32(0x300000, 0x2001);
    cpu->gpr[1] = cpu->gpr[2] = 0;
    cpu->gpr[5] = 0x300004;
    CaptureStderr();
    Run(0xE9358226);  // LDMDB R5!, {R1, R2, R5, R9, PC}
    ExpectAbort(GetCapturedStderr(), "R of 4 bytes to 0x002ffffc failed!\n", 0x2FFFFC, 5);
    EXPECT_EQ(cpu->spsr & 0x20, 0x20u) << "T from the loaded PC is in the abort's saved CPSR";
    EXPECT_EQ(cpu->stopFlags & kStopRedispatch, kStopRedispatch);
    EXPECT_EQ(cpu->gpr[9], 0x9999u);
    EXPECT_EQ(cpu->gpr[5], 0x300004u);
    EXPECT_EQ(cpu->gpr[1] | cpu->gpr[2], 0u);
}

// A block store into the main RAM goes in place only when all its words lie below or above the
// display watch, else word by word with the watched words through the bus; the same words land
// either way, and a store the MMU refuses writes nothing.
TEST_F(TransferTest, BlockStoresGoInPlaceOnlyOutsideTheWatch) {
    static const uint32_t kLower[4] = {0x2200 - 1, 0x2200 - 2, 0x2200 - 4, 0x2200 - 8};
    static const uint32_t kEnd = 0x2300;
    bus.OpenInPlace(kRomBase, kLower, &kEnd);
    MapSections();
    for (uint32_t i = 1; i < 5; ++i) cpu->gpr[i] = 0xB0000000 + i;
    struct Case { uint32_t word, base, lowest; unsigned busWrites; } cases[] = {
        {0xE880001E, 0x21E0, 0x21E0, 0},  // STMIA R0, {R1-R4}: below the watch
        {0xE880001E, 0x21F0, 0x21F0, 1},  // its last word is watched
        {0xE900001E, 0x2308, 0x22F8, 2},  // STMDB R0, {R1-R4}: its first two words are watched
        {0xE900001E, 0x2310, 0x2300, 0},  // above the watch
        {0xE880001E, 0x23F8, 0x23F8, 0},  // across a 1 KiB unit: word by word, each in place
    };
    for (const Case& c : cases) {
        std::fill(bus.memory.begin() + 0x2000, bus.memory.begin() + 0x2800, 0);
        bus.writes = 0;
        cpu->gpr[0] = c.base;
        Run(c.word);
        EXPECT_EQ(bus.writes, c.busWrites) << std::hex << c.base;
        for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(bus.Get32(c.lowest + 4 * j), 0xB0000001 + j) << std::hex << c.base;
        EXPECT_EQ(bus.Get32(c.lowest - 4), 0u);
        EXPECT_EQ(bus.Get32(c.lowest + 16), 0u);
        EXPECT_EQ(cpu->curMode, kModeSvc);
    }

    // User mode into the section written only from privileged modes.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0x10));
    cpu->gpr[0] = 0x100000;
    CaptureStderr();
    Run(0xE880001E);
    ExpectAbort(GetCapturedStderr(), "W of 4 bytes to 0x00100000 failed!\n", 0x100000, 0x0D);
    EXPECT_EQ(bus.Get32(0x100000), 0u);
}

// A block whose words lie on both sides of a page end, where the next virtual page maps to a
// frame that does not follow the first page's: each word is read from or written to its own
// page's frame, whether the main RAM serves the pages in place through data pages already made
// for them, through TLB entries alone, or not at all. A doubleword never spans two pages: the
// last one of a page and the first of the next come from their own frames, and one at the last
// word of a page is misaligned.
TEST_F(TransferTest, BlocksAcrossAPageEndReachEachPagesFrame) {
    constexpr uint32_t kTable = 0x4000, kCoarse = 0x8000;
    constexpr uint32_t kPage0 = 0x200000, kPage1 = 0x201000;     // VAs
    constexpr uint32_t kFrame0 = 0x250000, kFrame1 = 0x230000;   // their PAs
    constexpr uint32_t kLoaded[4] = {0xA0A0A001, 0xA0A0A002, 0xB0B0B001, 0xB0B0B002};
    constexpr uint32_t kStored[4] = {0x5700001, 0x5700002, 0x5700003, 0x5700004};
    constexpr uint32_t kBeyond = 0xDDDDDDDD;  // the words after the first frame's end
    static const uint32_t kNoWatch[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    enum class Served { kDataPages, kTlbOnly, kBus };
    static const struct {
        const char* name;
        uint32_t word;
        uint32_t base;   // R0
        uint32_t first;  // index in kLoaded / kStored of the first word moved
        uint32_t count;
        uint32_t reg;    // the register of the first word
        bool store;
    } kCases[] = {
        {"LDMIA R0, {R1-R4}", 0xE890001E, kPage1 - 8, 0, 4, 1, false},
        {"LDMDB R0, {R1-R4}", 0xE910001E, kPage1 + 8, 0, 4, 1, false},
        {"LDMIB R0, {R1-R3}", 0xE990000E, kPage1 - 8, 1, 3, 1, false},
        {"STMIA R0, {R1-R4}", 0xE880001E, kPage1 - 8, 0, 4, 1, true},
        {"STMDB R0, {R1-R4}", 0xE900001E, kPage1 + 8, 0, 4, 1, true},
        {"STMDA R0, {R1-R3}", 0xE800000E, kPage1 + 4, 1, 3, 1, true},
        // One word past the end, where a one-page test that counted the block a word short would
        // take it for a block of the first page and move its last word beyond the first frame.
        // The last word is the next page's first:
        {"LDMIA R0, {R1-R3} ending a word in", 0xE890000E, kPage1 - 8, 0, 3, 1, false},
        {"LDMDB R0, {R1-R3} ending a word in", 0xE910000E, kPage1 + 4, 0, 3, 1, false},
        {"STMIB R0, {R1-R3} ending a word in", 0xE980000E, kPage1 - 12, 0, 3, 1, true},
        {"STMDA R0, {R1-R3} ending a word in", 0xE800000E, kPage1, 0, 3, 1, true},
        // The first word is the first page's last:
        {"LDMIB R0, {R1, R2} from the last word", 0xE9900006, kPage1 - 8, 1, 2, 1, false},
        {"LDMDA R0, {R1, R2} from the last word", 0xE8100006, kPage1, 1, 2, 1, false},
        {"STMIA R0, {R1, R2} from the last word", 0xE8800006, kPage1 - 4, 1, 2, 1, true},
        {"STMDB R0, {R1, R2} from the last word", 0xE9000006, kPage1 + 4, 1, 2, 1, true},
        {"LDRD R2, [R0] below the end", 0xE1C020D0, kPage1 - 8, 0, 2, 2, false},
        {"LDRD R2, [R0] above it", 0xE1C020D0, kPage1, 2, 2, 2, false},
        {"STRD R2, [R0] below the end", 0xE1C020F0, kPage1 - 8, 0, 2, 2, true},
        {"STRD R2, [R0] above it", 0xE1C020F0, kPage1, 2, 2, 2, true},
    };
    for (Served served : {Served::kDataPages, Served::kTlbOnly, Served::kBus}) {
        SCOPED_TRACE(served == Served::kDataPages ? "data pages" : served == Served::kTlbOnly ? "TLB only" : "bus");
        if (served == Served::kBus) {
            bus.directRead = bus.directWrite = nullptr;
            bus.directReadSize = 0;
        } else {
            bus.OpenInPlace(kRomBase, kNoWatch, &kNoWatch[0]);
        }
        bus.Put32(kTable, 0xC02);                      // section 0 identity, AP 3
        bus.Put32(kTable + 8, kCoarse | 1);            // section 2 through a coarse table
        bus.Put32(kCoarse, kFrame0 | 0xFF2);           // its small pages, AP 3
        bus.Put32(kCoarse + 4, kFrame1 | 0xFF2);
        auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
        mmu->tableBase = kTable;
        mmu->domainAccess = 1;
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.name);
            mmuNewTlbGeneration(mmu);
            cpuDataPagesFlush(cpu);
            ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
            bus.Put32(kFrame0 + 0xFF8, kLoaded[0]);
            bus.Put32(kFrame0 + 0xFFC, kLoaded[1]);
            bus.Put32(kFrame1, kLoaded[2]);
            bus.Put32(kFrame1 + 4, kLoaded[3]);
            bus.Put32(kFrame0 + 0x1000, kBeyond);
            bus.Put32(kFrame0 + 0x1004, kBeyond);
            if (served != Served::kBus) {
                // Both pages in the TLB (a walk would empty the data pages made before it).
                ASSERT_FALSE(mmuFaulted(mmuMapAddress(mmu, kPage0, true, true)));
                ASSERT_FALSE(mmuFaulted(mmuMapAddress(mmu, kPage1, true, true)));
            }
            if (served == Served::kDataPages) {
                // LDR R5, [R6] and STR R5, [R6] in each page make its entries.
                for (uint32_t page : {kPage0, kPage1}) {
                    cpu->gpr[6] = page + 0x100;
                    Run(0xE5965000);
                    Run(0xE5865000);
                }
                for (uint32_t page : {kPage0, kPage1}) {
                    ASSERT_EQ(cpu->dataPages.read[(page >> 12) % kDataPageEntries].page, page);
                    ASSERT_EQ(cpu->dataPages.write[(page >> 12) % kDataPageEntries].page, page);
                }
            }
            for (uint32_t i = 1; i < 5; ++i) cpu->gpr[i] = 0;
            if (c.store) {
                for (uint32_t i = 0; i < c.count; ++i) cpu->gpr[c.reg + i] = kStored[c.first + i];
            }
            cpu->gpr[0] = c.base;
            Run(c.word);
            EXPECT_EQ(cpu->curMode, kModeSvc);
            const uint32_t where[4] = {kFrame0 + 0xFF8, kFrame0 + 0xFFC, kFrame1, kFrame1 + 4};
            for (uint32_t i = 0; i < 4; ++i) {
                const bool moved = i >= c.first && i < c.first + c.count;
                if (c.store) {
                    EXPECT_EQ(bus.Get32(where[i]), moved ? kStored[i] : kLoaded[i]) << "word " << i;
                } else if (moved) {
                    EXPECT_EQ(cpu->gpr[c.reg + i - c.first], kLoaded[i]) << "word " << i;
                }
            }
            EXPECT_EQ(bus.Get32(kFrame0 + 0x1000), kBeyond);
            EXPECT_EQ(bus.Get32(kFrame0 + 0x1004), kBeyond);
        }

        // LDRD and STRD at the first page's last word.
        for (uint32_t word : {0xE1C020D0u, 0xE1C020F0u}) {
            ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
            cpu->gpr[0] = kPage1 - 4;
            cpu->gpr[2] = cpu->gpr[3] = 0x12345678;
            CaptureStderr();
            Run(word);
            ExpectAbort(GetCapturedStderr(),
                        word == 0xE1C020D0u ? "R of 8 bytes to 0x00200ffc failed!\n"
                                            : "W of 8 bytes to 0x00200ffc failed!\n",
                        kPage1 - 4, 1);
            EXPECT_EQ(cpu->gpr[2], 0x12345678u);
            EXPECT_EQ(cpu->gpr[3], 0x12345678u);
            EXPECT_EQ(bus.Get32(kFrame0 + 0xFFC), kLoaded[1]);
            EXPECT_EQ(bus.Get32(kFrame0 + 0x1000), kBeyond);
        }
    }
}

// A listed base that the load overwrote gets its starting value back in the interrupted mode's
// copy, which the abort entry has banked away.
TEST_F(TransferTest, AFaultRestoresABankedBaseInTheInterruptedModesCopy) {
    MapSections();
    bus.Put32(0x1FFFF8, 0x1111);
    bus.Put32(0x1FFFFC, 0x2222);

    ASSERT_TRUE(cpuWriteCpsr(cpu, 0x10));
    cpu->gpr[13] = 0x1FFFF8;
    CaptureStderr();
    Run(0xE89D7000);  // LDMIA SP, {R12, SP, LR}: SP is loaded, LR faults
    ExpectAbort(GetCapturedStderr(), "R of 4 bytes to 0x00200000 failed!\n", 0x200000, 5);
    EXPECT_EQ(cpu->gpr[12], 0x1111u);
    EXPECT_EQ(cpu->modeBanks[kBankUsr].r13, 0x1FFFF8u);

    ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD1));
    cpu->gpr[8] = 0x1FFFF8;
    CaptureStderr();
    Run(0xE8980301);  // LDMIA R8, {R0, R8, R9} in fiq mode
    ExpectAbort(GetCapturedStderr(), "R of 4 bytes to 0x00200000 failed!\n", 0x200000, 5);
    EXPECT_EQ(cpu->fiqSwapRegs[0], 0x1FFFF8u) << "the fiq R8, banked away by the abort entry";
}

TEST_P(TransferInPlaceTest, UserBankForms) {
    struct Case {
        const char* name;
        uint8_t mode;
        uint32_t r8, r13, r14;  // what STMIA R0, {R8-R14}^ stores of R8, R13 and R14
    } cases[] = {
        {"fiq", kModeFiq, 0xF0, 0x513, 0x514},
        {"irq", kModeIrq, 0x808, 0x513, 0x514},
        {"sys", kModeSys, 0x808, 0x80D, 0x80E},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(cpuWriteCpsr(cpu, 0xC0 | c.mode));
        for (uint32_t i = 8; i < 15; ++i) cpu->gpr[i] = 0x800 + i;
        for (uint32_t i = 0; i < 5; ++i) cpu->fiqSwapRegs[i] = 0xF0 + i;
        if (c.mode != kModeSys) cpu->modeBanks[kBankUsr] = {0x513, 0x514, 0};
        cpu->gpr[0] = 0x2000;
        Run(0xE8C07F00);  // STMIA R0, {R8-R14}^
        EXPECT_EQ(bus.Get32(0x2000), c.r8) << c.name;
        EXPECT_EQ(bus.Get32(0x2014), c.r13) << c.name;
        EXPECT_EQ(bus.Get32(0x2018), c.r14) << c.name;
    }

    // LDMIA R0, {R8, SP, LR}^ fills the user copies and leaves the fiq ones.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD1));
    bus.Put32(0x2100, 0x18);
    bus.Put32(0x2104, 0x1D);
    bus.Put32(0x2108, 0x1E);
    cpu->gpr[0] = 0x2100;
    cpu->gpr[8] = 0xF8;
    cpu->gpr[13] = 0xFD;
    cpu->gpr[14] = 0xFE;
    Run(0xE8D06100);
    EXPECT_EQ(cpu->fiqSwapRegs[0], 0x18u);
    EXPECT_EQ(cpu->modeBanks[kBankUsr].r13, 0x1Du);
    EXPECT_EQ(cpu->modeBanks[kBankUsr].r14, 0x1Eu);
    EXPECT_EQ(cpu->gpr[8], 0xF8u);
    EXPECT_EQ(cpu->gpr[13], 0xFDu);
    EXPECT_EQ(cpu->gpr[14], 0xFEu);
    // In svc, R8 is the user's own.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
    cpu->gpr[8] = 0;
    Run(0xE8D06100);
    EXPECT_EQ(cpu->gpr[8], 0x18u);

    // STMDB SP!, {SP, LR}^ in svc: the user SP and LR, and the svc SP written back.
    cpu->modeBanks[kBankUsr] = {0x513, 0x514, 0};
    cpu->gpr[13] = 0x2200;
    Run(0xE96D6000);
    EXPECT_EQ(bus.Get32(0x21F8), 0x513u);
    EXPECT_EQ(bus.Get32(0x21FC), 0x514u);
    EXPECT_EQ(cpu->gpr[13], 0x21F8u);

    // With PC listed a store still names the user bank and never returns from the exception.
    cpu->spsr = 0x10;
    cpu->gpr[0] = 0x77;
    Run(0xE96D8001);  // STMDB SP!, {R0, PC}^
    EXPECT_EQ(bus.Get32(0x21F0), 0x77u);
    EXPECT_EQ(bus.Get32(0x21F4), 0x1008u);
    EXPECT_EQ(cpu->curMode, kModeSvc);
    EXPECT_EQ(cpu->gpr[15], 0x1004u);
    EXPECT_EQ(cpu->spsr, 0x10u);

    // In sys, LDMIA R0, {R0, PC}^ is an ordinary load.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0x1F));
    bus.Put32(0x2300, 0x55);
    bus.Put32(0x2304, 0x3001);
    cpu->gpr[0] = 0x2300;
    Run(0xE8D08001);
    EXPECT_EQ(cpu->curMode, kModeSys);
    EXPECT_EQ(cpu->gpr[0], 0x55u);
    EXPECT_EQ(cpu->gpr[15], 0x3000u);
    EXPECT_EQ(cpu->flagT, 1);
}

TEST_P(TransferInPlaceTest, ExceptionReturnsOfLdm) {
    struct Case {
        const char* name;
        uint8_t mode;
        uint32_t spsr;
        uint32_t pcWord;
        uint32_t pc;
        uint8_t newMode;
    } cases[] = {
        {"svc to usr, Z and C", kModeSvc, 0x60000010, 0x3003, 0x3000, kModeUsr},
        {"svc to Thumb usr", kModeSvc, 0x00000030, 0x3003, 0x3002, kModeUsr},
        {"irq to fiq", kModeIrq, 0x000000D1, 0x3004, 0x3004, kModeFiq},
        {"svc to svc", kModeSvc, 0x80000093, 0x3008, 0x3008, kModeSvc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cpuWriteCpsr(cpu, 0xC0 | c.mode));
        cpu->stopFlags = 0;
        for (uint32_t i = 8; i < 13; ++i) cpu->gpr[i] = 0x800 + i;
        for (uint32_t i = 0; i < 5; ++i) cpu->fiqSwapRegs[i] = 0xF08 + i;
        cpu->modeBanks[kBankUsr] = {0x513, 0x514, 0};
        cpu->modeBanks[kBankFiq] = {0xF13, 0xF14, 0xF5};
        for (uint32_t i = 0; i < 4; ++i) bus.Put32(0x2000 + 4 * i, 0x100 + i);
        bus.Put32(0x2010, c.pcWord);
        cpu->gpr[13] = 0x2000;
        cpu->spsr = c.spsr;
        Run(0xE8FD800F);  // LDMFD SP!, {R0-R3, PC}^
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(cpu->gpr[i], 0x100 + i);
        EXPECT_EQ(cpu->curMode, c.newMode);
        EXPECT_EQ(cpu->privileged, c.newMode != kModeUsr);
        EXPECT_EQ(cpu->gpr[15], c.pc);
        EXPECT_EQ(cpu->flagT, (c.spsr >> 5) & 1);
        EXPECT_EQ(cpu->stopFlags & kStopRedispatch, (c.spsr & 0x20) ? kStopRedispatch : 0u);
        EXPECT_EQ(cpu->flagsNZCV, c.spsr & 0xF0000000);
        EXPECT_EQ(cpu->flagI, (c.spsr >> 7) & 1);
        EXPECT_EQ(cpu->flagF, (c.spsr >> 6) & 1);
        if (c.newMode == c.mode) {
            EXPECT_EQ(cpu->gpr[13], 0x2014u) << "the writeback, in the unchanged mode";
        } else {
            EXPECT_EQ(cpuPrvModeToBankedRegsPtr(cpu, c.mode)->r13, 0x2014u) << "writeback before the switch";
            EXPECT_EQ(cpuPrvModeToBankedRegsPtr(cpu, c.mode)->spsr, c.spsr);
        }
        if (c.newMode == kModeUsr) {
            EXPECT_EQ(cpu->gpr[13], 0x513u);
        }
        if (c.newMode == kModeFiq) {
            EXPECT_EQ(cpu->gpr[8], 0xF08u);
            EXPECT_EQ(cpu->gpr[13], 0xF13u);
            EXPECT_EQ(cpu->spsr, 0xF5u);
        }
    }
}

TEST_F(TransferTest, ReturnToAReservedModeIsUndefinedAfterTheWordsAndTheWriteback) {
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0x600000D3));
    for (uint32_t i = 0; i < 5; ++i) bus.Put32(0x2000 + 4 * i, 0x100 + i);
    cpu->gpr[13] = 0x2000;
    cpu->spsr = 0x15;
    CaptureStderr();
    Run(0xE8FD800F, 0x1000);  // LDMFD SP!, {R0-R3, PC}^
    EXPECT_EQ(GetCapturedStderr(), "Invalid mode passed to cpuPrvModeToBankedRegsPtr()\n");
    EXPECT_EQ(cpu->gpr[3], 0x103u);
    EXPECT_EQ(cpu->modeBanks[kBankSvc].r13, 0x2014u);
    EXPECT_EQ(cpu->curMode, kModeUnd);
    EXPECT_EQ(cpu->spsr, 0x600000D3u) << "the CPSR of the refused instruction, untouched";
    EXPECT_EQ(cpu->gpr[14], 0x1004u);
    EXPECT_EQ(cpu->gpr[15], 0xFFFF0004u);
}

TEST_P(TransferInPlaceTest, PcAsBaseDestinationAndSource) {
    bus.Put32(0x100C, 0xC0DE);
    Run(0xE59F0004);  // LDR R0, [PC, #4]
    EXPECT_EQ(cpu->gpr[0], 0xC0DEu);
    bus.Put32(0x1008, 0xBEEF);
    Run(0xE49F0004);  // LDR R0, [PC], #4: loads at + 8, continues at + 12
    EXPECT_EQ(cpu->gpr[0], 0xBEEFu);
    EXPECT_EQ(cpu->gpr[15], 0x100Cu);
    cpu->gpr[0] = 0x1234;
    Run(0xE48F0004);  // STR R0, [PC], #4
    EXPECT_EQ(bus.Get32(0x1008), 0x1234u);
    EXPECT_EQ(cpu->gpr[15], 0x100Cu);
    bus.Put32(0x3004, 0x77);
    cpu->gpr[1] = 0x2000;
    Run(0xE791000F);  // LDR R0, [R1, PC]: the offset is instruction + 4
    EXPECT_EQ(cpu->gpr[0], 0x77u);

    // Loads into PC interwork for words only.
    struct Case { uint32_t word, loaded, pc; uint8_t thumb; uint32_t stop; } cases[] = {
        {0xE590F000, 0x8001, 0x8000, 1, kStopRedispatch},  // LDR PC, [R0]
        {0xE590F000, 0x8002, 0x8002, 0, 0},
        {0xE5D0F000, 0x81, 0x81, 0, 0},                    // LDRB PC, [R0]
        {0xE8908000, 0x1003, 0x1002, 1, kStopRedispatch},  // LDMIA R0, {PC}
        {0xE8908000, 0x1002, 0x1002, 0, 0},
    };
    for (const Case& c : cases) {
        cpu->flagT = 0;
        cpu->stopFlags = 0;
        bus.Put32(0x2000, c.loaded);
        cpu->gpr[0] = 0x2000;
        Run(c.word);
        EXPECT_EQ(cpu->gpr[15], c.pc) << std::hex << c.word;
        EXPECT_EQ(cpu->flagT, c.thumb) << std::hex << c.word;
        EXPECT_EQ(cpu->stopFlags, c.stop) << std::hex << c.word;
    }
    cpu->flagT = 0;

    // Stored PC: instruction + 8 in ARM state, + 4 in Thumb state.
    cpu->gpr[0] = 0x2000;
    Run(0xE1C0F0B0);  // STRH PC, [R0]
    EXPECT_EQ(bus.Get32(0x2000) & 0xFFFF, 0x1008u);
    cpu->gpr[14] = 0xEEEE;
    Run(0xE1C0E0F0);  // STRD R14, [R0]: R15 as the register file holds it
    EXPECT_EQ(bus.Get32(0x2000), 0xEEEEu);
    EXPECT_EQ(bus.Get32(0x2004), 0x1004u);
    Run(0xE8808000);  // STMIA R0, {PC}
    EXPECT_EQ(bus.Get32(0x2000), 0x1008u);
    Run(0xE8808000, 0x1000, true);
    EXPECT_EQ(bus.Get32(0x2000), 0x1004u);
    bus.Put32(0x1004, 0);
    cpu->gpr[0] = 0xAB;
    Run(0xE8AF0001);  // STMIA PC!, {R0}: stored at + 4, continues at + 8
    EXPECT_EQ(bus.Get32(0x1004), 0xABu);
    EXPECT_EQ(cpu->gpr[15], 0x1008u);
    EXPECT_EQ(cpu->flagT, 0);
}

TEST_P(TransferInPlaceTest, WritebackOrder) {
    bus.Put32(0x2000, 0x10);
    bus.Put32(0x2004, 0x14);
    bus.Put32(0x2008, 0x18);
    bus.Put32(0x200C, 0x1C);

    cpu->gpr[0] = 0x2000;
    Run(0xE8B00003);  // LDMIA R0!, {R0, R1}: the writeback wins
    EXPECT_EQ(cpu->gpr[0], 0x2008u);
    cpu->gpr[0] = 0x2000;
    Run(0xE8900003);  // LDMIA R0, {R0, R1}
    EXPECT_EQ(cpu->gpr[0], 0x10u);
    cpu->gpr[2] = 0x1FF8;
    Run(0xE1E220D8);  // LDRD R2, [R2, #8]!
    EXPECT_EQ(cpu->gpr[2], 0x2000u);
    EXPECT_EQ(cpu->gpr[3], 0x14u);
    cpu->gpr[1] = 0x2000;
    Run(0xE0C100D8);  // LDRD R0, [R1], #8
    EXPECT_EQ(cpu->gpr[0], 0x10u);
    EXPECT_EQ(cpu->gpr[1], 0x2008u);
    cpu->gpr[1] = 0x2000;
    Run(0xE1C130D0);  // LDRD R3, [R1]: an odd pair
    EXPECT_EQ(cpu->gpr[3], 0x10u);
    EXPECT_EQ(cpu->gpr[4], 0x14u);
    cpu->gpr[1] = 0x2000;
    Run(0xE1C1E0D0);  // LDRD R14, [R1]: the high word goes to R15 unchanged
    EXPECT_EQ(cpu->gpr[14], 0x10u);
    EXPECT_EQ(cpu->gpr[15], 0x14u);
    cpu->gpr[1] = 0x2000;
    Run(0xE1F110B2);  // LDRH R1, [R1, #2]!
    EXPECT_EQ(cpu->gpr[1], 0x2002u);
    Run(0xE1E110B2);  // STRH R1, [R1, #2]!: the old base is stored
    EXPECT_EQ(bus.Get32(0x2004) & 0xFFFF, 0x2002u);
    EXPECT_EQ(cpu->gpr[1], 0x2004u);
    cpu->gpr[0] = 0x2000;
    Run(0xE8A0000F);  // STMIA R0!, {R0-R3}: the starting base is stored
    EXPECT_EQ(bus.Get32(0x2000), 0x2000u);
    EXPECT_EQ(cpu->gpr[0], 0x2010u);
    bus.Put32(0x2008, 0x18);
    cpu->gpr[0] = 0x5A5A;
    cpu->gpr[1] = 0x2008;
    Run(0xE1010090);  // SWP R0, R0, [R1] exchanges
    EXPECT_EQ(cpu->gpr[0], 0x18u);
    EXPECT_EQ(bus.Get32(0x2008), 0x5A5Au);
}

TEST_F(TransferTest, UserFormsTranslateWithoutPrivilege) {
    MapSections();
    cpu->gpr[0] = 0x42;
    cpu->gpr[1] = 0x100000;  // section 1: privileged writes only
    Run(0xE4810004);         // STR R0, [R1], #4
    EXPECT_EQ(bus.Get32(0x100000), 0x42u);
    EXPECT_EQ(cpu->gpr[1], 0x100004u);
    CaptureStderr();
    Run(0xE4A10004);         // STRT R0, [R1], #4
    ExpectAbort(GetCapturedStderr(), "W of 4 bytes to 0x00100004 failed!\n", 0x100004, 0x0D);
    EXPECT_EQ(cpu->gpr[1], 0x100004u);

    // A swap whose page is readable but not writable reads, then faults on the write.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0x10));
    bus.Put32(0x100008, 0x5555);
    cpu->gpr[0] = 0xAAAA;
    cpu->gpr[1] = 0x100008;
    cpu->gpr[2] = 0x7777;
    bus.reads = bus.writes = 0;
    CaptureStderr();
    Run(0xE1010092);  // SWP R0, R2, [R1]
    ExpectAbort(GetCapturedStderr(), "W of 4 bytes to 0x00100008 failed!\n", 0x100008, 0x0D);
    EXPECT_EQ(bus.reads, 1u);
    EXPECT_EQ(bus.Get32(0x100008), 0x5555u);
    EXPECT_EQ(cpu->gpr[0], 0xAAAAu);
}

TEST_F(TransferTest, UndefinedTransferWordsTransferNothing) {
    for (uint32_t word : {0xE1C0F0D0u,    // LDRD PC, [R0]
                          0xE1C0F0F0u,    // STRD PC, [R0]
                          0xE1901FB1u,    // LDRH R1, [R0, R1] with bits 11-8 set
                          0xE1310092u,    // SWP with bits 21-20 = 11
                          0xF5910000u,    // LDR with condition 1111 (not PLD)
                          0xF5810000u}) { // STR with condition 1111
        ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
        for (uint32_t i = 0; i < 13; ++i) cpu->gpr[i] = 0x2000 + 8 * i;
        uint32_t before[13];
        std::memcpy(before, cpu->gpr, sizeof before);
        bus.reads = bus.writes = 0;
        CaptureStderr();
        Run(word);
        GetCapturedStderr();
        EXPECT_EQ(cpu->curMode, kModeUnd) << std::hex << word;
        EXPECT_EQ(cpu->gpr[14], 0x1004u) << std::hex << word;
        EXPECT_EQ(bus.reads + bus.writes, 0u) << std::hex << word;
        EXPECT_EQ(std::memcmp(before, cpu->gpr, sizeof before), 0) << std::hex << word;
    }
}

// The patch dispatcher's double: what each report saw.
struct PatchCall {
    bool onCall;
    int32_t offset;
    uint32_t r9, r12, r15;
    uint8_t thumb;
};
std::vector<PatchCall> gPatchCalls;
ArmCpu* gPatchCpu;

void NoteTableLoad(PatchDispatch*, int32_t offset) {
    gPatchCalls.push_back({false, offset, gPatchCpu->gpr[9], gPatchCpu->gpr[12], gPatchCpu->gpr[15], gPatchCpu->flagT});
}
void OnCall(PatchDispatch*, int32_t offset, ArmCpu* cpu) {
    gPatchCalls.push_back({true, offset, cpu->gpr[9], cpu->gpr[12], cpu->gpr[15], cpu->flagT});
}
const ArmPatchHooks kPatchHooks = {NoteTableLoad, OnCall, nullptr, nullptr, nullptr};

TEST_F(TransferTest, SystemCallPatternsReportToTheDispatcher) {
    alignas(8) static char dispatchStorage[8];  // the core only hands the pointer on
    cpu->patchDispatch = reinterpret_cast<PatchDispatch*>(dispatchStorage);
    gPatchCpu = cpu;
    cpuSetPatchHooks(&kPatchHooks);
    bus.Put32(0x2FF8, 0x3000);   // the table pointer below R9
    bus.Put32(0x3040, 0x4001);   // entry 0x40: a Thumb routine
    cpu->gpr[9] = 0x3000;
    Run(0xE519C008, 0x1000);     // LDR R12, [R9, #-8]
    Run(0xE59CF040, 0x1004);     // LDR PC, [R12, #0x40]
    ASSERT_EQ(gPatchCalls.size(), 2u);
    EXPECT_FALSE(gPatchCalls[0].onCall);
    EXPECT_EQ(gPatchCalls[0].offset, -8);
    EXPECT_EQ(gPatchCalls[0].r12, 0x3000u) << "R12 loaded before the note";
    EXPECT_TRUE(gPatchCalls[1].onCall);
    EXPECT_EQ(gPatchCalls[1].offset, 0x40);
    EXPECT_EQ(gPatchCalls[1].r15, 0x4000u) << "PC loaded before the call";
    EXPECT_EQ(gPatchCalls[1].thumb, 1);
    cpu->flagT = 0;

    struct Case {
        const char* name;
        uint32_t word;
        int calls;       // 0 none, 1 note, 2 call
        int32_t offset;
        uint32_t base;   // R9 or R12 as the report sees it: before the writeback
    } cases[] = {
        {"LDR R12, [R9, #-4]!", 0xE539C004, 1, -4, 0x3000},
        {"LDR R12, [R9], #-4", 0xE419C004, 1, 0, 0x3000},
        {"LDR R12, [R9, #4]", 0xE599C004, 1, 4, 0x3000},
        {"LDR R12, [R9, #-16]", 0xE519C010, 1, -16, 0x3000},
        {"LDRT R12, [R9], #4", 0xE4B9C004, 1, 0, 0x3000},
        {"LDR PC, [R12, #-4]", 0xE51CF004, 2, -4, 0x3000},
        {"LDR PC, [R12], #8", 0xE49CF008, 2, 0, 0x3000},
        {"LDR PC, [R12, R0, LSL #2]", 0xE79CF100, 2, 12, 0x3000},
        {"LDRB R12, [R9, #-4]", 0xE559C004, 0, 0, 0},
        {"LDR R11, [R9, #-4]", 0xE519B004, 0, 0, 0},
        {"STR R12, [R9, #-4]", 0xE509C004, 0, 0, 0},
    };
    for (const Case& c : cases) {
        gPatchCalls.clear();
        cpu->gpr[0] = 3;
        cpu->gpr[9] = cpu->gpr[12] = 0x3000;
        Run(c.word);
        ASSERT_EQ(gPatchCalls.size(), c.calls ? 1u : 0u) << c.name;
        if (!c.calls) continue;
        EXPECT_EQ(gPatchCalls[0].onCall, c.calls == 2) << c.name;
        EXPECT_EQ(gPatchCalls[0].offset, c.offset) << c.name;
        EXPECT_EQ(c.calls == 2 ? gPatchCalls[0].r12 : gPatchCalls[0].r9, c.base) << c.name;
    }

    // A faulting load reports nothing; a failed condition neither.
    gPatchCalls.clear();
    cpu->gpr[9] = 0x3002;
    CaptureStderr();
    Run(0xE519C008);
    GetCapturedStderr();
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
    cpu->gpr[9] = 0x3000;
    cpu->flagsNZCV = 0;
    Run(0x0519C008);  // LDREQ R12, [R9, #-8]
    EXPECT_TRUE(gPatchCalls.empty());
    cpuSetPatchHooks(nullptr);
}

TEST_F(TransferTest, FailedConditionTransfersNothing) {
    cpu->flagsNZCV = 0;  // EQ fails
    for (uint32_t i = 0; i < 15; ++i) cpu->gpr[i] = 0x2000;
    for (uint32_t word : {0x05910000u, 0x05810000u, 0x01D100B0u, 0x01C100F0u, 0x01010092u,
                          0x08BD800Fu, 0x092D400Fu, 0x08FD800Fu}) {
        bus.reads = bus.writes = 0;
        Run(word);
        EXPECT_EQ(bus.reads + bus.writes, 0u) << std::hex << word;
        EXPECT_EQ(cpu->gpr[13], 0x2000u) << std::hex << word;
        EXPECT_EQ(cpu->gpr[15], 0x1004u) << std::hex << word;
        EXPECT_EQ(cpu->curMode, kModeSvc);
    }
}

}  // namespace
