// The session running 68000 code from a ROM kit image on the fake board: slices, suspension,
// the memory-manager yield, day changes and nested calls.
#include <gmock/gmock.h>

#include "SessionTestSupport.h"
#include "emulator/EmEvent.h"
#include "emulator/EmPalmOS.h"
#include "emulator/HostClock.h"
#include "emulator/suspend/SuspendManager.h"
#include "m68k/M68kState.h"

using ::testing::HasSubstr;

namespace {

// No instruction of session.S takes longer.
constexpr int32_t kLongestInstruction = 80;

// The memory-manager tests store kMemMgrGlobals at this address so the yield can find the globals,
// then set the busy word 40 bytes into them: the first test expects a successful yield to leave
// that word cleared, and the second expects failure while the idle code leaves it set.
constexpr emuptr kMemMgrGlobalsPointer = 0x106;
constexpr emuptr kMemMgrGlobals = 0x1000;
constexpr emuptr kMemMgrBusyWord = kMemMgrGlobals + 40;

// Hook that the nested-call tests install for exception 44: it asks the session to end the running
// subroutine, and that is how ExecuteSubroutine gets back to the test.
bool ServeReturnTrap(int32_t) {
    gSession.ScheduleSubroutineReturn();
    return true;
}

}  // namespace

class SessionRunTest : public SessionTest {
protected:
    // Every test starts on the small-ROM Palm V with the PC at the idle loop, so a slice keeps
    // running the idle code unless the test moves the PC with Enter.
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
        Enter(kIdle);
    }
    // A test that leaves a suspension pending, such as the clipboard one, must not carry it into
    // the next test, so it is cancelled before the base teardown runs.
    void TearDown() override {
        SuspendManager::CancelPending();
        SessionTest::TearDown();
    }
};

TEST_F(SessionRunTest, DeviceBootsAtTheRomResetVector) {
    // Restarting on the M505 shows that the PC and stack come from that ROM's reset vector, not
    // from the fixture's Enter(kIdle).
    ASSERT_TRUE(Start(kPalmM505, "rom_session_vz"));
    EXPECT_EQ(regs.pc, kIdle);
    EXPECT_EQ(regs.reg[15], 0x3000u);
    gSession.RunEmulation(1000);
    EXPECT_EQ(regs.intmask, 7u);  // idle ran its first instruction
}

TEST_F(SessionRunTest, ResetInstructionResetsTheDeviceAtTheEndOfTheInstruction) {
    // Clearing the log first makes it hold only what the reset instruction causes.
    gBoardLog.clear();
    Enter(kResets);
    gSession.RunEmulation(100);
    EXPECT_EQ(gBoardLog, (std::vector<std::string>{"reset hard"}));
    // The reset happened at the end of the instruction, so none is left scheduled for the next
    // slice.
    EXPECT_FALSE(gSession.resetScheduled);
    // Restarted at the reset vector, which idles: no second reset.
    gSession.RunEmulation(1000);
    EXPECT_EQ(gBoardLog.size(), 1u);
}

TEST_F(SessionRunTest, SliceRunsItsBudgetWithoutSplittingInstructions) {
    // The budgets are one cycle, a typical slice and an odd large one. A slice may overshoot only
    // to finish its last instruction, which gives the bound of target plus kLongestInstruction,
    // and its return value equals the cycles added to the system counter.
    for (int32_t target : {1, 1000, 54321}) {
        SCOPED_TRACE(target);
        uint64_t before = gSession.GetSystemCycles();
        int32_t done = gSession.RunEmulation(target);
        EXPECT_GE(done, target);
        EXPECT_LT(done, target + kLongestInstruction);
        EXPECT_EQ(gSession.GetSystemCycles() - before, uint64_t(done));
    }
    EXPECT_GE(regs.pc, kCode);
}

TEST_F(SessionRunTest, SuspendedSessionCountsTheBudgetWithoutRunning) {
    gSession.RunEmulation(1000);
    const uint64_t cycles = gSession.GetSystemCycles();
    const uint32_t pc = regs.pc;
    // While suspended, a slice reports its whole budget as done (5000, then 7), yet neither the
    // cycle counter nor the PC moves.
    SuspendManager::Suspend<SuspendContextClipboardCopy>("text");
    EXPECT_EQ(gSession.RunEmulation(5000), 5000);
    EXPECT_EQ(gSession.RunEmulation(7), 7);
    EXPECT_EQ(gSession.GetSystemCycles(), cycles);
    EXPECT_EQ(regs.pc, pc);

    // Resuming the clipboard context lets the next slice execute instructions again.
    static_cast<SuspendContextClipboardCopy*>(SuspendManager::GetContext())->Resume();
    EXPECT_GE(gSession.RunEmulation(5000), 5000);
    EXPECT_GE(gSession.GetSystemCycles(), cycles + 5000);
}

TEST_F(SessionRunTest, YieldedCyclesAreCountedByExactlyOneSlice) {
    // Marks the memory manager busy and puts the PC in code that clears the busy word, with reg[1]
    // set to 200; the yield is then expected to cost more than 200 cycles.
    EmMemHostWriteLong(kMemMgrGlobalsPointer, kMemMgrGlobals);
    EmMemHostWriteLong(kMemMgrBusyWord, 1);
    Enter(kMemMgr);
    regs.reg[1] = 200;
    ASSERT_TRUE(gSession.YieldMemoryMgr());
    EXPECT_EQ(EmMemHostReadLong(kMemMgrBusyWord), 0u);
    const uint64_t yielded = gSession.GetSystemCycles();
    EXPECT_GT(yielded, 200u);

    // The yielded cycles are charged to the first slice: it returns at least 1000 plus them, and
    // the system counter then equals that return value.
    const int32_t first = gSession.RunEmulation(1000);
    EXPECT_GE(uint64_t(first), 1000 + yielded);
    EXPECT_EQ(gSession.GetSystemCycles() - yielded, uint64_t(first) - yielded);
    // None of the yielded cycles reach the second slice, so it stays within the normal overshoot
    // bound.
    const int32_t second = gSession.RunEmulation(1000);
    EXPECT_LT(second, 1000 + kLongestInstruction);
}

