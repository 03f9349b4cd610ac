// The loads' and stores' data pages: a page served in place gives the access up to the whole
// sequence once what it derived from changes, inside one run call or between two.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ArmRig.h"
#include "vexo/ArmBus.h"
#include "vexo/Cp15.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr uint32_t kRamSize = 0x200000;
constexpr uint32_t kWatchRegister = 0x300000;  // a device word: a write puts the display watch there
constexpr uint32_t kTable = 0x4000;
constexpr uint32_t kCode = 0x1000;
constexpr uint32_t kData = 0x100800;  // VA; PA the same until a case remaps it

constexpr uint32_t kStrR1 = 0xE5801000;     // STR R1, [R0]
constexpr uint32_t kStrR2 = 0xE5802000;     // STR R2, [R0]
constexpr uint32_t kStrR3R4 = 0xE5843000;   // STR R3, [R4]
constexpr uint32_t kMsrUser = 0xE321F0D0;   // MSR CPSR_c, #0xD0
constexpr uint32_t kBranchSelf = 0xEAFFFFFE;

// Main RAM from 0, open for in-place access, with a display watch that a device word moves the
// way the SoC's display controller does.
class WatchBus final : public ArmBus {
public:
    WatchBus() : memory(kRamSize) {
        directRead = memory.data();
        directReadSize = kRamSize;
        directWrite = memory.data();
        directWriteWatchLower = watchLower;
        directWriteWatchEnd = &watchEnd;
        Watch(0x1F0000);
    }
    bool Access(uint32_t address, uint32_t size, bool write, void* buffer) override {
        if (write && address == kWatchRegister && size == 4) {
            uint32_t value;
            std::memcpy(&value, buffer, 4);
            Watch(value);
            return true;
        }
        if (uint64_t(address) + size > kRamSize) return false;
        if (write) {
            if (address >= watchLower[0] && address < watchEnd) ++watchedWrites;
            std::memcpy(&memory[address], buffer, size);
        } else {
            std::memcpy(buffer, &memory[address], size);
        }
        return true;
    }
    bool Fetch(uint32_t address, uint32_t size, void* buffer) override { return Access(address, size, false, buffer); }
    void Watch(uint32_t offset) {
        for (uint32_t i = 0; i < 4; ++i) watchLower[i] = offset - ((1u << i) - 1);
        watchEnd = offset + 0x1000;
    }
    void Put32(uint32_t address, uint32_t value) { std::memcpy(&memory[address], &value, 4); }
    uint32_t Get32(uint32_t address) const {
        uint32_t value;
        std::memcpy(&value, &memory[address], 4);
        return value;
    }

    std::vector<uint8_t> memory;
    uint32_t watchLower[4];
    uint32_t watchEnd;
    unsigned watchedWrites = 0;
};

class DataPagesTest : public testing::Test {
protected:
    void TearDown() override { cpuDestroy(cpu); }

    // MMU: code and table in section 0 (domain 0), the data in section 1 (domain 1, AP as
    // given), the watch register in section 3; domains 0 and 1 managers.
    void CreateMmu(uint32_t dataAp) {
        cpu = CreateTestCpu(&bus, kMemModelMmu);
        bus.Put32(kTable, 0x00000C0E);
        bus.Put32(kTable + 4, 0x00100002 | 1 << 5 | dataAp << 10);
        bus.Put32(kTable + 12, 0x00300C02);
        auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
        mmu->tableBase = kTable;
        mmu->domainAccess = 0xF;
        mmuNewTlbGeneration(mmu);
    }
    // Protection unit: region 0 over everything, cacheable, read-write for every mode.
    void CreateMpu() {
        cpu = CreateTestCpu(&bus, kMemModelMpu);
        auto* mpu = static_cast<ArmMpuState*>(cpu->memProt);
        mpuSetRegion(mpu, 0, 31 << 1 | 1);
        mpuSetCacheable(mpu, 1);
        mpuSetAccess(mpu, 3);
        mpu->enabled = 1;
    }
    // Runs `count` instructions from the current R15 in as many calls as the run loop needs.
    void Run(uint32_t count) {
        for (uint32_t runs = 0; count && runs < 16; ++runs) {
            count -= cpu->memModel == kMemModelMmu ? cpuRunMmu(cpu, count) : cpuRunMpu(cpu, count);
        }
    }
    const ArmDataPageEntry& WriteEntry(uint32_t va) const { return cpu->dataPages.write[(va >> 12) % kDataPageEntries]; }

    WatchBus bus;
    ArmCpu* cpu = nullptr;
};

