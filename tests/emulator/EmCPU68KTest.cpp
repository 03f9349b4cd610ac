// The 68000 processor object on a small fake device: 1 MiB of RAM at 0 through the real banks,
// a hardware-abstraction root that the tests steer, and a session that records its requests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "DragonballCpuRig.h"
#include "common/Savestate.h"
#include "tests/common/SavestateBytes.h"

namespace {

class FakeBoard : public CpuBoard<EmHALHandler> {
public:
    int32_t PendingInterruptLevel() override { return fLevel; }
    int32_t InterruptVectorBase() override { return fVectorBase; }
    bool SystemClockStopped() override { return fClockStopped; }
    uint32_t CyclesUntilNextEvent(uint64_t) override { return fUntilEvent; }
    void TickHardware(bool stopped) override { fTicks.push_back(stopped); }

    int32_t fLevel = -1;
    int32_t fVectorBase = 0x18;
    bool fClockStopped = false;
    uint32_t fUntilEvent = 0;
    std::vector<bool> fTicks;
};

class FakeSession : public EmCPUSession {
public:
    void Reset(ResetType type) override {
        fResets.push_back(type);
        gCPU68K->Reset(true);
    }
    void ScheduleReset(ResetType type) override {
        ++fScheduled;
        resetScheduled = true;
        pendingResetType = type;
        gCPU68K->RequestExit();
    }
    void RunPcHooks(uint32_t pc) override {
        fHookCalls.push_back(pc);
        if (pc == fMoveFrom) regs.pc = fMoveTo;
    }

    std::vector<ResetType> fResets;
    std::vector<uint32_t> fHookCalls;
    uint32_t fMoveFrom = 1, fMoveTo = 0;  // a hook at fMoveFrom moves the PC to fMoveTo
    int fScheduled = 0;
};

class CpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRigRegisters(0x1000);
        InstallNopVectors(64);
    }

    static void Poke16(uint32_t a, uint32_t v) { EmMemWriteWord(a, v); }
    static void Poke32(uint32_t a, uint32_t v) { EmMemWriteLong(a, v); }
    static uint32_t Peek16(uint32_t a) { return EmMemReadWord(a); }
    static uint32_t Peek32(uint32_t a) { return EmMemReadLong(a); }
    // Words of a program at the current PC.
    static void Program(std::initializer_list<uint16_t> words) { ProgramAtPc(words); }
    static uint32_t Vector(uint32_t v) { return VectorHandler(v); }

    // Declared in the order they are built: the board before the banks, the processor last.
    FakeSession fSession;
    std::unique_ptr<FakeBoard> fBoard = std::make_unique<FakeBoard>();
    RigMemory fMemory;
    std::unique_ptr<EmCPU68K> fCPU = std::make_unique<EmCPU68K>(&fSession);
};

// Exceptions

TEST_F(CpuTest, ShortFrameHoldsStatusRegisterAndPc) {
    flagZ = 1;
    regs.intmask = 3;
    Program({0x4E43});  // TRAP #3
    EXPECT_EQ(fCPU->Execute(0), 2u);
    EXPECT_EQ(regs.reg[15], 0x8000u - 6);
    EXPECT_EQ(Peek16(0x7FFA), 0x2304u);
    EXPECT_EQ(Peek32(0x7FFC), 0x1002u);
    EXPECT_EQ(regs.pc, Vector(35));
}

TEST_F(CpuTest, AddressErrorAbandonsTheInstructionWithAGroup0Frame) {
    regs.reg[8] = 0x2001;  // A0 odd
    regs.reg[0] = 0x11111111;
    flagN = 1;
    Poke32(0x7FF0, 0xFFFFFFFF);
    Program({0x3010});  // MOVE.W (A0),D0
    fCPU->Execute(0);
    EXPECT_EQ(regs.reg[15], 0x8000u - 14);
    EXPECT_EQ(Peek16(0x7FF2), 0u);
    EXPECT_EQ(Peek32(0x7FF4), 0u);
    EXPECT_EQ(Peek16(0x7FF8), 0u);
    EXPECT_EQ(Peek16(0x7FFA), 0x2708u) << "old condition codes";
    EXPECT_EQ(Peek32(0x7FFC), 0x1000u) << "the faulting instruction";
    EXPECT_EQ(regs.pc, Vector(3)) << "no instruction length added";
    EXPECT_EQ(regs.reg[0], 0x11111111u) << "the rest of the instruction is skipped";
}

