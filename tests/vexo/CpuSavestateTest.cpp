// The processor's savestate chunks: byte-identical round trips on both memory models, and
// damaged or old chunks refused with their line and the running state left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ArmRig.h"
#include "FlatBus.h"
#include "common/Savestate.h"
#include "tests/common/SavestateBytes.h"
#include "vexo/Cp15.h"
#include "vexo/CpuSavestate.h"
#include "vexo/DecodedCache.h"
#include "vexo/GuestMemory.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Runs the probe pass, then the save pass, and returns the bytes. A failing probe or save is
// recorded as a test failure, but the bytes are still returned.
std::vector<uint8_t> Save(ArmCpu* cpu) {
    SavestateProbe probe;
    return SavestateBytes(
        probe, [&](SavestateProbe& p) { EXPECT_TRUE(cpuProbeSavestate(cpu, p)); },
        [&](Savestate& s) { EXPECT_TRUE(cpuSaveState(cpu, s)); });
}

// The result of cpuLoadState must agree with loader.Failed(): a refused load has to mark the
// loader failed, and an accepted one must leave it clean.
bool Load(ArmCpu* cpu, const std::vector<uint8_t>& bytes) {
    SavestateLoader loader;
    EXPECT_TRUE(loader.Load(bytes.data(), bytes.size()));
    bool loaded = cpuLoadState(cpu, loader);
    EXPECT_EQ(loaded, !loader.Failed());
    return loaded;
}

// Offset in bytes of word `word` (0 = version) of chunk `type`.
size_t WordOffset(const std::vector<uint8_t>& bytes, uint32_t type, uint32_t word) {
    auto get = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    };
    // Layout: word 0 is the chunk count, followed by one 8-byte (type, size in words) pair per
    // chunk, then the bodies in table order.
    uint32_t count = get(0);
    // Bodies start past the table. With count 2 they start at byte 4 + 16 = 20, and if the first
    // chunk is 5 words long, the second body starts at 20 + 20 = 40.
    size_t body = 4 + 8 * size_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (get(4 + 8 * i) == type) return body + 4 * word;
        body += 4 * size_t(get(8 + 8 * i));
    }
    // A missing chunk fails the test and yields offset 0, which is the count word.
    ADD_FAILURE() << "no chunk " << std::hex << type;
    return 0;
}

// Overwrites one 32-bit word in place, in host byte order.
void Poke(std::vector<uint8_t>& bytes, uint32_t type, uint32_t word, uint32_t value) {
    std::memcpy(&bytes[WordOffset(bytes, type, word)], &value, 4);
}

// A CPU in a state with every saved field away from its reset value.
void Scramble(ArmCpu* cpu) {
    cpuWriteCpsr(cpu, 0x11 | 0xA0000000 | 0x08000000 | 0x80);  // fiq, N C Q, I
    // Each register differs from the others; for example R15 becomes 0xF004.
    for (uint32_t i = 0; i < 16; ++i) cpu->gpr[i] = 0x1000 * i + 4;
    for (uint32_t i = 0; i < 5; ++i) cpu->fiqSwapRegs[i] = 0x800 + i;
    cpu->spsr = 0x6000001F;
    cpu->instrAddr = 0xF000;
    for (uint32_t b = 0; b < kBankCount; ++b) cpu->modeBanks[b] = {0x100 + b, 0x200 + b, 0x13 + b};
    // Sets both interrupt inputs; after the round trip the target reads intPending 2.
    cpuIrq(cpu, false, true);
    cpuIrq(cpu, true, true);
    cpu->cpAccess = 0x3;
    cpu->excVectorBase = 0xFFFF0000;
    cpu->fcsePid = 0x06000000;
    cpu->paceOffset = -0x1000;
    cpu->paceActive = 0;
    // This is a global, not a field of this CPU, so every CPU in the process sees the change.
    m68kGuestMemory.privilege = 1;
    // The casts below are only valid for the matching memModel.
    if (cpu->memModel == kMemModelMmu) {
        auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
        mmu->domainAccess = 0x5;
        mmu->sBit = 1;
        cpu->cp15->control = 0x4073;
        cpu->cp15->ttb = 0x4000;
        // tableBase is kept equal to ttb; the round-trip test expects 0x4000 back.
        mmu->tableBase = 0x4000;
        cpu->cp15->fsr = 0xF5;
        cpu->cp15->far = 0x1234;
        cpu->cp15->auxControl = 0x30;
    } else {
        auto* mpu = static_cast<ArmMpuState*>(cpu->memProt);
        // A region register is base | size code << 1 | enable bit. Region 0 uses size code 31, the
        // whole space; region 2 uses code 20 at 0x200000.
        mpuSetRegion(mpu, 0, 0x00000000 | 31 << 1 | 1);
        mpuSetRegion(mpu, 2, 0x00200000 | 20 << 1 | 1);
        mpuSetAccess(mpu, 0x3F0F);
        mpuSetCacheable(mpu, 0x81);
        mpu->bufferableBits = 0x42;
        mpu->enabled = 1;
        cpu->cp15->control = 0x2079;
    }
}

