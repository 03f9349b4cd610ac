// The native 68k core inside the fake PACE: entry and return, every way out to a callout, the
// system-call rules, host stubs, memory faults and the savestate chunk.
#include <gtest/gtest.h>

#include <string>

#include "FakePace.h"
#include "common/Diagnostics.h"
#include "common/Savestate.h"
#include "tests/common/SavestateBytes.h"
#include "vexo/CpuSavestate.h"

using namespace fakepace;

namespace {

constexpr uint32_t kReturnedToArm = 0xEE;
constexpr uint32_t kBootSp = kPvRamBase + 0x100000;

struct NativeCoreTest : testing::Test {
    std::unique_ptr<Rig> rig;
    void SetUp() override {
        EnableLogPrintf();
        testing::internal::CaptureStdout();
        rig = std::make_unique<Rig>();
        testing::internal::GetCapturedStdout();
    }
    // The 68k program returns to PACE's caller when it runs RTS on this stack.
    void ReturnAddressOnStack() {
        uint8_t sentinel[4] = {0xFF, 0xFF, 0xFF, 0xF0};
        rig->Write(kStackTop, sentinel, 4);
    }
    ArmCpu* cpu() { return rig->Cpu(); }
};

}  // namespace

TEST_F(NativeCoreTest, RunsToTheReturnSentinelAndBackToTheArmCaller) {
    rig->Code({0x7005,            // MOVEQ #5, D0
               0xD080,            // ADD.L D0, D0
               0x4E75});          // RTS
    rig->Block();
    ReturnAddressOnStack();
    rig->Run();
    EXPECT_EQ(cpu()->gpr[3], kReturnedToArm);
    EXPECT_EQ(cpu()->gpr[0], 0u);
    EXPECT_EQ(cpu()->gpr[1], kStateBlock);  // the frame's R0
    EXPECT_EQ(cpu()->gpr[13], kBootSp);
    EXPECT_FALSE(cpu()->paceActive);
    EXPECT_EQ(rig->Saved(1), 10u);
    EXPECT_EQ(rig->Saved(16), kStackTop + 4);
    EXPECT_EQ(rig->Saved(17), kPaceReturnSentinel);
    EXPECT_EQ(rig->Saved(0), 0x4E75u);  // the opcode being executed
}