TEST_F(CpuTest, WriteFaultStacksTheNewConditionCodes) {
    regs.reg[8] = 0x2001;
    regs.reg[0] = 0;
    Program({0x3080});  // MOVE.W D0,(A0)
    fCPU->Execute(0);
    EXPECT_EQ(Peek16(0x7FFA), 0x2704u) << "Z set before the write";
    EXPECT_EQ(regs.pc, Vector(3));
}

TEST_F(CpuTest, UserModeExceptionSwitchesToTheSupervisorStack) {
    regs.s = 0;
    regs.isp = 0x8000;
    regs.reg[15] = 0x6000;
    Program({0x4E40});  // TRAP #0
    fCPU->Execute(0);
    EXPECT_EQ(regs.s, 1);
    EXPECT_EQ(regs.usp, 0x6000u);
    EXPECT_EQ(regs.reg[15], 0x8000u - 6);
    EXPECT_EQ(Peek16(0x7FFA) & 0x2000, 0u) << "stacked SR in user mode";
}

bool ServeTrap(int32_t) { return true; }
bool DeclineTrap(int32_t) { return false; }

TEST_F(CpuTest, ExceptionHookServesATrap) {
    fCPU->InstallHookException(47, &DeclineTrap);
    fCPU->InstallHookException(47, &ServeTrap);
    Program({0x4E4F});  // TRAP #15
    fCPU->Execute(0);
    EXPECT_EQ(regs.reg[15], 0x8000u);
    EXPECT_EQ(regs.pc, 0x1002u);
    fCPU->RemoveHookException(47, &ServeTrap);
    regs.pc = 0x1000;
    fCPU->Execute(0);
    EXPECT_EQ(regs.pc, Vector(47));
}

TEST_F(CpuTest, InterruptReadsItsVectorFromTheBoardsBase) {
    fBoard->fVectorBase = 0x40;
    regs.intmask = 2;
    Poke32(0x110, 0x50000);
    fCPU->EnterInterrupt(4);
    EXPECT_EQ(regs.pc, 0x50000u);
    EXPECT_EQ(regs.intmask, 4u);
    EXPECT_EQ(Peek16(regs.reg[15]) & 0x0700, 0x0200u) << "stacked SR holds the previous mask";
    EXPECT_TRUE(regs.specialflags & kSpecialIntRecheck);
}

TEST_F(CpuTest, FaultWhileWritingAFrameSchedulesASoftReset) {
    regs.reg[15] = 0x7FFF;  // odd stack: the frame's first write faults
    Program({0x4E41});
    fCPU->Execute(0);
    EXPECT_GE(fSession.fScheduled, 1) << "once for each frame write that faults";
    ASSERT_EQ(fSession.fResets.size(), 1u) << "served at the end of the instruction";
    EXPECT_EQ(fSession.fResets[0], ResetType::soft);
}

TEST_F(CpuTest, NestedFaultInsideANestedRunIsDropped) {
    fSession.nestLevel = 1;
    regs.reg[15] = 0x7FFF;
    Program({0x4E41});
    fCPU->Execute(0);
    EXPECT_EQ(fSession.fScheduled, 0);
}

TEST_F(CpuTest, FaultWhileFetchingTheVectorIsADoubleFault) {
    regs.vbr = 1;  // every vector address odd: the fetch itself raises an address error
    Program({0x4E41});
    fCPU->Execute(0);
    EXPECT_EQ(fSession.fScheduled, 1) << "one double fault, no second entry";
    ASSERT_EQ(fSession.fResets.size(), 1u);
    EXPECT_EQ(fSession.fResets[0], ResetType::soft);
}

TEST_F(CpuTest, TraceFollowsTheNextInstruction) {
    regs.t1 = 1;
    regs.specialflags = kSpecialTraceArmed;
    Program({0x4E71, 0x4E71});
    fCPU->Execute(0);
    EXPECT_EQ(regs.pc, 0x1002u);
    EXPECT_EQ(fCPU->TracePC(), 0x1002u);
    fCPU->Execute(0);
    EXPECT_EQ(regs.pc, Vector(9));
    EXPECT_EQ(regs.t1, 0);
    EXPECT_EQ(Peek32(regs.reg[15] + 2), 0x1004u);
}