TEST_F(SessionRunTest, YieldThatNeverFinishesFailsTheCallAndTheSessionRuns) {
    EmMemHostWriteLong(kMemMgrGlobalsPointer, kMemMgrGlobals);
    EmMemHostWriteLong(kMemMgrBusyWord, 1);
    // Nothing runs that clears the busy word, so the yield gives up at
    // EmSession::kYieldMemoryMgrCycleLimit (10000000 in the message), having spent at least that
    // many cycles, and leaves the session runnable.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gSession.YieldMemoryMgr());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "memory manager still busy after 10000000 cycles\n");
    EXPECT_GE(gSession.GetSystemCycles(), uint64_t(EmSession::kYieldMemoryMgrCycleLimit));
    EXPECT_TRUE(gSession.IsRunnable());
    EXPECT_GE(gSession.RunEmulation(1000), 1000);
}

TEST_F(SessionRunTest, DayChangeIsCheckedOncePerEmulatedSecond) {
    // The host clock is a lambda that reads now, so changing now between slices changes the host
    // date; the session is restarted after the clock is installed.
    int64_t now = Noon(14);
    SetHostClock([&now] { return now; });
    ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
    Enter(kIdle);
    // The year is packed into the upper 16 bits, the month into the second byte and the day into
    // the low byte.
    EXPECT_EQ(CurrentHostDate(), (2026u << 16) | (3u << 8) | 14u);
    int changes = 0;
    int32_t handle = gDayChangeEvent.AddHandler([&changes] { ++changes; });

    // At 100000 Hz one emulated second is 100000 cycles. Half a second brings no check, and the
    // second half plus one instruction reaches the first check, which sees the new day.
    const uint32_t second = gSession.GetClockFrequency();
    ASSERT_EQ(second, 100000u);
    now = Noon(15);
    gSession.RunEmulation(int32_t(second / 2));
    EXPECT_EQ(changes, 0);  // not checked within the first emulated second
    gSession.RunEmulation(int32_t(second / 2) + kLongestInstruction);
    EXPECT_EQ(changes, 1);
    // Checks over three more seconds see the same day, so the handler does not run again.
    gSession.RunEmulation(int32_t(3 * second));
    EXPECT_EQ(changes, 1);  // the same day again
    now = Noon(16);
    gSession.RunEmulation(int32_t(second) + kLongestInstruction);
    EXPECT_EQ(changes, 2);
    gDayChangeEvent.RemoveHandler(handle);
}

TEST_F(SessionRunTest, NestedCallEndsAtItsReturnTrap) {
    gSession.GetCPU()->InstallHookException(44, &ServeReturnTrap);
    gSession.RunEmulation(1000);
    const uint64_t cycles = gSession.GetSystemCycles();
    // kAnswer stores 42 in reg[0]; zeroing it first proves the value came from the call.
    Enter(kAnswer);
    regs.reg[0] = 0;
    ASSERT_TRUE(gSession.ExecuteSubroutine());
    EXPECT_EQ(regs.reg[0], 42u);
    EXPECT_EQ(gSession.GetNestLevel(), 0);
    EXPECT_FALSE(gSession.subroutineReturn);
    // The board saw no time pass.
    EXPECT_EQ(gSession.GetSystemCycles(), cycles);

    // After the nested call, the fixture's idle code runs normally again.
    Enter(kIdle);
    EXPECT_GE(gSession.RunEmulation(1000), 1000);
}

TEST_F(SessionRunTest, NestedCallReachesHostCallbacksThroughThePcHooks) {
    gSession.GetCPU()->InstallHookException(44, &ServeReturnTrap);
    int calls = 0;
    // The callback counts its calls and reports progress to the session; kCallback reaches it
    // twice through the address placed in reg[8].
    const emuptr callback = RegisterHostCallback([&calls] {
        ++calls;
        gSession.ReportSubroutineProgress();
    });
    Enter(kCallback);
    regs.reg[8] = callback;
    ASSERT_TRUE(gSession.ExecuteSubroutine());
    EXPECT_EQ(calls, 2);
    // Each callback returned through its RTS to the 68k caller.
    EXPECT_EQ(regs.reg[15], 0x3000u);

    // Releasing the only callback disarms the PC hooks.
    ReleaseHostCallback(callback);
    EXPECT_FALSE(gSession.pcHooksArmed);
}

TEST_F(SessionRunTest, RunawayNestedCallEndsWithAnErrorAndTheSessionRuns) {
    gSession.GetCPU()->InstallHookException(44, &ServeReturnTrap);
    // kRunaway never reaches the return trap, so the call fails at the cycle limit given in the
    // message and the nest level drops back to 0.
    Enter(kRunaway);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gSession.ExecuteSubroutine());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "68k call from the host did not return within 100000000 cycles\n");
    EXPECT_EQ(gSession.GetNestLevel(), 0);
    EXPECT_TRUE(gSession.IsRunnable());

    // The caller restores its registers; the device goes on, and the next call works.
    Enter(kAnswer);
    EXPECT_TRUE(gSession.ExecuteSubroutine());
    Enter(kIdle);
    EXPECT_GE(gSession.RunEmulation(1000), 1000);
}
