/*
 * Checks cpuPrvAccess, the templated data-access path, against a FlatBus. Successful reads and
 * writes must reach memory, and accesses into the bus's in-place window must skip the bus outside
 * its watched range. Failed accesses must print one stderr line and enter abort mode. Create gives
 * every test the same instruction address, vector base and FAR/FSR values, and ExpectAbort derives
 * the expected abort registers from them. Fault status is checked on the MMU model, while the
 * protection-unit model must leave FAR and FSR as Create set them.
 */
#include <gtest/gtest.h>

#include <string>

#include "FlatBus.h"
#include "vexo/MemoryAccess.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class MemoryAccessTest : public testing::Test {
protected:
    ArmCpu* Create(uint8_t model) {
        cpu = cpuCreate(0, &bus, model, model == kMemModelMmu, 0, nullptr, nullptr, nullptr);
        // Known values: an abort taken here gives LR 0x2008 (instrAddr + 8) and PC 0xFFFF0010
        // (vector base + 0x10), and FAR 0x11 / FSR 0x22 show whether a fault overwrote them.
        cpu->instrAddr = 0x2000;
        cpu->excVectorBase = 0xFFFF0000;
        cpu->cp15->far = 0x11;
        cpu->cp15->fsr = 0x22;
        return cpu;
    }
    void TearDown() override { cpuDestroy(cpu); }

    // err is the captured stderr and line the expected message.
    void ExpectAbort(const std::string& line, const std::string& err) {
        EXPECT_EQ(err, line);
        EXPECT_EQ(cpu->curMode, kModeAbt);
        EXPECT_EQ(cpu->gpr[14], 0x2008u);
        EXPECT_EQ(cpu->gpr[15], 0xFFFF0010u);
    }

    FlatBus bus{0x10000};
    ArmCpu* cpu = nullptr;
};

TEST_F(MemoryAccessTest, SuccessfulAccessesReachTheBus) {
    Create(kMemModelMmu);
    uint32_t value = 0xCAFEF00D, back = 0;
    EXPECT_TRUE((cpuPrvAccess<kMemModelMmu, 4, true>(cpu, 0x100, true, &value)));
    EXPECT_TRUE((cpuPrvAccess<kMemModelMmu, 4, false>(cpu, 0x100, true, &back)));
    EXPECT_EQ(back, value);
    uint64_t wide = 0;
    EXPECT_TRUE((cpuPrvAccess<kMemModelMmu, 8, false>(cpu, 0x100, true, &wide)));
    // No access aborted, so the mode Create left stays SVC.
    EXPECT_EQ(cpu->curMode, kModeSvc);
}

TEST_F(MemoryAccessTest, MainRamAccessesInPlaceOutsideTheWatch) {
    // The bus's window over its memory with a watch of [0x200, 0x300): a write of 2^i bytes is
    // tracked from 0x200 - 2^i on, as the SoC bus counts it.
    static const uint32_t kLower[4] = {0x200 - 1, 0x200 - 2, 0x200 - 4, 0x200 - 8};
    static const uint32_t kEnd = 0x300;
    bus.OpenInPlace(uint32_t(bus.memory.size()), kLower, &kEnd);
    Create(kMemModelMmu);
    // For 4-byte writes the watch starts at kLower[2] = 0x1FC: 0x1F8 ends before it and stays in
    // place, 0x1FC and 0x2FC go through the bus, and 0x300 is at kEnd and past it. The last two
    // are the last word of memory and the first address beyond, which reaches the bus and fails.
    struct Case { uint32_t address; bool viaBus; } cases[] = {
        {0x100, false}, {0x1F8, false}, {0x1FC, true}, {0x2FC, true}, {0x300, false},
        {uint32_t(bus.memory.size()) - 4, false}, {uint32_t(bus.memory.size()), true},
    };
    for (Case c : cases) {
        uint32_t value = 0x5A5A0000 | c.address, back = 0;
        bus.writes = bus.reads = 0;
        bool inside = c.address < bus.memory.size();
        // Swallows the failure line printed for the out-of-range case.
        CaptureStderr();
        EXPECT_EQ((cpuPrvAccess<kMemModelMmu, 4, true>(cpu, c.address, true, &value)), inside);
        GetCapturedStderr();
        EXPECT_EQ(bus.writes, c.viaBus ? 1u : 0u) << std::hex << c.address;
        if (!inside) continue;
        EXPECT_EQ(bus.Get32(c.address), value);
        EXPECT_TRUE((cpuPrvAccess<kMemModelMmu, 4, false>(cpu, c.address, true, &back)));
        EXPECT_EQ(back, value);
        // Reads never reach the bus here, even inside the watch.
        EXPECT_EQ(bus.reads, 0u);
    }
}