TEST_F(NativeCoreTest, ExceptionsLeaveToTheirCallouts) {
    struct Case {
        const char* name;
        std::vector<uint16_t> code;
        Callout callout;
        uint32_t pcAdvance;  // saved PC minus the code address
        bool thumb;
    };
    const Case cases[] = {
        {"illegal", {0x4AFC}, kIllegal, 2, false},
        {"line 1010", {0xA123}, kLine1010, 2, false},
        {"line 1111", {0xF000}, kLine1111, 2, false},
        {"TRAP #0 without a stub", {0x4E40}, kTrap0, 2, true},
        {"TRAP #8", {0x4E48}, kTrap8, 2, true},
        {"TRAP #3", {0x4E43}, kUnimplemented, 2, false},
        {"MOVE to SR", {0x46FC, 0x2700}, kUnimplemented, 2, false},
        {"RTE", {0x4E73}, kUnimplemented, 2, false},
        {"TRAPV with V", {0x44FC, 0x0002, 0x4E76}, kUnimplemented, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        rig->Code(c.code);
        rig->Block();
        rig->Run();
        EXPECT_EQ(cpu()->gpr[3], uint32_t(c.callout) + 1);
        EXPECT_EQ(cpu()->flagT, c.thumb);
        EXPECT_EQ(cpu()->gpr[14], kPvRomBase + kPaceOffset + 8);
        EXPECT_FALSE(cpu()->paceActive);
        EXPECT_EQ(rig->Saved(17), kCodeAddress + c.pcAdvance);
    }
}

TEST_F(NativeCoreTest, DivisionByZeroNamesTheDestinationRegister) {
    struct Case {
        uint16_t opcode;
        Callout callout;
        uint32_t r1;
    };
    for (Case c : {Case{0x83C1, kDivs, 1}, Case{0x80C1, kDivu, 0}, Case{0x8EC2, kDivu, 7}}) {
        SetUp();
        rig->Code({c.opcode});
        rig->Block(kCodeAddress, 0, {0, 0, 0});
        cpu()->gpr[2] = 0x55;
        rig->Run();
        EXPECT_EQ(cpu()->gpr[3], uint32_t(c.callout) + 1) << std::hex << c.opcode;
        EXPECT_EQ(cpu()->gpr[1], c.r1);
        EXPECT_EQ(cpu()->gpr[2], 0u);
    }
}

TEST_F(NativeCoreTest, SystemCallsReachTheSyscallCalloutAndResumeThroughTheReturnWord) {
    struct Case {
        bool skip;
        uint16_t word;
        uint32_t d0;
    };
    const Case cases[] = {
        {true, 0xA0F0, 0xA0F0}, {true, 0xA475, 0}, {true, 0xA476, 0},
        {false, 0xA475, 0xA475}, {false, 0xA476, 0xA476}, {true, 0xA477, 0xA477},
        {true, 0xA03A, 1},  // MemNumCards, a call the fake Palm OS answers
    };
    for (const Case& c : cases) {
        SetUp();
        m68kTrapSkipEnabled = c.skip;
        rig->Code({0x4E4F, c.word,  // TRAP #15, the call
                   0x2400,          // MOVE.L D0, D2
                   0x4E75});        // RTS
        rig->Block(kCodeAddress, 0, {0x1234});
        ReturnAddressOnStack();
        rig->Run();
        EXPECT_EQ(cpu()->gpr[3], kReturnedToArm) << std::hex << c.word;
        EXPECT_EQ(rig->Saved(3), c.d0) << std::hex << c.word << " skip " << c.skip;
    }
    m68kTrapSkipEnabled = true;
}

TEST_F(NativeCoreTest, TheMarkerStopsOnTheTrapEachTimeItRuns) {
    rig->Code({0x7001, 0x4E4F, 0xA11D, 0x4E75});
    rig->Block();
    ReturnAddressOnStack();
    ASSERT_TRUE(rig->soc->RunUntilMarker(0xA11D, 100000, 100000000));
    EXPECT_TRUE(cpu()->paceActive);
    EXPECT_EQ(regs.pc, kCodeAddress + 2);
    EXPECT_EQ(regs.reg[0], 1u);
    EXPECT_EQ(rig->Saved(1), 0u);  // the state stays in the core

    cpu()->stopFlags = 0;
    cpu()->m68kStopTrap = 0xA11D;
    EXPECT_EQ(m68kRun(cpu(), 1000), kPaceUnitsPerInstruction);
    EXPECT_EQ(regs.pc, kCodeAddress + 2);
    EXPECT_TRUE(cpu()->stopFlags & kStopM68kTrap);

    // Without the marker the call (EvtGetEvent) goes through PACE to the fake Palm OS, which
    // answers 0, and the program ends.
    cpu()->m68kStopTrap = 0;
    rig->Run();
    EXPECT_EQ(cpu()->gpr[3], kReturnedToArm);
    EXPECT_EQ(rig->Saved(1), 0u);
}

TEST_F(NativeCoreTest, AZeroBudgetRunsNothing) {
    rig->Code({0x7001, 0x4E4F, 0xA11D});
    rig->Block();
    ASSERT_TRUE(rig->soc->RunUntilMarker(0xA11D, 100000, 100000000));
    M68kRegisters before = regs;
    cpu()->stopFlags = 0;
    EXPECT_EQ(m68kRun(cpu(), 0), 0u);
    EXPECT_EQ(std::memcmp(&before, &regs, sizeof regs), 0);
    EXPECT_EQ(cpu()->stopFlags, 0u);
}

TEST_F(NativeCoreTest, HostStubsServeTrapZero) {
    constexpr uint32_t kStub = kCodeAddress + 0x100;
    struct Case {
        const char* name;
        bool serve;
        bool toSentinel;
        uint32_t r3;
        uint32_t d3;
    };
    const Case cases[] = {
        {"served", true, false, kReturnedToArm, 7},
        {"declined", false, false, kTrap0 + 1, 0},
        {"served into the return sentinel", true, true, kReturnedToArm, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        rig->Code({0x4EB9, uint16_t(kStub >> 16), uint16_t(kStub),  // JSR kStub
                   0x7607,                                          // MOVEQ #7, D3
                   0x4E75});                                        // RTS
        rig->Code({0x4E40}, kStub);                                 // TRAP #0
        rig->Block();
        ReturnAddressOnStack();
        uint32_t calledAt = 0;
        (*cpu()->m68kPatches)[kStub] = [&](ArmCpu*, uint32_t address) {
            calledAt = address;
            if (!c.serve) return false;
            // Returns like RTS from the JSR.
            regs.pc = c.toSentinel ? kPaceReturnSentinel : m68kRead32(regs.reg[15]);
            regs.reg[15] += 4;
            return true;
        };
        rig->Run();
        EXPECT_EQ(calledAt, kStub);
        EXPECT_EQ(cpu()->gpr[3], c.r3);
        EXPECT_EQ(rig->Saved(4), c.d3);
    }
}

TEST_F(NativeCoreTest, MemoryFaultsBecomeDataAborts) {
    struct Case {
        const char* name;
        std::vector<uint16_t> code;
        uint32_t pc;
        std::string line;
        uint8_t code10;
    };
    const Case cases[] = {
        {"odd PC", {0x4E71}, kCodeAddress + 1, "memory fault in PACE reading at 0x20002001", kGuestFaultBus},
        // MOVE.L D0, (A0) with A0 beyond the RAM: the bus refuses.
        {"write off the bus", {0x2080}, kCodeAddress, "memory fault in PACE writing at 0x50000000", kGuestFaultBus},
        {"odd word read", {0x3010}, kCodeAddress, "memory fault in PACE reading at 0x20004001",
         kGuestFaultDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        rig->Code(c.code);
        rig->Block(c.pc, 0, {0x11, 0, 0, 0, 0, 0, 0, 0, c.name[0] == 'w' ? 0x50000000u : 0x20004001u});
        testing::internal::CaptureStderr();
        rig->Run(200);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.substr(0, c.line.size() + 1), c.line + "\n");
        EXPECT_EQ(m68kGuestMemory.faultCode, c.code10);
        EXPECT_FALSE(cpu()->paceActive);
        // The instruction is abandoned with the registers it found, saved for its retry.
        EXPECT_EQ(rig->Saved(17), c.pc);
        EXPECT_EQ(rig->Saved(1), 0x11u);
    }
}

// An instruction whose access faults is abandoned with the registers, PC and flags it found,
// whatever it changed on the way: the steps of (An)+ and -(An), a push or pop before a later
// access, LINK's frame register, MOVEM's loaded registers, and flags set before a write. A0 is
// RAM, A1 lies off the bus, A2 is ROM (reads pass, writes fault), A3 is odd, A4 at the end of
// the RAM; rows with a stack case give their own A7.
TEST_F(NativeCoreTest, AFaultingAccessLeavesTheInstructionUnstarted) {
    constexpr uint32_t kData = kPvRamBase + 0x4000;
    constexpr uint32_t kOffBus = 0x50000008;
    constexpr uint32_t kRom = kPvRomBase + 0x100;
    constexpr uint32_t kRamEnd = kPvRamBase + (8u << 20);
    constexpr uint16_t kSr = 0x0013;  // X, V, C: every form here would change some flag
    struct Case {
        const char* name;
        std::vector<uint16_t> code;
        uint32_t a7;
        const char* line;
    };
    const Case cases[] = {
        {"MOVE.L (A0)+, (A1)", {0x2298}, kStackTop, "writing at 0x50000008"},
        {"MOVE.W D0, -(A1)", {0x3300}, kStackTop, "writing at 0x50000006"},
        {"MOVE.B (A0)+, (A1)+", {0x12D8}, kStackTop, "writing at 0x50000008"},
        {"MOVE.W (A0)+, (A3) at an odd address", {0x3698}, kStackTop, "writing at 0x20004011"},
        {"ADD.L D0, (A2)+", {0xD19A}, kStackTop, "writing at 0x10000100"},
        {"EOR.B D0, (A2)+", {0xB11A}, kStackTop, "writing at 0x10000100"},
        {"NEG.W (A2)+", {0x445A}, kStackTop, "writing at 0x10000100"},
        {"ASL.W (A2)+", {0xE1DA}, kStackTop, "writing at 0x10000100"},
        {"BSET #1, (A2)+", {0x08DA, 0x0001}, kStackTop, "writing at 0x10000100"},
        {"TAS (A2)+", {0x4ADA}, kStackTop, "writing at 0x10000100"},
        {"NBCD (A2)+", {0x481A}, kStackTop, "writing at 0x10000100"},
        {"CLR.L -(A1)", {0x42A1}, kStackTop, "writing at 0x50000004"},
        {"ST -(A1)", {0x50E1}, kStackTop, "writing at 0x50000007"},
        {"MOVE SR, -(A1)", {0x40E1}, kStackTop, "writing at 0x50000006"},
        {"ADDX.L -(A0), -(A1)", {0xD388}, kStackTop, "reading at 0x50000004"},
        {"CMPM.L (A0)+, (A1)+", {0xB388}, kStackTop, "reading at 0x50000008"},
        {"ABCD -(A0), -(A1)", {0xC308}, kStackTop, "reading at 0x50000007"},
        {"MOVEM.L (A4)+, D4-D7", {0x4CDC, 0x00F0}, kStackTop, "reading at 0x20800000"},
        {"PEA (A0)", {0x4850}, kOffBus, "writing at 0x50000004"},
        {"BSR.S", {0x6102}, kOffBus, "writing at 0x50000004"},
        {"JSR (A0)", {0x4E90}, kOffBus, "writing at 0x50000004"},
        {"LINK A6, #-8", {0x4E56, 0xFFF8}, kOffBus, "writing at 0x50000004"},
        {"RTR", {0x4E77}, kRamEnd - 2, "reading at 0x20800000"},
    };
    const std::vector<uint32_t> before = {0x80000001, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                                          kData,      kOffBus, kRom, kData + 0x11, kRamEnd - 8, 0xA5, 0xA6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        rig->WriteWord(kRamEnd - 8, 0x04030201);
        rig->WriteWord(kRamEnd - 4, 0x08070605);
        rig->Code(c.code);
        rig->Block(kCodeAddress, kSr, before);
        rig->WriteWord(kStateBlock + 64, c.a7);
        testing::internal::CaptureStderr();
        rig->Run(200);
        std::string err = testing::internal::GetCapturedStderr();
        const std::string line = std::string("memory fault in PACE ") + c.line + "\n";
        EXPECT_EQ(err.substr(0, line.size()), line);
        EXPECT_FALSE(cpu()->paceActive);
        for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(rig->Saved(1 + i), before[i]) << "register " << i;
        EXPECT_EQ(rig->Saved(16), c.a7) << "A7";
        EXPECT_EQ(rig->Saved(17), kCodeAddress) << "PC";
        EXPECT_EQ(rig->Saved(18), kSr) << "SR";
    }
}

TEST_F(NativeCoreTest, ThePaceChunkRoundTrips) {
    rig->Code({0x4E71, 0x4E4F, 0xA11D});  // NOP keeps the flags
    rig->Block(kCodeAddress, 0x0013, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    ASSERT_TRUE(rig->soc->RunUntilMarker(0xA11D, 100000, 100000000));
    auto save = [&] {
        SavestateProbe probe;
        return SavestateBytes(
            probe, [&](SavestateProbe& p) { EXPECT_TRUE(cpuProbeSavestate(cpu(), p)); },
            [&](Savestate& s) { EXPECT_TRUE(cpuSaveState(cpu(), s)); });
    };
    std::vector<uint8_t> saved = save();
    ArmNativeRegs before;
    cpuNativeHooks()->getRegs(&before);
    EXPECT_EQ(before.sr, 0x0013u);
    EXPECT_EQ(before.stateBlock, kStateBlock);
    EXPECT_EQ(before.opcode, 0x4E4Fu);

    paceNativeReset();
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(saved.data(), saved.size()));
    ASSERT_TRUE(cpuLoadState(cpu(), loader));
    ArmNativeRegs after;
    cpuNativeHooks()->getRegs(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(flagX, 1u);
    EXPECT_EQ(flagC, 1u);
    EXPECT_EQ(flagZ, 0u);
    EXPECT_EQ(save(), saved);
}

TEST_F(NativeCoreTest, ANewDeviceStartsWithAClearCore) {
    rig->Code({0x7001, 0x4E4F, 0xA11D});
    rig->Block(kCodeAddress, 0, {0, 2, 3});
    ASSERT_TRUE(rig->soc->RunUntilMarker(0xA11D, 100000, 100000000));
    SetUp();
    ArmNativeRegs regsNow;
    cpuNativeHooks()->getRegs(&regsNow);
    ArmNativeRegs zero{};
    EXPECT_EQ(std::memcmp(&regsNow, &zero, sizeof zero), 0);
}

TEST_F(NativeCoreTest, InPlaceAccessesMeetTheirFallbacks) {
    // A display watch of 4 KiB high in RAM. MOVE.L D0, (A0) at two bytes below it (its second
    // half watched), MOVE.W D1, (A1) inside it and MOVE.L D2, (A2) below it (in place), RTS.
    constexpr uint32_t kWatch = kPvRamBase + 0x200000;  // above the ARM stack
    memRam* ram = rig->soc->bus->rams.front().get();
    ASSERT_TRUE(memRamWatchFramebuffer(ram, kWatch, 0x1000));
    memDisplayOwner* owner = ram->owner;
    ASSERT_NE(owner, nullptr);
    owner->dirtyLowest = 0xFFFFFFFF;
    owner->dirtyHighest = 0;
    owner->framebufferNotified = 0;
    rig->Code({0x2080, 0x3281, 0x2482, 0x4E75});
    rig->Block(kCodeAddress, 0,
               {0x11223344, 0x5566, 0x778899AA, 0, 0, 0, 0, 0, kWatch - 2, kWatch + 0x800, kWatch - 0x100});
    ReturnAddressOnStack();
    rig->Run();
    ASSERT_EQ(cpu()->gpr[3], kReturnedToArm);
    EXPECT_EQ(owner->framebufferNotified, 1);
    EXPECT_LE(owner->dirtyLowest, kWatch);
    EXPECT_EQ(owner->dirtyHighest, kWatch + 0x801);
    const uint8_t* bytes = ram->data + (kWatch - kPvRamBase);
    const uint8_t straddling[] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(std::memcmp(bytes - 2, straddling, 4), 0);
    EXPECT_EQ(bytes[0x800], 0x55);
    EXPECT_EQ(bytes[0x801], 0x66);
    const uint8_t below[] = {0x77, 0x88, 0x99, 0xAA};
    EXPECT_EQ(std::memcmp(bytes - 0x100, below, 4), 0);

    // MOVEM across the end of the RAM: the words before the end move in place, the first one
    // past it faults; the instruction is abandoned with the registers it found. A store keeps
    // the words it wrote; a load restores the registers it had filled.
    constexpr uint32_t kRamEnd = kPvRamBase + (8u << 20);
    struct Case {
        const char* name;
        uint16_t opcode;
        std::string line;
    };
    const Case cases[] = {
        {"MOVEM.L D0-D3, (A0)", 0x48D0, "memory fault in PACE writing at 0x20800000"},
        {"MOVEM.L (A0)+, D4-D7", 0x4CD8, "memory fault in PACE reading at 0x20800000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        rig->WriteWord(kRamEnd - 8, 0x04030201);
        rig->WriteWord(kRamEnd - 4, 0x08070605);
        rig->Code({c.opcode, uint16_t(c.opcode == 0x48D0 ? 0x000F : 0x00F0)});
        rig->Block(kCodeAddress, 0, {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, kRamEnd - 8});
        testing::internal::CaptureStderr();
        rig->Run(200);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.substr(0, c.line.size() + 1), c.line + "\n");
        EXPECT_EQ(m68kGuestMemory.faultCode, kGuestFaultBus);
        EXPECT_FALSE(cpu()->paceActive);
        EXPECT_EQ(rig->Saved(17), kCodeAddress);
        for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(rig->Saved(1 + i), 0xD0 + i) << "D" << i;
        EXPECT_EQ(rig->Saved(9), kRamEnd - 8);
        EXPECT_EQ(rig->Word(kRamEnd - 8), c.opcode == 0x48D0 ? 0xD0000000u : 0x04030201u);
        EXPECT_EQ(rig->Word(kRamEnd - 4), c.opcode == 0x48D0 ? 0xD1000000u : 0x08070605u);
    }
}

// Instructions across a page end, the page boundary at each of their words in turn: the opcode
// and extension words come from the page each lies in, through the code window or not.
TEST_F(NativeCoreTest, InstructionsRunAcrossAPageEnd) {
    // MOVE.L #$11223344, D1; MOVE.W #$5566, D2; RTS: twelve bytes.
    const std::vector<uint16_t> code = {0x223C, 0x1122, 0x3344, 0x343C, 0x5566, 0x4E75};
    constexpr uint32_t kPageEnd = kCodeAddress + 0x2000;
    for (uint32_t before = 2; before <= 12; before += 2) {
        SCOPED_TRACE(before);
        SetUp();
        rig->Code(code, kPageEnd - before);
        rig->Block(kPageEnd - before);
        ReturnAddressOnStack();
        rig->Run();
        ASSERT_EQ(cpu()->gpr[3], kReturnedToArm);
        EXPECT_EQ(rig->Saved(2), 0x11223344u);
        EXPECT_EQ(rig->Saved(3), 0x5566u);
    }
}

// MOVEM in both directions and its modes, with the words inside one page (moved in place: the
// page is cached by the byte copies before it) and, placed 8 bytes below a page end, for the
// cases whose words go past that, across it; and with its list word outside the code window. D0-D7 start as $10101010
// ... $80808080, A0 at the data, A1 16 bytes above it, A2 as $A2A2A2A2; the data holds the words
// $8001, $7002, ... $7008.
TEST_F(NativeCoreTest, MovemMovesEveryRegisterOfItsList) {
    struct Case {
        const char* name;
        std::vector<uint16_t> code;
        std::vector<std::pair<uint32_t, uint32_t>> registers;  // state-block word, value
        uint32_t memory[4];                                    // the data's four longs afterwards
    };
    constexpr uint32_t kRelative = 0xDA7A0000;  // a value of kRelative + n: the data's address + n
    const Case cases[] = {
        {"MOVEM.L D0-D2/A1, -(A1)", {0x48E1, 0xE040}, {{10, kRelative + 0}},
         {0x10101010, 0x20202020, 0x30303030, kRelative + 16}},
        {"MOVEM.W D0/A2, (A0)", {0x4890, 0x0401}, {{9, kRelative + 0}},
         {0x1010A2A2, 0x80037004, 0x80057006, 0x80077008}},
        {"MOVEM.L (A0)+, D3/A0", {0x4CD8, 0x0108}, {{4, 0x80017002}, {9, kRelative + 8}},
         {0x80017002, 0x80037004, 0x80057006, 0x80077008}},
        {"MOVEM.W (A0), D4/A5", {0x4C90, 0x2010}, {{5, 0xFFFF8001}, {14, 0x00007002}},
         {0x80017002, 0x80037004, 0x80057006, 0x80077008}},
        {"MOVEM.L 4(A0), D5-D6", {0x4CE8, 0x0060, 0x0004}, {{6, 0x80037004}, {7, 0x80057006}},
         {0x80017002, 0x80037004, 0x80057006, 0x80077008}},
    };
    const uint8_t data[16] = {0x80, 1, 0x70, 2, 0x80, 3, 0x70, 4, 0x80, 5, 0x70, 6, 0x80, 7, 0x70, 8};
    auto resolve = [](uint32_t value, uint32_t at) {
        return (value & 0xFFFFFF00) == kRelative ? at + (value - kRelative) : value;
    };
    // The code at its usual place, and with MOVEM's list word the first of the next page.
    constexpr uint32_t kListAcrossPageEnd = kCodeAddress + 0x2000 - 10;
    for (const auto& [at, codeAt] : {std::pair{kPvRamBase + 0x4000, kCodeAddress},
                                     std::pair{kPvRamBase + 0x4FF8, kCodeAddress},
                                     std::pair{kPvRamBase + 0x4800, kListAcrossPageEnd}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << std::hex << at << ", code at " << codeAt);
            SetUp();
            // A frame buffer away from the data, as a booted OS has one: with none, no word or
            // long write is made in place.
            ASSERT_TRUE(memRamWatchFramebuffer(rig->soc->ram, kPvRamBase + 0x200000, 320 * 320 * 2));
            // MOVE.B (A0), (A0); MOVE.B 15(A0), 15(A0); the case; RTS.
            std::vector<uint16_t> code = {0x1090, 0x1168, 0x000F, 0x000F};
            code.insert(code.end(), c.code.begin(), c.code.end());
            code.push_back(0x4E75);
            rig->Code(code, codeAt);
            rig->Write(at, data, sizeof data);
            rig->Block(codeAt, 0,
                       {0x10101010, 0x20202020, 0x30303030, 0x40404040, 0x50505050, 0x60606060, 0x70707070,
                        0x80808080, at, at + 16, 0xA2A2A2A2, 0xA3A3A3A3, 0xA4A4A4A4, 0xA5A5A5A5, 0xA6A6A6A6});
            ReturnAddressOnStack();
            rig->Run();
            ASSERT_EQ(cpu()->gpr[3], kReturnedToArm);
            for (const auto& [word, value] : c.registers) EXPECT_EQ(rig->Saved(word), resolve(value, at)) << word;
            for (uint32_t i = 0; i < 4; ++i) {
                EXPECT_EQ(__builtin_bswap32(rig->Word(at + 4 * i)), resolve(c.memory[i], at)) << "long " << i;
            }
        }
    }
}

// The code window ends at its page: an instruction whose last words lie past the RAM's last page
// faults on the first of them, off the bus, and is abandoned with the registers it found (and
// its operand unwritten). In
// the host the vector page's buffer follows the RAM's, and the test puts the rest of the
// instruction at its start: reading on from the window would run the whole instruction.
TEST_F(NativeCoreTest, AnInstructionPastTheCodeWindowFaultsInTheNextPage) {
    constexpr uint32_t kRamEnd = kPvRamBase + (8u << 20);
    constexpr uint32_t kData = kPvRamBase + 0x4000;
    struct Case {
        const char* name;
        std::vector<uint16_t> code;
        uint32_t words;  // of the instruction in the RAM
        const char* line = "memory fault in PACE reading at 0x20800000\n";
    };
    const Case cases[] = {
        {"MOVEM.L (A0), D4-D5: the list word", {0x4CD0, 0x0030}, 1},
        {"MOVEM.L 4(A0), D5-D6: the displacement", {0x4CE8, 0x0060, 0x0004}, 2},
        {"MOVEM.L D0-D1, (A0): the list word", {0x48D0, 0x0003}, 1},
        {"MOVE.L #imm, D1: the immediate", {0x223C, 0x1122, 0x3344}, 1},
        {"MOVE.L #imm, D1: the immediate's low word", {0x223C, 0x1122, 0x3344}, 2},
        // The byte immediate is read as the low byte of its word.
        {"MOVE.B #imm, D1: the immediate", {0x123C, 0x0055}, 1, "memory fault in PACE reading at 0x20800001\n"},
        {"MOVE.W 4(A0), D3: the displacement", {0x3628, 0x0004}, 1},
        {"MOVE.W D3, 6(A0): the displacement", {0x3143, 0x0006}, 1},
        {"MOVE.L 4(A0), 8(A0): the destination's displacement", {0x2168, 0x0004, 0x0008}, 2},
        {"ADDI.W #imm, (A0): the immediate", {0x0650, 0x1234}, 1},
        {"ADD.L D0, 4(A0): the displacement", {0xD1A8, 0x0004}, 1},
        {"ADDI.L #imm, 8(A0): the displacement", {0x06A8, 0x1234, 0x5678, 0x0008}, 3},
        {"NOT.W 4(A0): the displacement", {0x4668, 0x0004}, 1},
        {"ADDI.L #imm, D0: the immediate's low word", {0x0680, 0x1234, 0x5678}, 2},
    };
    const std::vector<uint32_t> before = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                                          kData, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A frame buffer away from the data, as a booted OS has one (with none, no word or long
        // write is made in place); MOVE.B (A0), (A0) (so that the data's page is cached both
        // ways), then the case with its first `words` words at the RAM's end.
        ASSERT_TRUE(memRamWatchFramebuffer(rig->soc->ram, kPvRamBase + 0x200000, 320 * 320 * 2));
        const uint32_t at = kRamEnd - 2 * c.words;
        std::vector<uint16_t> code = {0x1090};
        code.insert(code.end(), c.code.begin(), c.code.begin() + c.words);
        rig->Code(code, at - 2);
        rig->Code({c.code.begin() + c.words, c.code.end()}, kPvVectorPage);
        rig->Block(at - 2, 0, before);
        testing::internal::CaptureStderr();
        rig->Run(2000);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.substr(0, 44), c.line);
        EXPECT_EQ(m68kGuestMemory.faultCode, kGuestFaultBus);
        EXPECT_FALSE(cpu()->paceActive);
        EXPECT_EQ(rig->Saved(17), at) << "PC";
        for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(rig->Saved(1 + i), before[i]) << "register " << i;
        EXPECT_EQ(rig->Saved(16), kStackTop) << "A7";
        for (uint32_t i = 0; i < 16; i += 4) EXPECT_EQ(rig->Word(kData + i), 0u) << "data at +" << i;
    }
}

// The cached pages of the native core follow what they derive from: a write page is given up
// when the display watch or the protection unit comes over it between two slices, and ROM pages
// serve reads only. (The MMU's changes are in the next test.)
TEST_F(NativeCoreTest, CachedPagesFollowTheWatchTheProtectionUnitAndTheRom) {
    constexpr uint32_t kPage = kPvRamBase + 0x300000;
    constexpr uint32_t kRomWord = kPvRomBase + 0x100;
    // loop: MOVE.L D0, (A0); MOVE.L (A1), D1; ADDQ.L #1, D0; BRA.S loop
    const std::vector<uint16_t> loop = {0x2080, 0x2211, 0x5280, 0x60F8};
    // The last value stored: D0, or D0 - 1 once ADDQ has run.
    auto ExpectLastWrite = [&] {
        const uint32_t written = __builtin_bswap32(rig->Word(kPage));
        EXPECT_TRUE(written == regs.reg[0] || written + 1 == regs.reg[0]) << written << " " << regs.reg[0];
    };
    auto start = [&] {
        rig->Code(loop);
        rig->Block(kCodeAddress, 0, {0x100, 0, 0, 0, 0, 0, 0, 0, kPage, kRomWord});
        rig->Run(2000);
        ASSERT_TRUE(cpu()->paceActive);
        const uint8_t* rom = rig->rom.data() + 0x100;
        EXPECT_EQ(regs.reg[1], uint32_t(rom[0]) << 24 | rom[1] << 16 | rom[2] << 8 | rom[3]);
        ExpectLastWrite();
    };

    start();
    memRam* ram = rig->soc->bus->rams.front().get();
    ASSERT_TRUE(memRamWatchFramebuffer(ram, kPage, 0x1000));
    memDisplayOwner* owner = ram->owner;
    owner->dirtyLowest = 0xFFFFFFFF;
    owner->dirtyHighest = 0;
    rig->Run(2000);
    EXPECT_EQ(owner->dirtyLowest, kPage);
    EXPECT_EQ(owner->dirtyHighest, kPage + 3);
    ExpectLastWrite();

    // A frame buffer away from the page, as a booted OS has one: the loop's long writes to the
    // page are then made in place, from its cached write page.
    SetUp();
    ASSERT_TRUE(memRamWatchFramebuffer(rig->soc->ram, kPvRamBase + 0x100000, 320 * 320 * 2));
    start();
    ASSERT_EQ(m68kPages.write[(kPage >> 12) % kM68kPageEntries].page, kPage >> 12);
    // Region 0 over everything for every mode, region 1 over the page with no access.
    auto* mpu = static_cast<ArmMpuState*>(cpu()->memProt);
    mpuSetRegion(mpu, 0, 31 << 1 | 1);
    mpuSetRegion(mpu, 1, kPage | 11 << 1 | 1);
    mpuSetAccess(mpu, 0x0003);
    mpu->enabled = 1;
    testing::internal::CaptureStderr();
    rig->Run(2000);
    EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 44), "memory fault in PACE writing at 0x20300000\n");
    EXPECT_EQ(m68kGuestMemory.faultCode, kGuestFaultDenied);
    EXPECT_FALSE(cpu()->paceActive);

    // MOVE.L (A1), D1 caches the ROM page for reads; MOVE.L D0, (A1) into it: the bus refuses.
    SetUp();
    rig->Code({0x2211, 0x2280});
    rig->Block(kCodeAddress, 0, {0x100, 0, 0, 0, 0, 0, 0, 0, kPage, kRomWord});
    testing::internal::CaptureStderr();
    rig->Run(2000);
    EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 44), "memory fault in PACE writing at 0x10000100\n");
    EXPECT_EQ(m68kGuestMemory.faultCode, kGuestFaultBus);
}

