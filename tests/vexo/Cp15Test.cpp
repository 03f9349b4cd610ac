// The system control coprocessor through real MCR/MRC words: every register of both variants,
// the refusals, the control write with its unknown-bit halt, and the cache and TLB operations.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ArmRig.h"
#include "FlatBus.h"
#include "vexo/Cp15.h"
#include "vexo/DecodedCache.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"
#include "vexo/XScaleAccumulator.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Each test starts with an MMU-model CPU on a 1 MiB flat bus. Create swaps in a fresh CPU of
// another model, so every case starts from the state cpuCreate leaves.
class Cp15Test : public testing::Test {
protected:
    void SetUp() override { Create(kMemModelMmu); }
    void TearDown() override { cpuDestroy(cpu); }

    void Create(uint8_t model) {
        // cpu is nullptr on the first call from SetUp, so nothing is destroyed then. Later calls
        // free the previous CPU before replacing it.
        if (cpu) cpuDestroy(cpu);
        cpu = CreateTestCpu(&bus, model);
        // A zero vector base keeps exception entries low, inside the flat bus. Later control
        // writes with bit 13 move it to 0xFFFF0000 (see ControlWritesOfTheMmuVariant).
        cpu->excVectorBase = 0x0;
    }
    // Runs the word at 0x1000 in svc mode; true when it was accepted (no undefined entry).
    bool Run(uint32_t word) {
        // Stop flags are cleared so a check after Run sees only what this word raised.
        cpu->stopFlags = 0;
        // Stderr is captured around each word so tests can compare the exact diagnostic. Only the
        // most recent Run's text is kept in stderrText.
        CaptureStderr();
        RunWord(cpu, word, 0x1000, false);
        stderrText = GetCapturedStderr();
        // Entering undefined mode is the only sign of refusal this helper looks at.
        bool undefined = cpu->curMode == kModeUnd;
        if (undefined) {
            cpuWriteCpsr(cpu, 0xD3);
            cpu->gpr[15] = 0x1004;
        }
        return !undefined;
    }
    uint32_t Read(uint32_t crn, uint32_t crm, uint32_t op2) {
        // R3 is poisoned first, so a read that never wrote R3 shows 0xDEADBEEF rather than a stale
        // value. A refused read still returns R3, after the EXPECT has reported the coordinates.
        cpu->gpr[3] = 0xDEADBEEF;
        EXPECT_TRUE(Run(Mrc(3, crn, crm, op2))) << crn << "," << crm << "," << op2;
        return cpu->gpr[3];
    }
    // The value travels in R4. The result is Run's verdict, so callers can assert either
    // acceptance or refusal.
    bool Write(uint32_t crn, uint32_t crm, uint32_t op2, uint32_t value) {
        cpu->gpr[4] = value;
        return Run(Mcr(4, crn, crm, op2));
    }

    FlatBus bus{0x100000};
    ArmCpu* cpu = nullptr;
    std::string stderrText;
};