// Parameterised by memory model. Both CPUs share one bus: `cpu` is the source of a savestate and
// `other` is where it is loaded.
class CpuSavestateTest : public testing::TestWithParam<uint8_t> {
protected:
    void SetUp() override {
        cpu = CreateTestCpu(&bus, GetParam());
        other = CreateTestCpu(&bus, GetParam());
    }
    void TearDown() override {
        cpuDestroy(cpu);
        cpuDestroy(other);
    }
    FlatBus bus{0x10000};
    ArmCpu* cpu = nullptr;
    ArmCpu* other = nullptr;
};

TEST_P(CpuSavestateTest, SaveLoadSaveIsByteIdentical) {
    Scramble(cpu);
    std::vector<uint8_t> first = Save(cpu);
    // Read before the load so that the check below can show the load changed it.
    uint32_t generation = other->icache->generation;
    ASSERT_TRUE(Load(other, first));
    EXPECT_EQ(Save(other), first);
    EXPECT_NE(other->icache->generation, generation);
    // The mode is taken from the restored CPSR, whose low bits are 0x11.
    EXPECT_EQ(other->curMode, kModeFiq);
    EXPECT_EQ(other->intPending, 2);
    // F is clear with interrupts pending: the interrupt bit is recomputed.
    EXPECT_TRUE(other->stopFlags & kStopInterrupt);
    // The region map is compared byte for byte because it is derived state that the load rebuilds.
    // Region n is found at regions[7 - n].
    if (GetParam() == kMemModelMpu) {
        auto* a = static_cast<ArmMpuState*>(cpu->memProt);
        auto* b = static_cast<ArmMpuState*>(other->memProt);
        EXPECT_EQ(std::memcmp(a->map, b->map, sizeof a->map), 0);
        EXPECT_EQ(b->regions[7 - 2].ap, a->regions[7 - 2].ap);
        EXPECT_EQ(b->regions[7].cacheable, 2);
    } else {
        EXPECT_EQ(static_cast<ArmMmuState*>(other->memProt)->tableBase, 0x4000u);
    }
    // The same CPU loading its own state keeps the region map as it was.
    ASSERT_TRUE(Load(cpu, first));
    EXPECT_EQ(Save(cpu), first);
}

