// The hypercall words: the division routines with their hand-backs to the guest, the block copy
// with its faults and its decoded-cache invalidation, and PACE's entry, resume and return with
// the frame they leave on the ARM stack. The native 68k core is a double here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ArmRig.h"
#include "FlatBus.h"
#include "common/Diagnostics.h"
#include "vexo/Cp15.h"
#include "vexo/DecodedCache.h"
#include "vexo/Decoder.h"
#include "vexo/GuestMemory.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"
#include "vexo/Pace.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// First-level table for MapSections, which writes only the four descriptors covering the first 4
// MiB.
constexpr uint32_t kTableBase = 0x4000;
// The one state block the double refuses, so PaceEntryFaults can drive the failed-load path.
constexpr uint32_t kBadStateBlock = 0xBAD0;

// The native core's double: records the state block it was handed; a block at kBadStateBlock
// fails as a read of it would.
uint32_t gLoadedBlock;
uint8_t gLoadedPrivilege;
// Records the block and the guest-memory privilege seen at the call. For kBadStateBlock it fills
// the fault fields as a read of the block's second word would: 0xBAD0 + 4 = 0xBAD4, code 0x05, not
// a write. PaceEntryFaults expects these back as the logged address, FAR and FSR.
bool Load68kState(ArmCpu*, uint32_t stateBlock) {
    gLoadedBlock = stateBlock;
    gLoadedPrivilege = m68kGuestMemory.privilege;
    if (stateBlock != kBadStateBlock) return true;
    m68kGuestMemory.faultCode = 0x05;
    m68kGuestMemory.faultAddress = stateBlock + 4;
    m68kGuestMemory.faultWrite = 0;
    return false;
}
// Only the fifth slot holds a function; the others are null.
const ArmNativeHooks kNativeDouble = {nullptr, nullptr, nullptr, nullptr, Load68kState, nullptr, nullptr};

class HypercallTest : public testing::Test {
protected:
    void SetUp() override {
        EnableLogPrintf();
        // The hooks are set process-wide, not per CPU, so TearDown puts back nullptr to keep the
        // double out of other suites.
        cpuSetNativeHooks(&kNativeDouble);
        Create(kMemModelMmu);
    }
    void TearDown() override {
        cpuDestroy(cpu);
        cpuSetNativeHooks(nullptr);
    }
    // Destroys any earlier CPU so a test can switch memory model mid-way, as the loops in
    // Divisions and OnlyTheEightWordsInArmState do. High vectors put a data abort at 0xFFFF0010,
    // as CopyInChunksFaultingInTheThird checks.
    void Create(uint8_t model) {
        if (cpu) cpuDestroy(cpu);
        cpu = cpuCreate(0, &bus, model, 1, 0x69052D06, nullptr, &pace, nullptr);
        cpu->stopFlags = 0;
        cpu->excVectorBase = 0xFFFF0000;
    }
    // MMU on with 1 MiB identity sections (AP 3, cacheable) for the first `mapped` MiB; domain 0
    // is a client.
    void MapSections(uint32_t mapped) {
        // Descriptor 0xC0E is a section (low bits 10) with C and B set and AP 3. For mapped = 1,
        // entry 0 is 0x00000C0E and entry 1 is 0, so any access at 0x100000 is a section
        // translation fault.
        for (uint32_t mb = 0; mb < 4; ++mb) bus.Put32(kTableBase + 4 * mb, mb < mapped ? mb << 20 | 0xC0E : 0);
        auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
        // Domain 0 field 01: client, so the AP bits are checked.
        mmu->domainAccess = 1;
        mmu->tableBase = kTableBase;
        // Control bit 0 turns translation on; the new TLB generation follows so the mapping is
        // read from the table just written.
        cpu->cp15->control |= 1;
        mmuNewTlbGeneration(mmu);
    }
    // Calls the decoded handler directly, with no fetch. R15 holds instruction + 4 as the handlers
    // expect, so an abort raised here leaves LR = address + 8 (0x8008 for the default).
    void Run(uint32_t word, uint32_t address = 0x8000) {
        cpu->instrAddr = address;
        cpu->gpr[15] = address + 4;
        ArmInstrHandler handler =
            cpu->memModel == kMemModelMmu ? cpuPrvDecodeArmMmu(word) : cpuPrvDecodeArmMpu(word);
        handler(cpu, word);
    }