TEST_F(MemoryAccessTest, FaultsOnTheMmuModelRecordFarAndFsr) {
    Create(kMemModelMmu);
    // Status 1 for each misaligned width (0x104 is not 8-aligned) and 10 for an address past the
    // 64 KiB bus.
    struct Case { uint32_t va; uint32_t size; bool write; uint8_t status; const char* line; } cases[] = {
        {0x101, 2, false, 1, "R of 2 bytes to 0x00000101 failed!\n"},
        {0x102, 4, true, 1, "W of 4 bytes to 0x00000102 failed!\n"},
        {0x104, 8, false, 1, "R of 8 bytes to 0x00000104 failed!\n"},
        {0x20000, 4, false, 10, "R of 4 bytes to 0x00020000 failed!\n"},
    };
    for (const Case& c : cases) {
        // Leaves the abort mode the previous case entered, so ExpectAbort sees a fresh entry.
        cpuWriteCpsr(cpu, 0xD3);
        uint64_t buffer = 0;
        bus.accesses = 0;
        CaptureStderr();
        // Width and direction are template arguments, so each case picks its instantiation here.
        bool ok = c.size == 2 ? cpuPrvAccess<kMemModelMmu, 2, false>(cpu, c.va, true, &buffer)
                : c.size == 8 ? cpuPrvAccess<kMemModelMmu, 8, false>(cpu, c.va, true, &buffer)
                : c.write ? cpuPrvAccess<kMemModelMmu, 4, true>(cpu, c.va, true, &buffer)
                          : cpuPrvAccess<kMemModelMmu, 4, false>(cpu, c.va, true, &buffer);
        EXPECT_FALSE(ok);
        ExpectAbort(c.line, GetCapturedStderr());
        EXPECT_EQ(cpu->cp15->far, c.va);
        EXPECT_EQ(cpu->cp15->fsr, c.status);
        if (c.status == 1) {
            EXPECT_EQ(bus.accesses, 0u) << "misaligned accesses never reach the bus";
        }
    }
    // A translation fault passes the translator's status through.
    static_cast<ArmMmuState*>(cpu->memProt)->tableBase = 0x4000;  // empty first-level table
    cpuWriteCpsr(cpu, 0xD3);
    uint32_t value = 0;
    CaptureStderr();
    EXPECT_FALSE((cpuPrvAccess<kMemModelMmu, 4, true>(cpu, 0x300000, true, &value)));
    ExpectAbort("W of 4 bytes to 0x00300000 failed!\n", GetCapturedStderr());
    // The status of the empty first-level entry, as MmuTest also expects for it.
    EXPECT_EQ(cpu->cp15->fsr, 5u);
}

TEST_F(MemoryAccessTest, TheProtectionUnitRecordsNothing) {
    Create(kMemModelMpu);
    auto* mpu = static_cast<ArmMpuState*>(cpu->memProt);
    mpu->enabled = 1;
    uint32_t value = 0;
    CaptureStderr();
    // With the unit enabled and no region set, the write is refused but the read below passes.
    EXPECT_FALSE((cpuPrvAccess<kMemModelMpu, 4, true>(cpu, 0x100, true, &value)));
    ExpectAbort("W of 4 bytes to 0x00000100 failed!\n", GetCapturedStderr());
    EXPECT_EQ(cpu->cp15->far, 0x11u);
    EXPECT_EQ(cpu->cp15->fsr, 0x22u);
    EXPECT_TRUE((cpuPrvAccess<kMemModelMpu, 4, false>(cpu, 0x100, false, &value)));  // reads pass
}

}  // namespace