TEST_F(CpuTest, IllegalAndLineOpcodes) {
    struct Case { uint16_t opcode; uint32_t vector; } cases[] = {{0x4AFC, 4}, {0xA123, 10}, {0xF200, 11}};
    for (const auto& c : cases) {
        regs.pc = 0x1000;
        regs.reg[15] = 0x8000;
        Program({c.opcode});
        EXPECT_EQ(fCPU->Execute(0), 2u);
        EXPECT_EQ(regs.pc, Vector(c.vector));
        EXPECT_EQ(Peek32(0x7FFC), 0x1000u);
    }
}

// Run loop

TEST_F(CpuTest, BudgetZeroRunsOneInstruction) {
    Program({0x2200, 0x4E71});  // MOVE.L D0,D1
    EXPECT_EQ(fCPU->Execute(0), 2u);
    EXPECT_EQ(regs.pc, 0x1002u);
}

TEST_F(CpuTest, BudgetIsCheckedAfterEachInstruction) {
    Program({0x4E71, 0x4E71, 0x4E71, 0x4E71});
    EXPECT_EQ(fCPU->Execute(5), 6u);
    EXPECT_EQ(regs.pc, 0x1006u);
}

// Whatever moves the PC between two instructions (an interrupt or a trace taken on the special
// path, a PC hook) moves it at that boundary and for the rest of the same run, also when the
// condition comes up in a stretch of instructions that asked for nothing (here from the fourth
// instruction, a write to the status register).
TEST_F(CpuTest, APcMovedBetweenInstructionsHoldsForTheRestOfTheRun) {
    enum Mover { kInterrupt, kTrace, kPcHook };
    for (Mover mover : {kInterrupt, kTrace, kPcHook}) {
        SCOPED_TRACE(mover);
        ResetRigRegisters(0x1000);
        uint16_t sr = 0x2700;
        uint32_t landing = 0;
        switch (mover) {
            case kInterrupt:  // the write lowers the mask: taken after the next instruction
                sr = 0x2000;
                fBoard->fLevel = 4;
                landing = Vector(0x18 + 4);
                break;
            case kTrace:  // the write sets T: taken after the next instruction
                sr = 0xA700;
                landing = Vector(9);
                break;
            case kPcHook:  // before the instruction after the next
                fSession.ArmPcHook(0x100C);
                fSession.fMoveFrom = 0x100C;
                fSession.fMoveTo = landing = 0x3000;
                break;
        }
        // ADDQ.L #1,D6 three times; MOVE #sr,SR; ADDQ.L #1,D6 four times.
        Program({0x5286, 0x5286, 0x5286, 0x46FC, sr, 0x5286, 0x5286, 0x5286, 0x5286});
        Poke16(landing, 0x7E07);      // MOVEQ #7,D7
        Poke16(landing + 2, 0x60FE);  // BRA.S *
        fCPU->Execute(200);
        EXPECT_EQ(regs.reg[6], 4u) << "instructions before the PC moved";
        EXPECT_EQ(regs.reg[7], 7u);
        EXPECT_EQ(regs.pc, landing + 2);
        fBoard->fLevel = -1;
        fSession.ClearPcHooks();
        Poke16(landing, 0x4E71);
    }
}

TEST_F(CpuTest, BreakpointStopsBeforeTheInstruction) {
    Program({0x4E71, 0x4E71, 0x4E71});
    gDebugger.fActive = true;
    gDebugger.fBreakpoints.Insert(0x1002);
    EXPECT_EQ(fCPU->Execute(100), 2u);
    EXPECT_EQ(regs.pc, 0x1002u);
    EXPECT_EQ(gDebugger.fBreakReason, kBreakBreakpoint);
    EXPECT_EQ(fCPU->Execute(100), 0u) << "stays stopped while the reason is set";
}