// The native core on the MMU model, with a frame buffer set so that its long writes outside it
// are made in place from a cached write page, as on a booted device. Between two run calls the
// ARM side remaps the page the loop writes (flushing the TLB), unmaps it (flushing the TLB), or
// takes the write access from its domain (which needs no flush): the next call's writes land in
// the new frame, or fault as a translation fault of the page (status 7) or a domain fault of the
// page (status 0x0B), with the page's domain, and become the ARM side's data abort.
TEST(NativeCoreMmuTest, CachedPagesFollowTheArmSidesChangesBetweenRuns) {
    constexpr uint32_t kRamSize = 0x200000, kTable = 0x4000, kCoarse = 0x8000;
    constexpr uint32_t kBlock = 0x1000, kCode = 0x2000, kStack = 0x7000;
    constexpr uint32_t kPage = 0x300000;                    // VA, in domain 1 through a coarse table
    constexpr uint32_t kFrame = 0x50000, kNewFrame = 0x60000;
    class NoDisplay final : public memDisplayOwner {
    public:
        void OnFramebufferDirty() override {}
    };
    enum class Change { kNone, kRemap, kUnmap, kNoAccess };
    static const struct {
        const char* name;
        Change change;
        uint8_t fsr;  // 0: no fault
    } kCases[] = {
        {"unchanged", Change::kNone, 0},
        {"remapped", Change::kRemap, 0},
        {"unmapped", Change::kUnmap, 0x17},
        {"domain without access", Change::kNoAccess, 0x1B},
    };
    EnableLogPrintf();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        memBus bus;
        NoDisplay display;
        memBuffer memory{};
        ASSERT_TRUE(memBufferAlloc(&memory, kRamSize));
        std::memset(memory.data, 0, kRamSize);
        memRam* ram = memBusAddRam(&bus, &display, 0, kRamSize, &memory, true);
        ASSERT_TRUE(memRamWatchFramebuffer(ram, 0x100000, 320 * 320 * 2));
        PaceHookInfo pace{};  // the loop leaves to no callout
        ArmCpu* cpu = cpuCreate(0, &bus, kMemModelMmu, 1, 0x69052D06, nullptr, &pace, nullptr);
        auto put32 = [&](uint32_t address, uint32_t value) { std::memcpy(memory.data + address, &value, 4); };
        auto get32 = [&](uint32_t address) {
            uint32_t value;
            std::memcpy(&value, memory.data + address, 4);
            return value;
        };
        put32(kTable, 0xC02);                            // section 0 identity, domain 0
        put32(kTable + (kPage >> 20) * 4, kCoarse | 1 << 5 | 1);  // domain 1
        put32(kCoarse, kFrame | 0xFFA);                  // a small page, AP 3, cacheable
        auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
        mmu->tableBase = kTable;
        mmu->domainAccess = 0x7;  // domain 0 a manager, domain 1 a client
        mmuNewTlbGeneration(mmu);
        // loop: MOVE.L D0, (A0); ADDQ.L #1, D0; BRA.S loop
        const uint8_t loop[] = {0x20, 0x80, 0x52, 0x80, 0x60, 0xFA};
        std::memcpy(memory.data + kCode, loop, sizeof loop);
        // The state block: D0 = 0x100, A0 = the page, A7, PC.
        put32(kBlock + 4, 0x100);
        put32(kBlock + 36, kPage);
        put32(kBlock + 64, kStack);
        put32(kBlock + 68, kCode);
        m68kGuestMemory.privilege = 1;
        ASSERT_TRUE(cpuNativeHooks()->load68kState(cpu, kBlock));
        cpu->paceActive = 1;

        // The last long written at `frame`: D0 as it is, or before ADDQ ran.
        auto expectLastWrite = [&](uint32_t frame) {
            const uint32_t written = __builtin_bswap32(get32(frame));
            EXPECT_TRUE(written == regs.reg[0] || written + 1 == regs.reg[0]) << written << " " << regs.reg[0];
        };
        EXPECT_EQ(cpuRunMmu(cpu, 3000), 3000u);
        expectLastWrite(kFrame);
        ASSERT_EQ(m68kPages.write[(kPage >> 12) % kM68kPageEntries].page, kPage >> 12) << "written in place";
        const uint32_t firstRun = get32(kFrame);

        switch (c.change) {
            case Change::kNone: break;
            case Change::kRemap:
                put32(kCoarse, kNewFrame | 0xFFA);
                mmuNewTlbGeneration(mmu);
                break;
            case Change::kUnmap:
                put32(kCoarse, 0);
                mmuNewTlbGeneration(mmu);
                break;
            case Change::kNoAccess: mmu->domainAccess = 0x3; break;
        }
        testing::internal::CaptureStderr();
        const uint32_t used = cpuRunMmu(cpu, 3000);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.fsr) {
            const std::string line = "memory fault in PACE writing at 0x00300000\n";
            EXPECT_EQ(err.substr(0, line.size()), line);
            EXPECT_EQ(used, kPaceUnitsPerInstruction);
            EXPECT_FALSE(cpu->paceActive);
            EXPECT_EQ(cpu->curMode, kModeAbt);
            EXPECT_EQ(cpu->cp15->fsr, c.fsr);
            EXPECT_EQ(cpu->cp15->far, kPage);
            EXPECT_EQ(get32(kFrame), firstRun) << "the old frame was written";
            EXPECT_EQ(get32(kBlock + 68), kCode) << "the faulting MOVE, saved for its retry";
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(used, 3000u);
            EXPECT_TRUE(cpu->paceActive);
            if (c.change == Change::kRemap) {
                expectLastWrite(kNewFrame);
                EXPECT_EQ(get32(kFrame), firstRun) << "the old frame was written";
            } else {
                expectLastWrite(kFrame);
            }
        }
        cpuDestroy(cpu);
        memBufferFree(&memory);
    }
}