TEST_F(Cp15Test, MmuVariantRegisters) {
    auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
    // The main id echoes the value CreateTestCpu passed to cpuCreate.
    EXPECT_EQ(Read(0, 0, 0), 0x69052D06u);
    EXPECT_EQ(Read(0, 0, 1), 0x0B16A16Au);
    // Reads of control show bit 1 on top of the stored reset value 0x4072.
    // ControlWritesOfTheMmuVariant shows the store itself keeps bit 1 clear.
    EXPECT_EQ(Read(1, 0, 0), 0x4072u | 2);
    ASSERT_TRUE(Write(1, 0, 1, 0x33));
    EXPECT_EQ(Read(1, 0, 1), 0x33u);
    ASSERT_TRUE(Write(3, 0, 0, 0x55555555));
    EXPECT_EQ(mmu->domainAccess, 0x55555555u);
    // c3 ignores CRm and op2, so (3, 7, 7) reads the same domain word.
    EXPECT_EQ(Read(3, 7, 7), 0x55555555u);
    ASSERT_TRUE(Write(5, 0, 0, 0xF5));
    ASSERT_TRUE(Write(6, 0, 0, 0xC0DE));
    EXPECT_EQ(Read(5, 0, 0), 0xF5u);
    EXPECT_EQ(Read(6, 0, 0), 0xC0DEu);
    ASSERT_TRUE(Write(13, 0, 0, 0xFFFFFFFF));
    // Only bits 25-31 of the process id are kept: writing 0xFFFFFFFF stores 0xFE000000.
    EXPECT_EQ(cpu->fcsePid, 0xFE000000u);
    EXPECT_EQ(Read(13, 0, 0), 0xFE000000u);
    ASSERT_TRUE(Write(15, 1, 0, 0xFFFFFFFF));
    // The access register keeps its low 14 bits, so 0xFFFFFFFF becomes 0x3FFF.
    EXPECT_EQ(cpu->cpAccess, 0x3FFFu);
    EXPECT_EQ(Read(15, 1, 0), 0x3FFFu);
    // These c14 and c10 slots are only checked to be accepted: the read gives 0, and the writes
    // are not refused.
    EXPECT_EQ(Read(14, 8, 0), 0u);
    EXPECT_TRUE(Write(14, 9, 0, 1));
    EXPECT_TRUE(Write(10, 0, 1, 1));
}

TEST_F(Cp15Test, RefusedCombinationsAreUndefinedAndChangeNothing) {
    struct Case {
        const char* name;
        uint32_t word;
        uint8_t model;
    };
    // The cases are: MCR to the read-only main id, op1 other than 0, unused CRn/CRm/op2 slots, the
    // 0xF condition (MCR2), and, on the MPU model, slots that only the MMU variant accepts.
    const Case cases[] = {
        {"MCR main id", Mcr(4, 0, 0, 0), kMemModelMmu},
        {"MRC c0 CRm 1", Mrc(3, 0, 1, 0), kMemModelMmu},
        {"op1 1", Mcr(4, 2, 0, 0, false, 1), kMemModelMmu},
        {"c1 CRm 2 op2 0", Mrc(3, 1, 2, 0), kMemModelMmu},
        {"c4", Mrc(3, 4, 0, 0), kMemModelMmu},
        {"c7 CRm 5 op2 3", Mcr(4, 7, 5, 3), kMemModelMmu},
        {"c7 CRm 1", Mcr(4, 7, 1, 0), kMemModelMmu},
        {"c9 CRm 3", Mcr(4, 9, 3, 0), kMemModelMmu},
        {"MRC c10", Mrc(3, 10, 0, 0), kMemModelMmu},
        {"c10 CRm 1", Mcr(4, 10, 1, 0), kMemModelMmu},
        {"c11", Mcr(4, 11, 0, 0), kMemModelMmu},
        {"c12", Mrc(3, 12, 0, 0), kMemModelMmu},
        {"c14 CRm 1", Mcr(4, 14, 1, 0), kMemModelMmu},
        {"c15 CRm 0", Mrc(3, 15, 0, 0), kMemModelMmu},
        {"MCR2", Mcr(4, 2, 0, 0) | 0xF0000000, kMemModelMmu},
        {"mpu c4", Mrc(3, 4, 0, 0), kMemModelMpu},
        {"mpu c8", Mcr(4, 8, 7, 0), kMemModelMpu},
        {"mpu c1 CRm 1", Mcr(4, 1, 1, 0), kMemModelMpu},
        {"mpu c9 CRm 1", Mcr(4, 9, 1, 0), kMemModelMpu},
        {"mpu c13", Mrc(3, 13, 0, 0), kMemModelMpu},
        {"mpu c15", Mrc(3, 15, 1, 0), kMemModelMpu},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh CPU. R3 is preset, so a refused MRC that still wrote it shows up.
        // R4 holds all ones, so a refused MCR that still stored it would change control, TTB or
        // the process id.
        Create(c.model);
        cpu->gpr[3] = 0x3333;
        cpu->gpr[4] = 0xFFFFFFFF;
        ArmCp15State before = *cpu->cp15;
        EXPECT_FALSE(Run(c.word)) << c.name;
        // Every refusal must also print the invalid-instruction diagnostic, not only raise the
        // undefined entry.
        EXPECT_NE(stderrText.find("Invalid instr"), std::string::npos) << c.name;
        EXPECT_EQ(cpu->gpr[3], 0x3333u) << c.name;
        EXPECT_EQ(cpu->cp15->control, before.control) << c.name;
        EXPECT_EQ(cpu->cp15->ttb, before.ttb) << c.name;
        EXPECT_EQ(cpu->fcsePid, 0u) << c.name;
    }
}