TEST_F(CpuTest, ReadWatchStopsAfterTheInstruction) {
    Poke32(0x3000, 0x12345678);
    Program({0x2038, 0x3000, 0x4E71});  // MOVE.L $3000.W,D0
    gDebugger.fActive = true;
    gDebugger.fReadWatch.Insert(0x3002);
    fCPU->Execute(100);
    EXPECT_EQ(regs.reg[0], 0x12345678u) << "the instruction finishes";
    EXPECT_EQ(regs.pc, 0x1004u);
    EXPECT_EQ(gDebugger.fBreakReason, kBreakReadWatch);
}

TEST_F(CpuTest, StepStopsAtTheNextAddress) {
    Program({0x4E71, 0x4E71});
    gDebugger.fActive = true;
    gDebugger.fStepping = true;
    gDebugger.fLastStopPC = 0x1000;
    fCPU->Execute(100);
    EXPECT_EQ(regs.pc, 0x1002u);
    EXPECT_EQ(gDebugger.fBreakReason, kBreakStep);
}

TEST_F(CpuTest, NestedRunIgnoresSuspensionAndEndsOnSubroutineReturn) {
    Program({0x4E71, 0x4E71, 0x4E71, 0x4E71});
    fSession.nestLevel = 1;
    fSession.suspendPending = true;
    EXPECT_EQ(fCPU->Execute(4), 4u);
    fSession.subroutineReturn = true;
    regs.specialflags = kSpecialExitRequest;
    EXPECT_EQ(fCPU->Execute(100), 2u);
    EXPECT_TRUE(regs.specialflags & kSpecialExitRequest) << "not serviced inside a nested run";
    fSession.suspendPending = false;
}

TEST_F(CpuTest, PendingSuspensionStopsTheOutermostRun) {
    Program({0x4E71});
    fSession.suspendPending = true;
    EXPECT_EQ(fCPU->Execute(100), 0u);
    EXPECT_EQ(regs.pc, 0x1000u);
    fSession.suspendPending = false;
}

TEST_F(CpuTest, PcHooksRunOnlyWhereTheFilterAllows) {
    Program({0x4E71, 0x4E71, 0x4E71, 0x4E71});
    fSession.ArmPcHook(0x1004);
    fCPU->Execute(6);
    EXPECT_EQ(fSession.fHookCalls, std::vector<uint32_t>{0x1004});
    fSession.ClearPcHooks();
    regs.pc = 0x1000;
    fCPU->Execute(6);
    EXPECT_EQ(fSession.fHookCalls.size(), 1u);
}

TEST_F(CpuTest, StopWithTheClockStoppedPassesTheBudgetAtOnce) {
    fBoard->fClockStopped = true;
    Program({0x4E72, 0x2000});  // STOP #$2000
    EXPECT_EQ(fCPU->Execute(1000), 4u + 1000u);
    EXPECT_TRUE(fCPU->IsStopped());
    EXPECT_EQ(regs.pc, 0x1004u);
}

TEST_F(CpuTest, StopAfterAStretchOfPlainInstructionsStopsAtOnce) {
    fBoard->fClockStopped = true;
    Program({0x5286, 0x5286, 0x5286, 0x4E72, 0x2000, 0x5286});  // ADDQ.L #1,D6 x3; STOP #$2000
    fCPU->Execute(1000);
    EXPECT_TRUE(fCPU->IsStopped());
    EXPECT_EQ(regs.reg[6], 3u);
    EXPECT_EQ(regs.pc, 0x100Au);
}

TEST_F(CpuTest, StoppedProcessorSkipsToTheNextEventAndWakesOnAnInterrupt) {
    fBoard->fUntilEvent = 100;
    Program({0x4E72, 0x2000});
    testing::internal::CaptureStderr();
    fCPU->Execute(0);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fCPU->IsStopped());
    fBoard->fLevel = 3;
    regs.specialflags |= kSpecialIntRecheck;
    EXPECT_EQ(fCPU->Execute(50), 100u) << "one step to the event, past the budget";
    EXPECT_FALSE(fCPU->IsStopped());
    EXPECT_EQ(regs.intmask, 3u);
    EXPECT_EQ(regs.pc, Vector(0x18 + 3));
}