// Chunk sizes are counted in 32-bit words; WordOffset multiplies them by 4.
TEST_P(CpuSavestateTest, ChunkSizesAndVersions) {
    SavestateProbe probe;
    ASSERT_TRUE(cpuProbeSavestate(cpu, probe));
    // Three chunks are common to both models; each model adds its own two below.
    std::map<uint32_t, uint32_t> expected = {{kChunkPace, 22}, {kChunkPatchDispatch, 76}, {kChunkCpu, 51}};
    if (GetParam() == kMemModelMmu) {
        expected[kChunkMmu] = 4;
        expected[kChunkCp15Mmu] = 8;
    } else {
        expected[kChunkMpu] = 12;
        expected[kChunkCp15Mpu] = 4;
    }
    EXPECT_EQ(probe.Chunks(), expected);
    std::vector<uint8_t> bytes = Save(cpu);
    uint32_t version;
    std::memcpy(&version, &bytes[WordOffset(bytes, kChunkCpu, 0)], 4);
    // Word 0 of each chunk is its version: the CPU chunk writes 3 and the pace chunk writes 1.
    EXPECT_EQ(version, 3u);
    std::memcpy(&version, &bytes[WordOffset(bytes, kChunkPace, 0)], 4);
    EXPECT_EQ(version, 1u);
    uint32_t note;
    // This is 0xFF00 on a fresh CPU. The damage case below writes 0xFF09 here and is refused for 9
    // pending tail patches, so the low byte holds that count.
    std::memcpy(&note, &bytes[WordOffset(bytes, kChunkPatchDispatch, 73)], 4);
    EXPECT_EQ(note, 0xFF00u);
}

TEST_P(CpuSavestateTest, DamagedChunksFailAndChangeNothing) {
    Scramble(cpu);
    const std::vector<uint8_t> good = Save(cpu);
    struct Case {
        const char* name;
        uint32_t type;
        uint32_t word;
        uint32_t value;
        const char* line;
        bool mpuOnly;
    };
    // An older CPU version (2) and a newer one (4) are refused with different lines. Word 4 + 3
    // holds region 4, because regions are saved from 7 down; 0x00100F80 | 5 << 1 | 1 gives the
    // 0x00100f8b in the line.
    const Case cases[] = {
        {"cpu version 2", kChunkCpu, 0, 2, "not restoring incompatible CPU savestate version 2\n", false},
        {"invalid mode", kChunkCpu, 24, 0x15, "failed to restore cpu: invalid mode 0x15\n", false},
        {"nine tail patches", kChunkPatchDispatch, 73, 0xFF09,
         "failed to restore patchDispatch: 9 pending tail patches\n", false},
        {"cpu version 4", kChunkCpu, 0, 4, "failed to restore cpu: unsupported savestate version 4\n", false},
        // CP15 clears bits 7-11 of every region register: no guest holds one with them set.
        {"region bits 7-11", kChunkMpu, 4 + 3, 0x00100F80 | 5 << 1 | 1,
         "failed to restore mpu: region 4 register 0x00100f8b has bits 7-11 set\n", true},
    };
    for (const Case& c : cases) {
        if (c.mpuOnly && GetParam() != kMemModelMpu) continue;
        // Each case damages a fresh copy, so the cases do not add up.
        std::vector<uint8_t> bytes = good;
        Poke(bytes, c.type, c.word, c.value);
        // The target's own state before the load; a refused load must leave it byte for byte
        // unchanged.
        const std::vector<uint8_t> before = Save(other);
        uint32_t generation = other->icache->generation;
        CaptureStderr();
        EXPECT_FALSE(Load(other, bytes)) << c.name;
        EXPECT_EQ(GetCapturedStderr(), c.line) << c.name;
        EXPECT_EQ(Save(other), before) << c.name;
        // An unchanged generation shows the decoded cache was not disturbed by the refused load.
        EXPECT_EQ(other->icache->generation, generation) << c.name;
    }
}

TEST_P(CpuSavestateTest, MissingChunkIsNamed) {
    // A savestate of the other memory model lacks this model's two chunks.
    ArmCpu* foreign = CreateTestCpu(&bus, GetParam() == kMemModelMmu ? kMemModelMpu : kMemModelMmu);
    std::vector<uint8_t> bytes = Save(foreign);
    // Only the bytes are needed; the foreign CPU is destroyed before the load.
    cpuDestroy(foreign);
    const std::vector<uint8_t> before = Save(other);
    CaptureStderr();
    EXPECT_FALSE(Load(other, bytes));
    std::string text = GetCapturedStderr();
    std::string name = GetParam() == kMemModelMmu ? "mmu" : "mpu";
    // find is used because the captured text may hold more than one line; both missing chunks must
    // be named.
    EXPECT_NE(text.find("failed to restore " + name + ": missing savestate\n"), std::string::npos) << text;
    EXPECT_NE(text.find("failed to restore cp15" + name + ": missing savestate\n"), std::string::npos) << text;
    EXPECT_EQ(Save(other), before);
}