// With the xscale argument 0 and another main id, the access register opens all 16 coprocessors.
// Yet c1 op2 1, c14 and c15 CRm 1 are still refused.
TEST_F(Cp15Test, XScaleOnlyRegistersAreRefusedWithoutTheFlag) {
    cpuDestroy(cpu);
    // This bypasses CreateTestCpu, so stopFlags are not cleared here; Run clears them before each
    // word. TearDown still destroys this CPU.
    cpu = cpuCreate(0, &bus, kMemModelMmu, 0, 0x41000000, nullptr, nullptr, nullptr);
    EXPECT_EQ(cpu->cpAccess, 0xFFFFu);
    EXPECT_FALSE(Write(1, 0, 1, 1));
    EXPECT_FALSE(Write(14, 0, 0, 1));
    EXPECT_FALSE(Write(15, 1, 0, 1));
}

TEST_F(Cp15Test, UserModeCannotReachCp15) {
    cpuWriteCpsr(cpu, 0x10);
    cpu->gpr[3] = 7;
    CaptureStderr();
    // RunWord is used rather than Run, because Run would switch back to svc before the mode could
    // be checked.
    RunWord(cpu, Mrc(3, 0, 0, 0), 0x1000, false);
    GetCapturedStderr();
    EXPECT_EQ(cpu->curMode, kModeUnd);
    EXPECT_EQ(cpu->gpr[3], 7u);
}

TEST_F(Cp15Test, MrcToPcInterworks) {
    ASSERT_TRUE(Write(6, 0, 0, 0x2001));
    // An MRC with Rd 15 takes the value 0x2001 from c6: bit 0 sets T, PC becomes 0x2000, and a
    // redispatch stop is raised.
    ASSERT_TRUE(Run(Mrc(15, 6, 0, 0)));
    EXPECT_EQ(cpu->gpr[15], 0x2000u);
    EXPECT_EQ(cpu->flagT, 1);
    EXPECT_TRUE(cpu->stopFlags & kStopRedispatch);
}

TEST_F(Cp15Test, ControlWritesOfTheMmuVariant) {
    auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
    // C, I, W, Z, A and B are not modelled: the stored control keeps its value there.
    ASSERT_TRUE(Write(1, 0, 0, 0x4072 | 0x1000 | 0x4 | 0x8 | 0x800 | 0x2 | 0x80));
    // Bits 12, 2, 3, 11, 1 and 7 of the write are dropped. The stored value stays 0x4072 and no
    // stop is raised.
    EXPECT_EQ(cpu->cp15->control, 0x4072u);
    EXPECT_EQ(Read(1, 0, 0), 0x4072u | 2);
    EXPECT_EQ(cpu->stopFlags, 0u);

    // Bit 14 is not one the write can change: the stored control keeps it.
    ASSERT_TRUE(Write(1, 0, 0, 0x2072 | 0x300));
    // Writing 0x2372 stores 0x6372, because the old bit 14 (0x4000) survives. Bit 13 moves the
    // vector base, and bits 8 and 9 set S and R.
    EXPECT_EQ(cpu->cp15->control, 0x6372u);
    EXPECT_EQ(cpu->excVectorBase, 0xFFFF0000u);
    EXPECT_EQ(mmu->sBit, 1);
    EXPECT_EQ(mmu->rBit, 1);
    ASSERT_TRUE(Write(1, 0, 0, 0x0072));
    EXPECT_EQ(cpu->excVectorBase, 0u);
    EXPECT_EQ(mmu->sBit, 0);

    // Setting bit 0 does not translate at once: a countdown of 2 starts, kStopMmuSwitch is raised,
    // and tableBase stays kMmuOff.
    ASSERT_TRUE(Write(1, 0, 0, 0x0073));
    EXPECT_EQ(cpu->cp15->mmuSwitchCountdown, 2u);
    EXPECT_TRUE(cpu->stopFlags & kStopMmuSwitch);
    EXPECT_EQ(mmu->tableBase, kMmuOff);  // not before the switch ticks
}