TEST_F(CpuTest, StoppedWithMaskSevenWarnsOnceWithTheCyclesItSlept) {
    // The hardware's answer when an event is coming; without one (0 or all ones) the budget.
    const struct {
        uint32_t untilEvent;
        const char* line;
    } cases[] = {
        {10, "WARNING: CPU failed to wake up after 10 cycles\n"},
        {0, "WARNING: CPU failed to wake up after 100 cycles\n"},
        {0xFFFFFFFF, "WARNING: CPU failed to wake up after 100 cycles\n"},
    };
    for (const auto& c : cases) {
        fCPU.reset();  // a fresh stretch for each case
        fCPU = std::make_unique<EmCPU68K>(&fSession);
        ResetRigRegisters(0x1000);
        fBoard->fUntilEvent = c.untilEvent;
        Program({0x4E72, 0x2700});
        testing::internal::CaptureStderr();
        fCPU->Execute(100);
        fCPU->Execute(100);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.untilEvent;
        EXPECT_TRUE(fCPU->IsStopped());
    }
}

TEST_F(CpuTest, InterruptIsTakenOneInstructionLate) {
    fBoard->fLevel = 4;
    Program({0x46FC, 0x2000, 0x4E71, 0x4E71});  // MOVE #$2000,SR; NOP; NOP
    fCPU->Execute(0);
    EXPECT_EQ(regs.pc, 0x1004u);
    fCPU->Execute(0);
    EXPECT_EQ(regs.pc, Vector(0x18 + 4)) << "after the NOP that followed";
    EXPECT_EQ(Peek32(regs.reg[15] + 2), 0x1006u);
}

TEST_F(CpuTest, HardwareTickOnFirstInstructionThenEvery0x8000) {
    for (uint32_t a = 0x1000; a < 0x1000 + 2 * 0x8001; a += 2) Poke16(a, 0x4E71);
    fCPU->Execute(2 * 0x8001);
    EXPECT_EQ(fBoard->fTicks.size(), 2u);
    fBoard->fTicks.clear();
    regs.pc = 0x1000;
    fCPU->Execute(0);
    EXPECT_EQ(fBoard->fTicks.size(), 0u) << "a zero budget starts the counter at 1";
}

// A cycle consumer that asks to run again 7 cycles after each call, and a TRAP #1 hook that
// notes the time the consumers last saw.
std::vector<uint64_t> gConsumerCalls;
uint64_t RecordConsumer(void*, uint64_t total, bool) {
    gConsumerCalls.push_back(total);
    return total + 7;
}
uint64_t gSeenInHook;
bool NoteConsumerTime(int32_t) {
    gSeenInHook = gConsumerCalls.empty() ? ~uint64_t(0) : gConsumerCalls.back();
    return true;
}

TEST_F(CpuTest, CycleConsumersRunAtTheirDeadlineAndAroundHostCode) {
    for (uint32_t a = 0x1000; a < 0x1040; a += 2) Poke16(a, 0x4E71);
    Poke16(0x1014, 0x4E41);  // TRAP #1, the eleventh instruction: it starts at 20 cycles
    fCPU->InstallHookException(33, &NoteConsumerTime);
    gConsumerCalls.clear();
    EmHAL::AddCycleConsumer(&RecordConsumer, nullptr);
    EXPECT_EQ(fCPU->Execute(30), 30u);
    EmHAL::RemoveCycleConsumer(&RecordConsumer, nullptr);
    // After the first instruction and again after the next (the hardware tick came between),
    // then at the first instruction end at or past each deadline; the hook sees them brought up
    // to the start of the TRAP; they run at its end and after the next instruction (the special
    // path came between), and where the run ends.
    EXPECT_EQ(gConsumerCalls, (std::vector<uint64_t>{2, 4, 12, 20, 22, 24, 30}));
    EXPECT_EQ(gSeenInHook, 20u);
}

TEST_F(CpuTest, CodeWrittenIntoTheRunningPageIsFetched) {
    Program({0x31FC, 0x7005, 0x1006,  // MOVE.W #$7005,$1006.W: MOVEQ #5,D0 over the next word
             0x4E71});
    EXPECT_EQ(fCPU->Execute(10), 10u);
    EXPECT_EQ(regs.pc, 0x1008u);
    EXPECT_EQ(regs.reg[0], 5u);
}