    // 4 MiB of bus: reads at 0x400000 and above fail, which the PACE frame tests use to fault at a
    // chosen slot.
    FlatBus bus{0x400000};
    // The later tests run the entry word at entryAddr, the re-entry at entryAddr + 4 and the
    // resume at entryAddr + 8.
    PaceHookInfo pace{0x20000, 0x20004, 0x20008, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ArmCpu* cpu = nullptr;
};

// R1 is the dividend and R0 the divisor for udiv and sdiv, for example 10 / 3 gives R0 = 3, R1 =
// 1. The div10 forms divide R0 by ten, so R1's 0x55 plays no part. Signed results truncate toward
// zero: -7 / 2 is -3 remainder -1, and 0x80000000 / -1 stays 0x80000000. R2, R3 and the flags must
// survive, and control returns to LR.
TEST_F(HypercallTest, Divisions) {
    struct Case {
        const char* name;
        uint32_t word, r0, r1;
        uint32_t q, r;
    };
    const Case cases[] = {
        {"udiv", 0xFFF9EE90, 3, 10, 3, 1},
        {"udiv max", 0xFFF9EE90, 0xFFFFFFFF, 0xFFFFFFFE, 0, 0xFFFFFFFE},
        {"sdiv", 0xFFF9EE91, 2, uint32_t(-7), uint32_t(-3), uint32_t(-1)},
        {"sdiv overflow", 0xFFF9EE91, uint32_t(-1), 0x80000000, 0x80000000, 0},
        {"sdiv negative divisor", 0xFFF9EE91, uint32_t(-4), 9, uint32_t(-2), 1},
        {"udiv10", 0xFFF9EE92, 0xFFFFFFFF, 0x55, 429496729, 5},
        {"sdiv10", 0xFFF9EE93, uint32_t(-15), 0x55, uint32_t(-1), uint32_t(-5)},
        {"sdiv10 small", 0xFFF9EE93, uint32_t(-7), 0x55, 0, uint32_t(-7)},
        {"sdiv10 min", 0xFFF9EE93, 0x80000000, 0x55, uint32_t(-214748364), uint32_t(-8)},
    };
    // Both decoders must map these words to the same behaviour.
    for (uint8_t model : {kMemModelMmu, kMemModelMpu}) {
        Create(model);
        for (const Case& c : cases) {
            cpu->gpr[0] = c.r0;
            cpu->gpr[1] = c.r1;
            cpu->gpr[2] = 0x2222;
            cpu->gpr[3] = 0x3333;
            cpu->gpr[14] = 0x9000;
            cpu->flagsNZCV = 0x10000000;
            Run(c.word);
            EXPECT_EQ(cpu->gpr[0], c.q) << c.name;
            EXPECT_EQ(cpu->gpr[1], c.r) << c.name;
            EXPECT_EQ(cpu->gpr[2], 0x2222u) << c.name;
            EXPECT_EQ(cpu->gpr[3], 0x3333u) << c.name;
            EXPECT_EQ(cpu->gpr[15], 0x9000u) << c.name;
            EXPECT_EQ(cpu->flagsNZCV, 0x10000000u) << c.name;
            EXPECT_EQ(cpu->stopFlags, 0u) << c.name;
        }
    }
}

// With a zero divisor the handler does not return to LR.
TEST_F(HypercallTest, DivisionByZeroFallsThroughIntoTheRoutine) {
    for (uint32_t word : {0xFFF9EE90u, 0xFFF9EE91u}) {
        cpu->gpr[0] = 0;
        cpu->gpr[1] = 1234;
        cpu->gpr[2] = 0x2222;
        cpu->gpr[14] = 0x9000;
        cpu->flagsNZCV = 0x90000000;  // N and V
        Run(word);
        EXPECT_EQ(cpu->gpr[0], 0u);
        EXPECT_EQ(cpu->gpr[1], 1234u);
        EXPECT_EQ(cpu->gpr[2], 0u);
        // Execution continues at the word after the hypercall (instruction + 4), with R2 cleared,
        // so the guest's own routine handles the zero.
        EXPECT_EQ(cpu->gpr[15], 0x8004u);
        // The signed routine's ANDS R2, R0, #0x80000000: N clear, Z and C set, V kept.
        EXPECT_EQ(cpu->flagsNZCV, word == 0xFFF9EE90 ? 0x90000000u : 0x70000000u);
    }
}

// LR bit 0 selects Thumb: PC is 0x9000, and a redispatch is requested because the state changed.
TEST_F(HypercallTest, ReturnInterworks) {
    cpu->gpr[0] = 10;
    cpu->gpr[14] = 0x9001;
    Run(0xFFF9EE92);
    EXPECT_EQ(cpu->gpr[15], 0x9000u);
    EXPECT_EQ(cpu->flagT, 1);
    EXPECT_EQ(cpu->stopFlags, uint32_t(kStopRedispatch));
}

// EE90 to EE94 and ACE0 to ACE2 are the eight; EE95 just past them is undefined.
TEST_F(HypercallTest, OnlyTheEightWordsInArmState) {
    for (uint8_t model : {kMemModelMmu, kMemModelMpu}) {
        Create(model);
        CaptureStderr();
        cpu->gpr[14] = 0x9000;
        Run(0xFFF9EE95);
        EXPECT_EQ(cpu->curMode, kModeUnd);
        EXPECT_NE(GetCapturedStderr().find("Invalid instr 0xfff9ee95"), std::string::npos);
    }
    EXPECT_EQ(cpuPrvDecodeArmMmu(0xFFF9EE92), cpuPrvDecodeArmMpu(0xFFF9EE92));
    // In Thumb state the ARM-word decoders give a hypercall word the same handler as the undefined
    // EE95, so these words only act in ARM state.
    EXPECT_EQ(cpuPrvDecodeArmWordThumbMmu(0xFFF9EE92), cpuPrvDecodeArmWordThumbMmu(0xFFF9EE95));
    EXPECT_EQ(cpuPrvDecodeArmWordThumbMpu(0xFFF9ACE0), cpuPrvDecodeArmWordThumbMpu(0xFFF9EE95));
}

TEST_F(HypercallTest, CopyInChunksFaultingInTheThird) {
    MapSections(1);
    // 0x100000 - 9000 = 0xF2D8: the first 9000 bytes land in the mapped MiB and byte 9001 hits the
    // unmapped one. FAR must name that first unmapped byte, and nothing past it is written.
    const uint32_t source = 0x10000, destination = 0x100000 - 9000;
    for (uint32_t i = 0; i < 10000; ++i) bus.memory[source + i] = uint8_t(i * 7 + 1);
    cpu->gpr[0] = destination;
    cpu->gpr[1] = source;
    cpu->gpr[2] = 10000;
    cpu->gpr[14] = 0x9000;
    CaptureStderr();
    Run(0xFFF9EE94);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(cpu->curMode, kModeAbt);
    EXPECT_EQ(cpu->gpr[14], 0x8008u);
    EXPECT_EQ(cpu->gpr[15], 0xFFFF0010u);
    EXPECT_EQ(cpu->cp15->far, 0x100000u);
    EXPECT_EQ(cpu->cp15->fsr, 0x05u);  // section translation fault, domain 0
    EXPECT_EQ(std::memcmp(&bus.memory[destination], &bus.memory[source], 9000), 0);
    EXPECT_EQ(bus.memory[0x100000], 0);
}

TEST_F(HypercallTest, CopyOnTheProtectionUnitRecordsNothing) {
    Create(kMemModelMpu);
    auto* mpu = static_cast<ArmMpuState*>(cpu->memProt);
    // Region 0 at base 0, size field 20 giving 2^21 bytes, enable bit set. The copy of 200 bytes
    // to 0x200000 - 100 crosses its end.
    mpuSetRegion(mpu, 0, 0x00000000 | 20 << 1 | 1);  // 2 MiB
    mpuSetAccess(mpu, 0x0003);
    mpu->enabled = 1;
    cpu->cp15->far = 0x11;
    cpu->gpr[0] = 0x200000 - 100;
    cpu->gpr[1] = 0x1000;
    cpu->gpr[2] = 200;
    Run(0xFFF9EE94);
    EXPECT_EQ(cpu->curMode, kModeAbt);
    // The protection unit path aborts without changing FAR, so the preset 0x11 stays.
    EXPECT_EQ(cpu->cp15->far, 0x11u);
}

TEST_F(HypercallTest, CopyEdges) {
    // Nothing to copy: the handler returns at once.
    cpu->gpr[0] = 0x3000;
    cpu->gpr[1] = 0x1000;
    cpu->gpr[2] = 0;
    cpu->gpr[14] = 0x9000;
    ArmDecodedCache* cache = cpu->icache;
    // Marking the line with the current generation makes it valid for 0x3000, so the test can
    // watch it being invalidated.
    ArmDecodedLine& line = cache->lines[icacheLineIndex(0x3000)];
    line.generation = cache->generation;
    line.address = 0x3000;
    Run(0xFFF9EE94);
    EXPECT_EQ(cpu->gpr[15], 0x9000u);

    // A destination not on a line boundary still invalidates the line that holds it.
    cpu->gpr[0] = 0x3011;
    cpu->gpr[2] = 4;
    Run(0xFFF9EE94);
    // Invalidating a line sets its generation to one below the cache's.
    EXPECT_EQ(line.generation, cache->generation - 1);
    // The copy leaves its argument registers as they were.
    EXPECT_EQ(cpu->gpr[0], 0x3011u);
    EXPECT_EQ(cpu->gpr[1], 0x1000u);
    EXPECT_EQ(cpu->gpr[2], 4u);

    // A range ending in the top line of the address space, and one wrapping past 0: the walk
    // ends, and the wrapped lines at 0 are invalidated. The bus has nothing up there: abort.
    for (auto [destination, length] : {std::pair{0xFFFFFFF0u, 8u}, {0xFFFFFFE0u, 0x40u}}) {
        ArmDecodedLine& low = cache->lines[icacheLineIndex(0)];
        low.generation = cache->generation;
        low.address = 0;
        // Each run ends in abort mode, so the CPSR goes back to masked svc before the next one.
        cpuWriteCpsr(cpu, 0xD3);
        cpu->gpr[0] = destination;
        cpu->gpr[2] = length;
        Run(0xFFF9EE94);
        EXPECT_EQ(cpu->curMode, kModeAbt);
        EXPECT_EQ(cpu->cp15->far, destination);
        EXPECT_EQ(cpu->cp15->fsr, 10u);
        EXPECT_EQ(low.generation == cache->generation, destination == 0xFFFFFFF0u);
    }

    // 4 MiB or more: a new generation.
    cpuWriteCpsr(cpu, 0xD3);
    uint32_t generation = cache->generation;
    cpu->gpr[0] = 0x100000;
    cpu->gpr[1] = 0x100000;
    cpu->gpr[2] = 4u << 20;
    Run(0xFFF9EE94);
    // Above the size threshold the whole cache is dropped with a single generation bump instead of
    // a walk over the lines.
    EXPECT_EQ(cache->generation, generation + 1);
}

TEST_F(HypercallTest, CopiedCodeIsFetchedAfresh) {
    MapSections(1);
    const uint32_t code = 0x2000;
    bus.Put32(code, 0xE3A00001);        // MOV R0, #1
    bus.Put32(0x1000, 0xE3A00002);      // MOV R0, #2
    uint8_t status;
    uint32_t word;
    ArmInstrHandler handler;
    // This fetch fills the decoded cache with MOV R0, #1, so the later fetch shows whether the
    // copy invalidated it.
    ASSERT_TRUE(cpuPrvFetchArmMmu(cpu->icache, code, &status, &word, &handler));
    EXPECT_EQ(word, 0xE3A00001u);
    cpu->gpr[0] = code;
    cpu->gpr[1] = 0x1000;
    cpu->gpr[2] = 4;
    cpu->gpr[14] = 0x9000;
    Run(0xFFF9EE94);
    ASSERT_EQ(cpu->gpr[15], 0x9000u);
    ASSERT_TRUE(cpuPrvFetchArmMmu(cpu->icache, code, &status, &word, &handler));
    EXPECT_EQ(word, 0xE3A00002u);
    handler(cpu, word);
    EXPECT_EQ(cpu->gpr[0], 2u);
}

TEST_F(HypercallTest, PaceEntryPushesTheFrameAndReturnRemovesIt) {
    for (uint32_t i = 0; i < 15; ++i) cpu->gpr[i] = 0x100 + i;
    cpu->gpr[0] = 0x30000;
    cpu->gpr[13] = 0x1000;
    cpu->gpr[14] = 0x9001;
    // The frame takes ten words below SP, 0x1000 - 40 = 0xFD8, holding R0, R4 to R11 and LR in
    // that order.
    Run(0xFFF9ACE0, pace.entryAddr);
    EXPECT_EQ(cpu->gpr[13], 0xFD8u);
    const uint32_t frame[] = {0x30000, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10A, 0x10B, 0x9001};
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(bus.Get32(0xFD8 + 4 * i), frame[i]) << i;
    EXPECT_EQ(cpu->paceActive, 1);
    EXPECT_EQ(cpu->paceOffset, 0);
    EXPECT_EQ(cpu->gpr[15], pace.entryAddr + 4);
    EXPECT_TRUE(cpu->stopFlags & kStopRedispatch);
    EXPECT_EQ(gLoadedBlock, 0x30000u);
    // The 68k state block is loaded with guest-memory privilege 1.
    EXPECT_EQ(gLoadedPrivilege, 1);

    // The saved registers are cleared so their restoration from the frame is observable.
    for (uint32_t i = 4; i < 12; ++i) cpu->gpr[i] = 0;
    cpu->gpr[14] = 0;
    cpu->stopFlags = 0;
    // The pop restores R4 to R11 and LR, puts the saved R0 (the state block) in R1 and zeroes R0.
    // It then returns through LR with interworking: 0x9001 gives PC 0x9000 in Thumb.
    cpuPrvPaceReturn(cpu);
    EXPECT_EQ(cpu->gpr[13], 0x1000u);
    EXPECT_EQ(cpu->gpr[0], 0u);
    EXPECT_EQ(cpu->gpr[1], 0x30000u);
    for (uint32_t i = 4; i < 12; ++i) EXPECT_EQ(cpu->gpr[i], 0x100 + i) << i;
    EXPECT_EQ(cpu->gpr[14], 0x9001u);
    EXPECT_EQ(cpu->gpr[15], 0x9000u);
    EXPECT_EQ(cpu->flagT, 1);
    EXPECT_EQ(cpu->paceActive, 0);
    EXPECT_TRUE(cpu->stopFlags & kStopRedispatch);
}

TEST_F(HypercallTest, PaceEntryFaults) {
    // A misaligned SP faults on the first slot, lowered by 4.
    cpu->gpr[13] = 0x1002;
    CaptureStderr();
    Run(0xFFF9ACE0, pace.entryAddr);
    EXPECT_EQ(GetCapturedStderr(), "W of 4 bytes to 0x00000ffe failed!\n");
    EXPECT_EQ(cpu->modeBanks[kBankSvc].r13, 0xFFEu);
    EXPECT_EQ(cpu->curMode, kModeAbt);
    EXPECT_EQ(cpu->cp15->fsr, 1u);
    EXPECT_EQ(cpu->paceActive, 0);

    // The state block cannot be read: the PACE memory fault, the frame stays pushed.
    cpuWriteCpsr(cpu, 0xD3);
    cpu->gpr[0] = kBadStateBlock;
    cpu->gpr[13] = 0x1000;
    CaptureStderr();
    Run(0xFFF9ACE0, pace.entryAddr);
    EXPECT_EQ(GetCapturedStderr(), "memory fault in PACE reading at 0x0000bad4\n");
    // Loading the state block fails only after all ten words are pushed.
    EXPECT_EQ(cpu->modeBanks[kBankSvc].r13, 0xFD8u);
    EXPECT_EQ(cpu->curMode, kModeAbt);
    EXPECT_EQ(cpu->gpr[14], pace.entryAddr + 8);
    EXPECT_EQ(cpu->cp15->far, kBadStateBlock + 4);
    EXPECT_EQ(cpu->cp15->fsr, 5u);
    EXPECT_EQ(cpu->paceActive, 0);
}

TEST_F(HypercallTest, ResumeAndReenterFollowARelocatedPace) {
    bus.Put32(0x1000, 0x30000);       // the frame's R0
    bus.Put32(0x1000 + 24, 0x9999);   // and R9
    cpu->gpr[13] = 0x1000;
    cpu->gpr[0] = 0;
    // The offset is the distance from the expected resume address, here 0x1000. The resume reloads
    // R0 from frame slot 0 and R9 from slot 6 (byte 24).
    Run(0xFFF9ACE2, pace.entryAddr + 8 + 0x1000);
    EXPECT_EQ(cpu->gpr[0], 0x30000u);
    EXPECT_EQ(cpu->gpr[9], 0x9999u);
    EXPECT_EQ(cpu->paceOffset, 0x1000);
    EXPECT_EQ(cpu->gpr[15], pace.entryAddr + 4 + 0x1000);
    EXPECT_EQ(cpu->paceActive, 1);
    EXPECT_EQ(gLoadedBlock, 0x30000u);

    cpu->paceActive = 0;
    cpu->gpr[0] = 0x31000;
    // Re-entry takes the block from R0 without reading the frame; its offset here is -0x2000.
    Run(0xFFF9ACE1, pace.entryAddr + 4 - 0x2000);
    EXPECT_EQ(cpu->paceOffset, -0x2000);
    EXPECT_EQ(cpu->gpr[15], pace.entryAddr + 4 - 0x2000);
    EXPECT_EQ(gLoadedBlock, 0x31000u);

    // The second frame read fails: R0 is already loaded.
    cpu->paceActive = 0;
    // Slot 0 at 0x3FFFF8 reads fine. Slot 6 is at 0x3FFFF8 + 24 = 0x400010, past the bus.
    cpu->gpr[13] = 0x400000 - 8;
    cpu->gpr[0] = 0;
    bus.Put32(0x400000 - 8, 0x32000);
    CaptureStderr();
    Run(0xFFF9ACE2, pace.entryAddr + 8);
    EXPECT_EQ(GetCapturedStderr(), "R of 4 bytes to 0x00400010 failed!\n");
    EXPECT_EQ(cpu->gpr[0], 0x32000u);
    EXPECT_EQ(cpu->curMode, kModeAbt);
}

TEST_F(HypercallTest, ReturnFaultLeavesPopsDoneAndPaceActive) {
    Create(kMemModelMpu);
    // Pops go into R1, R4 and R5, then the fourth read at 0x400000 fails. The abort's LR is
    // instrAddr + 8.
    cpu->gpr[13] = 0x400000 - 12;  // three words left on the bus
    for (uint32_t i = 0; i < 3; ++i) bus.Put32(0x400000 - 12 + 4 * i, 0x50 + i);
    cpu->paceActive = 1;
    cpu->instrAddr = pace.entryAddr;
    CaptureStderr();
    cpuPrvPaceReturn(cpu);
    EXPECT_EQ(GetCapturedStderr(), "R of 4 bytes to 0x00400000 failed!\n");
    EXPECT_EQ(cpu->gpr[1], 0x50u);
    EXPECT_EQ(cpu->gpr[4], 0x51u);
    EXPECT_EQ(cpu->gpr[5], 0x52u);
    EXPECT_EQ(cpu->curMode, kModeAbt);
    EXPECT_EQ(cpu->gpr[14], pace.entryAddr + 8);
    EXPECT_EQ(cpu->paceActive, 0);  // the exception entry left native execution
}

TEST_F(HypercallTest, PaceWordsWithoutPatchedPaceAreUndefined) {
    // An entry address of 0 means no PACE is patched in, so all three PACE words trap as undefined
    // and leave SP alone.
    pace.entryAddr = 0;
    for (uint32_t word : {0xFFF9ACE0u, 0xFFF9ACE1u, 0xFFF9ACE2u}) {
        cpuWriteCpsr(cpu, 0xD3);
        cpu->gpr[13] = 0x1000;
        CaptureStderr();
        Run(word);
        GetCapturedStderr();
        EXPECT_EQ(cpu->curMode, kModeUnd);
        EXPECT_EQ(cpu->modeBanks[kBankSvc].r13, 0x1000u);
    }
}

}  // namespace