TEST_F(Cp15Test, UnknownControlBitsHaltEmulationAndKeepTheProcess) {
    struct Case {
        uint32_t value;
        uint32_t changed;
    };
    // Bit 10, bit 15, or both: each write is accepted but halts the CPU, prints two lines naming
    // the changed bits, and leaves control at 0x4072.
    for (Case c : {Case{0x4472, 0x400}, Case{0xC072, 0x8000}, Case{0xC472, 0x8400}}) {
        Create(kMemModelMmu);
        ASSERT_TRUE(Write(1, 0, 0, c.value));
        char expected[160];
        std::snprintf(expected, sizeof expected,
                      "cp15: unknown bits changed (0x%08x) 0x00004072 -> 0x%08x, halting\nCP15: unknown bits changed\n",
                      c.changed, c.value);
        EXPECT_EQ(stderrText, expected);
        EXPECT_EQ(cpu->halted, 1);
        EXPECT_EQ(cpu->cp15->control, 0x4072u);
        // While halted, both run entry points execute nothing. Only cpuReset clears the halt.
        EXPECT_EQ(cpuRunMmu(cpu, 100), 0u);
        EXPECT_EQ(cpuExecArmMmu(cpu, 100), 0u);
        cpuReset(cpu, 0);
        EXPECT_EQ(cpu->halted, 0);
    }
}

TEST_F(Cp15Test, TtbWriteTakesEffectAtOnceWhileTranslating) {
    auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
    ASSERT_TRUE(Write(2, 0, 0, 0x4000));
    EXPECT_EQ(Read(2, 0, 0), 0x4000u);
    // With the MMU off, a TTB write only stores the register.
    EXPECT_EQ(mmu->tableBase, kMmuOff);
    // Translation is turned on by hand. A control write would only start the countdown shown in
    // ControlWritesOfTheMmuVariant.
    cpu->cp15->control |= 1;
    mmu->tableBase = 0x4000;
    uint16_t generation = mmu->generation;
    ASSERT_TRUE(Write(2, 0, 0, 0x8000));
    EXPECT_EQ(mmu->tableBase, 0x8000u);
    EXPECT_NE(mmu->generation, generation);
}

TEST_F(Cp15Test, EveryTlbOperationFlushesTheWholeTlb) {
    auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
    // Invalidate-all, the op2 1 forms on CRm 5 and 6, and even an MRC on c8 all bump the TLB
    // generation. The MRC (bit 20 set in the word) also writes 0 to R3.
    for (uint32_t word : {Mcr(4, 8, 7, 0), Mcr(4, 8, 5, 1), Mcr(4, 8, 6, 1), Mrc(3, 8, 0, 0)}) {
        uint16_t generation = mmu->generation;
        cpu->gpr[3] = 9;
        ASSERT_TRUE(Run(word));
        EXPECT_NE(mmu->generation, generation);
        if (word & (1u << 20)) {
            EXPECT_EQ(cpu->gpr[3], 0u);
        }
    }
}