EmCPU68K* gNestingCPU;
uint32_t gInnerCycles;
bool RunNested(int32_t) {
    FakeSession* session = static_cast<FakeSession*>(gNestingCPU->Session());
    session->nestLevel = 1;
    const uint32_t saved = regs.pc;
    regs.pc = 0x2000;
    gInnerCycles = gNestingCPU->Execute(6);
    regs.pc = saved;
    session->nestLevel = 0;
    return true;
}

TEST_F(CpuTest, NestedExecuteKeepsTheOuterCount) {
    for (uint32_t a = 0x2000; a < 0x2010; a += 2) Poke16(a, 0x4E71);
    Program({0x4E71, 0x4E4C, 0x4E71});  // NOP; TRAP #12 (served by a nested run); NOP
    gNestingCPU = fCPU.get();
    fCPU->InstallHookException(44, &RunNested);
    EXPECT_EQ(fCPU->Execute(6), 6u);
    EXPECT_EQ(gInnerCycles, 6u);
    EXPECT_EQ(regs.pc, 0x1006u);
}

TEST_F(CpuTest, ResetInstructionResetsTheSessionAtTheEndOfTheInstruction) {
    Poke32(0x10C00000 - 0x10C00000, 0);  // keep the ROM-less reset harmless
    Program({0x4E70});
    fCPU->Execute(0);
    ASSERT_EQ(fSession.fResets.size(), 1u);
    EXPECT_EQ(fSession.fResets[0], ResetType::soft);
    EXPECT_FALSE(regs.specialflags & kSpecialExitRequest);
}

TEST_F(CpuTest, HardResetLoadsTheStackAndPcFromTheRomStart) {
    const emuptr savedBase = gROM.baseAddress;
    gROM.baseAddress = 0x3000;  // a RAM page stands in for the ROM
    Poke32(0x3000, 0x7000);
    Poke32(0x3004, 0x2000);
    regs.s = 0;
    regs.t1 = 1;
    regs.stopped = 1;
    regs.reg[0] = 0x1234;
    flagC = 1;
    regs.specialflags = kSpecialIntRecheck;
    fCPU->Reset(true);
    gROM.baseAddress = savedBase;
    EXPECT_EQ(regs.reg[15], 0x7000u);
    EXPECT_EQ(regs.pc, 0x2000u);
    EXPECT_EQ(regs.s, 1);
    EXPECT_EQ(regs.t1, 0);
    EXPECT_EQ(regs.stopped, 0);
    EXPECT_EQ(regs.intmask, 7u);
    EXPECT_EQ(flagC, 0u);
    EXPECT_EQ(regs.specialflags, 0u);
    EXPECT_EQ(regs.spare6, 0x00F80000u);
    EXPECT_EQ(regs.reg[0], 0x1234u) << "data registers keep their values";
}

TEST_F(CpuTest, SoftResetLeavesTheRegisters) {
    regs.pc = 0x2222;
    fCPU->Reset(false);
    EXPECT_EQ(regs.pc, 0x2222u);
    EXPECT_EQ(fCPU->TracePC(), 0u);
}

// Register access and savestate

TEST_F(CpuTest, RegisterIndexes) {
    fCPU->SetRegister(17, 0x1234);
    EXPECT_EQ(fCPU->GetRegister(16), 0x1234u);
    EXPECT_EQ(fCPU->GetSP(), 0x1234u);
    fCPU->SetPC(0x4000);
    EXPECT_EQ(fCPU->GetRegister(18), 0x4000u);
    fCPU->SetRegister(1, 7);
    EXPECT_EQ(regs.reg[0], 7u);
    fCPU->SetRegister(19, 0x0011);  // user mode, X and C
    EXPECT_EQ(regs.s, 0);
    EXPECT_EQ(flagX, 1u);
    EXPECT_EQ(fCPU->GetRegister(19), 0x0011u);
    EXPECT_DEATH(fCPU->GetRegister(20), "ASSERTION FAILED: false");
    EXPECT_DEATH(fCPU->SetRegister(0, 1), "ASSERTION FAILED: false");
    EXPECT_FALSE(EmCPU68K::IsValidRegisterIndex(0));
    EXPECT_FALSE(EmCPU68K::IsValidRegisterIndex(20));
    EXPECT_TRUE(EmCPU68K::IsValidRegisterIndex(19));
}