TEST_P(CpuSavestateTest, RestoredStopFlags) {
    Scramble(cpu);
    cpuWriteCpsr(cpu, 0xD3);  // svc, F set
    cpu->stopFlags = kStopInterrupt | kStopSlice;
    std::vector<uint8_t> bytes = Save(cpu);
    ASSERT_TRUE(Load(other, bytes));
    // F set: no interrupt bit, whatever the saved word said; the event bit is kept.
    EXPECT_EQ(other->stopFlags & kStopInterrupt, 0u);
    EXPECT_TRUE(other->stopFlags & kStopSlice);
    if (GetParam() == kMemModelMmu) {
        // The second load reuses the same bytes with word 7 of the CP15 MMU chunk set to 1, and it
        // goes into the already-loaded CPU.
        Poke(bytes, kChunkCp15Mmu, 7, 1);
        ASSERT_TRUE(Load(other, bytes));
        EXPECT_TRUE(other->stopFlags & kStopMmuSwitch);
    }
}

// Whatever a guest programs through CP15 comes back: regions of any size code, those below a
// page included (each governs the page of its base), round-trip byte for byte and decide the
// same writes.
TEST(CpuSavestateGuestTest, RegionsAGuestProgramsThroughCp15RoundTrip) {
    FlatBus bus{0x10000};
    ArmCpu* cpu = CreateTestCpu(&bus, kMemModelMpu);
    ArmCpu* other = CreateTestCpu(&bus, kMemModelMpu);
    // With vectors at 0, the check in the lambda can see an undefined-instruction trap as a change
    // to und mode.
    cpu->excVectorBase = 0;
    // Moves `value` through R4 by running one MCR at 0x1000. A rejected register write shows up as
    // und mode.
    auto mcr = [&](uint32_t crn, uint32_t crm, uint32_t value) {
        cpu->gpr[4] = value;
        RunWord(cpu, Mcr(4, crn, crm, 0), 0x1000, false);
        ASSERT_NE(cpu->curMode, kModeUnd) << "c" << crn << ", c" << crm;
    };
    const struct {
        uint32_t region;
        uint32_t value;
    } writes[] = {
        {0, 0x00000000 | 31 << 1 | 1},  // the whole space, not writable
        {3, 0x00100040 | 5 << 1 | 1},   // 64 bytes
        {5, 0x00200000 | 0 << 1 | 1},   // 2 bytes, the smallest size code
        {6, 0x00300000 | 10 << 1 | 1},  // 2 KiB, one below a page
        {7, 0x00400000 | 4 << 1},       // below a page and disabled
    };
    for (const auto& w : writes) mcr(6, w.region, w.value);
    // Each region has two access bits at 2n, so 3 << 6 is region 3, 3 << 10 is region 5 and 3 <<
    // 12 is region 6.
    mcr(5, 0, 3u << 6 | 3u << 10 | 3u << 12);  // regions 3, 5 and 6 writable
    mcr(1, 0, 0x78 | 1);                         // protection unit on

    const std::vector<uint8_t> saved = Save(cpu);
    for (const auto& w : writes) {
        uint32_t word;
        // The MPU chunk stores four words first, then the region registers from region 7 down, so
        // region n sits at word 4 + 7 - n. Each must hold exactly what the guest wrote.
        std::memcpy(&word, &saved[WordOffset(saved, kChunkMpu, 4 + 7 - w.region)], 4);
        EXPECT_EQ(word, w.value) << "region " << w.region;
    }
    CaptureStderr();
    ASSERT_TRUE(Load(other, saved));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(Save(other), saved);
    auto* live = static_cast<ArmMpuState*>(cpu->memProt);
    auto* restored = static_cast<ArmMpuState*>(other->memProt);
    EXPECT_EQ(std::memcmp(live->map, restored->map, sizeof live->map), 0);
    const struct {
        uint32_t address;
        bool allowed;
    } stores[] = {
        {0x00100000, true},  // the page of the 64-byte region's base, outside its 64 bytes
        {0x00100FFC, true},
        {0x00101000, false},
        {0x00200000, true},
        {0x00300000, true},
        {0x00400000, false},  // the disabled region's page
        {0x00000000, false},
    };
    // The allowed bit must match the table, and the whole result must match the live unit. For
    // example, 0x00101000 lies past the 64-byte region's page, so region 0, which is not writable,
    // decides it.
    for (const auto& store : stores) {
        EXPECT_EQ((mpuCheckAccess(restored, store.address, true, true) & kMpuAllowed) != 0, store.allowed)
            << std::hex << store.address;
        EXPECT_EQ(mpuCheckAccess(restored, store.address, true, true),
                  mpuCheckAccess(live, store.address, true, true));
    }
    cpuDestroy(cpu);
    cpuDestroy(other);
}