TEST_F(Cp15Test, CacheOperations) {
    ArmDecodedCache* cache = cpu->icache;
    uint32_t generation = cache->generation;
    ASSERT_TRUE(Write(7, 7, 0, 0));
    // Each whole-cache invalidate bumps the decoded-cache generation by exactly one.
    EXPECT_EQ(cache->generation, generation + 1);
    ASSERT_TRUE(Write(7, 5, 2, 0));
    EXPECT_EQ(cache->generation, generation + 2);

    // One line: only when its tag matches the address.
    ArmDecodedLine& line = cache->lines[icacheLineIndex(0x00401020)];
    // This marks the line current for its address: the line gets the cache's generation and is
    // tagged with 0x00401020.
    line.generation = cache->generation;
    line.address = 0x00401020;
    ASSERT_TRUE(Write(7, 5, 1, 0x00801020));  // same index, another address
    EXPECT_EQ(line.generation, cache->generation);
    ASSERT_TRUE(Write(7, 7, 1, 0x00401020));
    // A matching single-line invalidate sets the line one generation behind, so it is stale
    // without the cache generation moving.
    EXPECT_EQ(line.generation, cache->generation - 1);

    // These other c7 operations are accepted but leave the generation unchanged.
    for (auto [crm, op2] : {std::pair{5, 6}, {0, 4}, {2, 5}, {6, 2}, {10, 4}, {14, 2}}) {
        uint32_t before = cache->generation;
        EXPECT_TRUE(Write(7, crm, op2, 0)) << crm << "," << op2;
        EXPECT_EQ(cache->generation, before);
    }
    // On wraparound, an invalidate from 0xFFFFFFFF goes to 1, not 0, and the line's generation
    // becomes 0. A line stamped before the wrap therefore cannot equal the new generation.
    cache->generation = 0xFFFFFFFF;
    line.generation = 0xFFFFFFFF;
    ASSERT_TRUE(Write(7, 7, 0, 0));
    EXPECT_EQ(cache->generation, 1u);
    EXPECT_EQ(line.generation, 0u);
}

TEST_F(Cp15Test, LockingOnlyReports) {
    // Lock operations only print. The icache lock reports the address and a 32-byte length.
    ASSERT_TRUE(Write(9, 1, 0, 0x1234));
    EXPECT_EQ(stderrText, "Attempt to lock 0x00001234+32 in icache\r\n");
    ASSERT_TRUE(Write(9, 2, 0, 1));
    EXPECT_EQ(stderrText, "Dcache now in lock mode\r\n");
    // Reading the dcache lock register returns 0 and leaves lock mode.
    EXPECT_EQ(Read(9, 2, 0), 0u);
    EXPECT_EQ(stderrText, "Dcache now out of lock mode\r\n");
    EXPECT_EQ(Read(1, 1, 3), 0u);
    EXPECT_EQ(stderrText, "sony cr1 bug?\n");
}