// Each case stores R1 to the data page, then changes what the page's entry derived from (by
// instructions in the same run call, or by the host between two calls), then stores R2 to the
// same address, which must follow the changed rule.
TEST_F(DataPagesTest, AServedPageGivesUpOnceItsTranslationPermissionOrWatchChanges) {
    using Host = std::function<void(ArmCpu*)>;
    struct Case {
        const char* name;
        bool mpu;
        uint32_t dataAp;                // MMU: the data section's AP
        uint32_t domains;               // MMU: the domain register at the start
        Host setup;                     // a change before the first store
        std::vector<uint32_t> between;  // instructions between the two stores
        Host host;                      // the host's change between two run calls
        uint32_t r3, r4, r5;
        bool firstMakesEntry;
        uint32_t storedAt;              // where R2 lands; 0 when the store aborts
        uint8_t fsr;                    // MMU: the abort's status
        unsigned watchedWrites;
    };
    const Host none;
    const Case cases[] = {
        // Section 1 remapped to PA 0 by a table write, then the TLB flushed.
        {"remap and TLB flush", false, 3, 0xF, none, {kStrR3R4, Mcr(5, 8, 7, 0)}, none, 0x00000C22, kTable + 4, 0,
         true, 0x800, 0, 0},
        {"domain 1 to no access", false, 3, 0xF, none, {Mcr(5, 3, 0, 0)}, none, 0, 0, 0x3, true, 0, 0x19, 0},
        {"domains written by the host", false, 3, 0xF, none, {},
         [](ArmCpu* c) { static_cast<ArmMmuState*>(c->memProt)->domainAccess = 0x3; }, 0, 0, 0, true, 0, 0x19, 0},
        // A page that only privileged modes write: domain 1 a manager, then a client, then
        // user mode.
        {"manager to client, user mode", false, 1, 0xF, none, {Mcr(5, 3, 0, 0), kMsrUser}, none, 0, 0, 0x7, true,
         0, 0x1D, 0},
        // The same page in a client domain from the start: the permission rule allows the
        // privileged store and makes no entry that the user-mode store could hit.
        {"privileged store, then user mode", false, 1, 0x7, none, {kMsrUser}, none, 0, 0, 0, false, 0, 0x1D, 0},
        // A device write puts the display watch on the page: the store goes through the bus.
        // (The register's translation is in the TLB already, so that no walk hides the change.)
        {"display watch moved", false, 3, 0xF,
         [](ArmCpu* c) { mmuMapAddress(static_cast<ArmMmuState*>(c->memProt), kWatchRegister, true, true); },
         {kStrR3R4}, none, 0x100000, kWatchRegister, 0, true, kData, 0,
         1},
        {"display watch moved by the host", false, 3, 0xF, none, {},
         [](ArmCpu* c) { static_cast<WatchBus*>(c->bus)->Watch(0x100000); }, 0, 0, 0, true, kData, 0, 1},
        // Protection unit: region 0 disabled, its access bits set to none, or the unit enabled
        // over a region that no mode writes.
        {"region disabled", true, 3, 0, none, {Mcr(5, 6, 0, 0)}, none, 0, 0, 0, true, 0, 0, 0},
        {"region access none", true, 3, 0, none, {Mcr(5, 5, 0, 0)}, none, 0, 0, 0, true, 0, 0, 0},
        {"unit enabled", true, 3, 0,
         [](ArmCpu* c) {
             auto* mpu = static_cast<ArmMpuState*>(c->memProt);
             mpuSetAccess(mpu, 0);
             mpu->enabled = 0;
         },
         {Mcr(5, 1, 0, 0)}, none, 0, 0, 0x79, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.memory.assign(kRamSize, 0);
        bus.Watch(0x1F0000);
        bus.watchedWrites = 0;
        if (c.mpu) {
            CreateMpu();
        } else {
            CreateMmu(c.dataAp);
            static_cast<ArmMmuState*>(cpu->memProt)->domainAccess = c.domains;
        }
        if (c.setup) c.setup(cpu);
        std::vector<uint32_t> program = {kStrR1};
        program.insert(program.end(), c.between.begin(), c.between.end());
        program.push_back(kStrR2);
        for (size_t i = 0; i < program.size(); ++i) bus.Put32(kCode + 4 * uint32_t(i), program[i]);
        bus.Put32(kVectorDataAbort, kBranchSelf);
        cpu->gpr[0] = kData;
        cpu->gpr[1] = 0x11111111;
        cpu->gpr[2] = 0x22222222;
        cpu->gpr[3] = c.r3;
        cpu->gpr[4] = c.r4;
        cpu->gpr[5] = c.r5;
        cpu->gpr[15] = kCode;

        Run(1);
        EXPECT_EQ(bus.Get32(kData), 0x11111111u);
        EXPECT_EQ(WriteEntry(kData).page, c.firstMakesEntry ? kData & ~0xFFFu : kDataPageEmpty);
        if (c.host) c.host(cpu);
        CaptureStderr();
        Run(uint32_t(program.size() - 1));
        const std::string err = GetCapturedStderr();
        if (c.storedAt) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(bus.Get32(c.storedAt), 0x22222222u);
            if (c.storedAt != kData) {
                EXPECT_EQ(bus.Get32(kData), 0x11111111u);
            }
            EXPECT_EQ(cpu->curMode, kModeSvc);
        } else {
            EXPECT_EQ(err, "W of 4 bytes to 0x00100800 failed!\n");
            EXPECT_EQ(cpu->curMode, kModeAbt);
            EXPECT_EQ(bus.Get32(kData), 0x11111111u);
            if (!c.mpu) {
                EXPECT_EQ(cpu->cp15->fsr, c.fsr);
            }
        }
        EXPECT_EQ(bus.watchedWrites, c.watchedWrites);
        cpuDestroy(cpu);
        cpu = nullptr;
    }
}