TEST_F(CpuTest, SavestateRoundTripIsByteExact) {
    for (int i = 0; i < 16; ++i) regs.reg[i] = 0x11111111u * i;
    regs.reg[15] = 0x9000;
    fCPU->SetRegister(19, 0x8509);  // T1, user mode, mask 5, N and C
    regs.stopped = 1;
    regs.spare64[3] = 0x0123456789ABCDEFull;
    const std::vector<uint8_t> first = SavestateBytes(*fCPU);
    regs = {};
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(first.data(), first.size()));
    fCPU->Load(loader);
    EXPECT_FALSE(loader.Failed());
    EXPECT_EQ(regs.reg[15], 0x6000u) << "the user stack pointer, no swap";
    EXPECT_EQ(regs.isp, 0x9000u);
    EXPECT_EQ(regs.s, 0);
    EXPECT_EQ(regs.stopped, 1);
    EXPECT_EQ(flagN, 1u);
    EXPECT_EQ(regs.spare64[3], 0x0123456789ABCDEFull);
    EXPECT_EQ(SavestateBytes(*fCPU), first);
}

TEST_F(CpuTest, SavestateWords) {
    regs.t1 = 1;
    regs.s = 1;
    const std::vector<uint8_t> buffer = SavestateBytes(*fCPU);
    // count, one (type, size) pair, then the chunk
    uint32_t words[3 + 51];
    ASSERT_EQ(buffer.size(), sizeof words);
    memcpy(words, buffer.data(), sizeof words);
    EXPECT_EQ(words[1], 0x10u);
    EXPECT_EQ(words[2], 51u);
    EXPECT_EQ(words[3 + 0], 1u);
    EXPECT_EQ(words[3 + 21], 0x100u);
    EXPECT_EQ(words[3 + 22], 0x01000000u);
}

TEST_F(CpuTest, SavestateRefusesMissingAndNewerChunks) {
    std::vector<uint8_t> buffer = SavestateBytes(*fCPU);
    regs.reg[0] = 42;
    buffer[12] = 2;  // the version word
    SavestateLoader newer;
    ASSERT_TRUE(newer.Load(buffer.data(), buffer.size()));
    testing::internal::CaptureStderr();
    fCPU->Load(newer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error restoring cpu68k: savestate version mismatch\n");
    EXPECT_TRUE(newer.Failed());
    EXPECT_EQ(regs.reg[0], 42u);

    const uint32_t empty[1] = {0};
    SavestateLoader missing;
    ASSERT_TRUE(missing.Load(empty, sizeof empty));
    testing::internal::CaptureStderr();
    fCPU->Load(missing);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error restoring cpu68k: missing savestate\n");
    EXPECT_TRUE(missing.Failed());
}

TEST_F(CpuTest, SavestateRefusesAVectorBaseAndAShortChunk) {
    const std::vector<uint8_t> good = SavestateBytes(*fCPU);
    regs.reg[0] = 42;
    constexpr size_t kVbrOffset = 12 + 4 * 25;  // container header, version, 24 words before it
    struct Case {
        const char* name;
        uint32_t vbr;
        size_t truncateWords;
        const char* message;
    } cases[] = {
        {"odd base", 1, 0, "error restoring cpu68k: corrupt savestate\n"},
        {"even base", 0x400, 0, "error restoring cpu68k: corrupt savestate\n"},
        {"chunk cut short", 0, 1, "unable to restore cpu68k: damaged savestate\n"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer = good;
        std::memcpy(buffer.data() + kVbrOffset, &c.vbr, 4);
        // A shorter size word: the last word of the chunk is missing.
        if (c.truncateWords) {
            buffer[8] = uint8_t(buffer[8] - c.truncateWords);
            buffer.resize(buffer.size() - 4 * c.truncateWords);
        }
        SavestateLoader loader;
        ASSERT_TRUE(loader.Load(buffer.data(), buffer.size())) << c.name;
        testing::internal::CaptureStderr();
        fCPU->Load(loader);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
        EXPECT_TRUE(loader.Failed()) << c.name;
        EXPECT_EQ(regs.reg[0], 42u) << c.name << ": nothing taken";
        EXPECT_EQ(regs.vbr, 0u) << c.name;
    }
}

}  // namespace