TEST_F(Cp15Test, AccessRegisterOpensCoprocessors) {
    bool reached = false;
    static bool* seen;
    seen = &reached;
    // A captureless lambda is needed to form the function pointer, so the flag is reached through
    // a static pointer instead of a capture.
    cpu->coprocSlots[0].mcrMrcF = [](ArmCpu*, void*, bool, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {
        *seen = true;
        return true;
    };
    const uint32_t mcrCp0 = 0xEE000010;
    // The XScale access register starts at 0, so this MCR to coprocessor 0 (0xEE000010) is
    // refused.
    EXPECT_FALSE(Run(mcrCp0));
    // Setting bit 0 of c15 CRm 1 opens coprocessor 0, and the same word then reaches the installed
    // handler.
    ASSERT_TRUE(Write(15, 1, 0, 1));
    EXPECT_TRUE(Run(mcrCp0));
    EXPECT_TRUE(reached);
}

TEST_F(Cp15Test, MpuVariantRegisters) {
    Create(kMemModelMpu);
    auto* mpu = static_cast<ArmMpuState*>(cpu->memProt);
    EXPECT_EQ(Read(0, 0, 0), 0x69052D06u);
    EXPECT_EQ(Read(1, 0, 0), 0x78u | 2);
    // The vector base and the enable follow every write, not only changes.
    ASSERT_TRUE(Write(1, 0, 0, 0xFFFFFFFF));
    // From an all-ones write, only the writable control bits are stored. Bit 13 and bit 0 drive
    // the vector base and the enable.
    EXPECT_EQ(cpu->cp15->control, 0x000FF0FDu | 0x70);
    EXPECT_EQ(cpu->excVectorBase, 0xFFFF0000u);
    EXPECT_EQ(mpu->enabled, 1);
    ASSERT_TRUE(Write(1, 0, 0, 0));
    EXPECT_EQ(cpu->excVectorBase, 0u);
    EXPECT_EQ(mpu->enabled, 0);

    ASSERT_TRUE(Write(2, 0, 0, 0x1A5));
    // c2 and c3 keep 8 bits: 0x1A5 reads back as 0xA5, and 0x15A as 0x5A.
    EXPECT_EQ(Read(2, 0, 0), 0xA5u);
    ASSERT_TRUE(Write(3, 0, 0, 0x15A));
    EXPECT_EQ(Read(3, 0, 0), 0x5Au);
    ASSERT_TRUE(Write(5, 0, 0, 0x1C003));
    // c5 keeps 16 bits (0x1C003 becomes 0xC003). Bits 0-1 (region 0) land in regions[7] and bits
    // 14-15 (region 7) in regions[0], so the array index is 7 minus the region.
    EXPECT_EQ(Read(5, 0, 0), 0xC003u);
    EXPECT_EQ(mpu->regions[7].ap, 3);  // ARM region 0
    EXPECT_EQ(mpu->regions[0].ap, 3);  // ARM region 7

    // Region registers read back with bits 7-11 cleared; CRm 11 is region 3.
    ASSERT_TRUE(Write(6, 3, 0, 0x00100FFF | 0x1));
    EXPECT_EQ(Read(6, 3, 0), 0x0010007Fu | 0x1);
    EXPECT_EQ(Read(6, 11, 5), 0x0010007Fu | 0x1);
    ASSERT_TRUE(Write(6, 11, 0, 0x00200000 | 20 << 1 | 1));
    EXPECT_EQ(Read(6, 3, 0), 0x00200000u | 20 << 1 | 1);
    // Region 3, written through CRm 11, is stored at index 4, following the same reversal.
    EXPECT_EQ(mpu->regions[4].base, 0x00200000u);

    // On the MPU, the lock operations sit at c9 CRm 0. Op2 0 is the icache lock and op2 1 the
    // dcache lock mode.
    ASSERT_TRUE(Write(9, 0, 0, 0x40));
    EXPECT_EQ(stderrText, "Attempt to lock 0x00000040+32 in icache\r\n");
    ASSERT_TRUE(Write(9, 0, 1, 0));
    EXPECT_EQ(stderrText, "Dcache now out of lock mode\r\n");
    uint32_t generation = cpu->icache->generation;
    // (7, 5, 0) invalidates the decoded cache by one generation.
    ASSERT_TRUE(Write(7, 5, 0, 0));
    EXPECT_EQ(cpu->icache->generation, generation + 1);
}

// The bare-metal ROM (tests/vexo/rom/cp15_rom.S) through the run loop as a SoC would run it:
// its console output is the golden file.
TEST(Cp15RomTest, ConsoleMatchesTheGoldenFile) {
    FlatBus bus(0x200000);
    std::ifstream rom(CP15_ROM_BIN, std::ios::binary);
    ASSERT_TRUE(rom);
    // The image fills memory from address 0. A short file leaves the rest zero.
    rom.read(reinterpret_cast<char*>(bus.memory.data()), std::streamsize(bus.memory.size()));
    ArmCpu* cpu = cpuCreate(0, &bus, kMemModelMmu, 1, 0x69052D06, nullptr, nullptr, nullptr);
    XScaleAccumulator accumulator{};
    // The accumulator is installed in coprocessor slot 0 for the ROM to use.
    cpu->coprocSlots[0] = {xscaleAccMia, nullptr, nullptr, xscaleAccMarMra, &accumulator};
    constexpr uint32_t kDone = 0x20;
    CaptureStderr();
    uint64_t total = 0;
    while (cpu->gpr[15] != kDone && total < 1000000) total += cpuRunMmu(cpu, 1000);
    // The ROM's console output arrives on stderr and is compared whole with the golden file.
    std::string console = GetCapturedStderr();
    EXPECT_EQ(cpu->gpr[15], kDone);
    std::ifstream golden(CP15_ROM_GOLDEN);
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(console, expected.str());
    cpuDestroy(cpu);
}

}  // namespace