// Misaligned words, and a page in reach of the watch, never hit: the misaligned store aborts
// however its page was served before, and a store into the watched page goes through the bus.
TEST_F(DataPagesTest, MisalignedAndWatchedAccessesTakeTheWholeSequence) {
    CreateMmu(3);
    // The watch from 0x101400: the data page is out of its reach, the next page is not.
    bus.Watch(0x101400);
    bus.Put32(kCode, kStrR1);
    bus.Put32(kCode + 4, 0xE5802002);  // STR R2, [R0, #2]
    bus.Put32(kCode + 8, 0xE5802C00);  // STR R2, [R0, #0xC00]: into the watch
    bus.Put32(kVectorDataAbort, kBranchSelf);
    cpu->gpr[0] = kData;
    cpu->gpr[1] = 0x11111111;
    cpu->gpr[2] = 0x22222222;
    cpu->gpr[15] = kCode;
    Run(1);
    EXPECT_EQ(WriteEntry(kData).page, kData & ~0xFFFu);
    CaptureStderr();
    Run(1);
    EXPECT_EQ(GetCapturedStderr(), "W of 4 bytes to 0x00100802 failed!\n");
    EXPECT_EQ(cpu->cp15->fsr, 0x01);
    EXPECT_EQ(cpu->curMode, kModeAbt);

    cpu->gpr[15] = kCode + 8;
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
    Run(1);
    EXPECT_EQ(bus.Get32(kData + 0xC00), 0x22222222u);
    EXPECT_EQ(bus.watchedWrites, 1u);
    EXPECT_EQ(WriteEntry(kData + 0xC00).page, kDataPageEmpty) << "a watched page has no write entry";
}

// A fetch that walks the TLB may refill the entries of a page that a data page serves: here the
// guest turns the data's section from a coarse table into a section over other memory without a
// flush, and a fetch from another page of it walks the new descriptor, which refills the served
// page's entry too. The load after it, in the same run call, must follow the new mapping.
TEST_F(DataPagesTest, AFetchWalkThatRefillsAServedPageEndsItsEntry) {
    constexpr uint32_t kCoarse = 0x6000;
    // Another page of section 1, at PA kCode + 0x10 once the section is remapped.
    constexpr uint32_t kRemapped = 0x100000 + kCode + 0x10;
    CreateMmu(3);
    // Section 1 as a coarse table of one small page, the data's (PA = VA, AP 3, cacheable).
    bus.Put32(kTable + 4, kCoarse | 1 << 5 | 0x11);
    bus.Put32(kCoarse, 0x00100000 | 0xFF0 | 0x8 | 2);
    bus.Put32(kData, 0xAAAAAAAA);
    bus.Put32(kData - 0x100000, 0x55555555);
    bus.Put32(kCode, 0xE5901000);       // LDR R1, [R0]: walks, and makes the data page's entry
    bus.Put32(kCode + 4, kStrR3R4);     // the section descriptor: PA 0, domain 1, AP 3; no flush
    bus.Put32(kCode + 8, 0xE1A0F005);   // MOV PC, R5: a page of section 1 not in the TLB
    bus.Put32(kCode + 0x10, 0xE5902000);  // LDR R2, [R0], fetched through the new section
    bus.Put32(kCode + 0x14, kBranchSelf);
    cpu->gpr[0] = kData;
    cpu->gpr[3] = 0x00000C2A;
    cpu->gpr[4] = kTable + 4;
    cpu->gpr[5] = kRemapped;
    cpu->gpr[15] = kCode;

    Run(1);
    EXPECT_EQ(cpu->gpr[1], 0xAAAAAAAAu);
    EXPECT_EQ(cpu->dataPages.read[(kData >> 12) % kDataPageEntries].page, kData & ~0xFFFu);
    EXPECT_EQ(cpuRunMmu(cpu, 4), 4u) << "one run call";
    EXPECT_EQ(cpu->gpr[15], kRemapped + 4);
    EXPECT_EQ(cpu->gpr[2], 0x55555555u) << "the load follows the refilled entry";
}

}  // namespace