// The native core's double: registers in a plain record.
ArmNativeRegs gNative;
// Records the flag of the last register store, so a test can see whether the opcode was restored.
bool gWithOpcode;
// The sixth hook copies the record out. The seventh stores into it, keeping the old opcode unless
// withOpcode is set.
const ArmNativeHooks kNativeDouble = {
    nullptr, nullptr, nullptr, nullptr, nullptr, [](ArmNativeRegs* regs) { *regs = gNative; },
    [](const ArmNativeRegs* regs, bool withOpcode) {
        uint32_t opcode = gNative.opcode;
        gNative = *regs;
        if (!withOpcode) gNative.opcode = opcode;
        gWithOpcode = withOpcode;
    }};

TEST_P(CpuSavestateTest, NativeRegistersAndTheVersionZeroPaceChunk) {
    // The hooks are global; they are removed at the end so other tests run without them.
    cpuSetNativeHooks(&kNativeDouble);
    for (uint32_t i = 0; i < 8; ++i) {
        gNative.d[i] = 0xD0 + i;
        gNative.a[i] = 0xA0 + i;
    }
    gNative.pc = 0x10C0;
    gNative.sr = 0x2715;
    gNative.stateBlock = 0x8000;
    gNative.opcode = 0x4E75;
    std::vector<uint8_t> bytes = Save(cpu);
    uint32_t word;
    // Word 18 of the pace chunk holds the native status register.
    std::memcpy(&word, &bytes[WordOffset(bytes, kChunkPace, 18)], 4);
    EXPECT_EQ(word, 0x2715u);
    const ArmNativeRegs saved = gNative;
    gNative = {};
    // A sentinel opcode, so the test can tell whether the load restored it.
    gNative.opcode = 0x1234;
    ASSERT_TRUE(Load(other, bytes));
    EXPECT_TRUE(gWithOpcode);
    EXPECT_EQ(std::memcmp(&gNative, &saved, sizeof saved), 0);
    // With version 0 the registers are still restored, but the opcode is not: gWithOpcode is false
    // and the sentinel survives.
    Poke(bytes, kChunkPace, 0, 0);
    gNative.opcode = 0x1234;
    ASSERT_TRUE(Load(other, bytes));
    EXPECT_FALSE(gWithOpcode);
    EXPECT_EQ(gNative.opcode, 0x1234u);
    EXPECT_EQ(gNative.d[7], 0xD7u);
    cpuSetNativeHooks(nullptr);
}

// Each test above runs once per memory model, named Mmu and Mpu.
INSTANTIATE_TEST_SUITE_P(BothModels, CpuSavestateTest, testing::Values(kMemModelMmu, kMemModelMpu),
                         [](const testing::TestParamInfo<uint8_t>& info) {
                             return info.param == kMemModelMmu ? std::string("Mmu") : std::string("Mpu");
                         });

}  // namespace
