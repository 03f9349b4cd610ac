// The session's start, teardown, resets and hardware buttons on the fake board.
#include <gmock/gmock.h>

#include "SessionTestSupport.h"
#include "emulator/EmEvent.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmPatchMgr.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankMapped.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/suspend/SuspendManager.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Swapping empties gBoardLog and returns everything logged since the previous take, so each check
// sees only the events of the steps in between.
std::vector<std::string> TakeLog() {
    std::vector<std::string> log;
    log.swap(gBoardLog);
    return log;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start and teardown

TEST_F(SessionTest, InitializeBuildsCpuBeforeTheBlocksAndResetsSoftly) {
    ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
    EXPECT_TRUE(gSession.IsRunnable());
    ASSERT_TRUE(gSession.GetCPU());
    EXPECT_EQ(gCPU68K, gSession.GetCPU());
    ASSERT_TRUE(FakeProcessorBlock::fgCurrent);
    // The block recorded the CPU that existed when it was constructed, and that is the session's
    // CPU, which shows the CPU is built before the blocks.
    EXPECT_EQ(FakeProcessorBlock::fgCurrent->fCPUAtConstruction, gSession.GetCPU());
    EXPECT_EQ(EmHAL::GetRootHandler(), FakeProcessorBlock::fgCurrent);
    // The session's soft start shows in the block as "reset hard", the same entry that
    // ResetType::soft produces in ResetKindsPressTheirBootButtons.
    EXPECT_THAT(TakeLog(), ElementsAre("construct 8", "init 8", "reset hard", "uart timing off"));
    EXPECT_EQ(gSession.GetClockFrequency(), 100000u);
    EXPECT_EQ(gSession.GetSystemCycles(), 0u);
    // A started session has four patch modules; Teardown leaves none.
    EXPECT_EQ(EmPatchMgr::ModuleCount(), 4);
    EXPECT_EQ(gSession.GetDevice()->GetID(), kPalmV);
    EXPECT_GT(gSession.GetRomSize(), 0u);
    EXPECT_EQ(gSession.GetRomImage()[0x8000 + 0], 0x00);  // the big ROM's card header is there
}

TEST_F(SessionTest, ReinitialiseWithAnotherDeviceReleasesEverythingOnceAndRebuilds) {
    ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
    int calls = 0;
    // The two callbacks get distinct addresses, add two mapped blocks and arm the PC hooks; the
    // restart below must drop all of them without calling either.
    emuptr first = RegisterHostCallback([&calls] { ++calls; });
    emuptr second = RegisterHostCallback([&calls] { ++calls; });
    EXPECT_NE(first, second);
    EXPECT_EQ(HostCallbackCount(), 2u);
    EXPECT_EQ(EmBankMapped::Blocks().size(), 2u);
    EXPECT_TRUE(gSession.pcHooksArmed);
    EmCPU68K* firstCpu = gSession.GetCPU();
    TakeLog();

    // Starting another device tears down the old board once, before the new one is built.
    ASSERT_TRUE(Start(kPalmM505, "rom_session_vz"));
    // The old board goes before the new CPU and board are built.
    EXPECT_THAT(TakeLog(), ElementsAre("teardown 8", "destroy 8", "construct 18", "init 18", "reset hard",
                                       "uart timing off"));
    EXPECT_EQ(HostCallbackCount(), 0u);
    EXPECT_TRUE(EmBankMapped::Blocks().empty());
    EXPECT_FALSE(gSession.pcHooksArmed);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(EmPatchMgr::ModuleCount(), 4);
    EXPECT_EQ(EmBankRegs::Blocks().size(), 1u);
    EXPECT_EQ(gSession.GetDevice()->GetID(), kPalmM505);
    EXPECT_EQ(FakeProcessorBlock::fgCurrent->fCPUAtConstruction, gSession.GetCPU());
    EXPECT_EQ(gCPU68K, gSession.GetCPU());
    (void)firstCpu;

    // Releasing what is gone already is no error.
    ReleaseHostCallback(first);
    // Teardown on its own releases the patch modules, the global CPU pointer and the root handler.
    gSession.Teardown();
    EXPECT_EQ(EmPatchMgr::ModuleCount(), 0);
    EXPECT_EQ(gCPU68K, nullptr);
    EXPECT_EQ(EmHAL::GetRootHandler(), nullptr);
    EXPECT_THAT(TakeLog(), ElementsAre("teardown 18", "destroy 18"));
}

TEST_F(SessionTest, DeviceWithoutRegisterBlocksIsRefusedAndLeavesNothingRunnable) {
    ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
    TakeLog();
    testing::internal::CaptureStderr();
    // The refused start still tears down the previous board, and then no CPU is left.
    EXPECT_FALSE(Start(kNoBoard, "rom_session_ez"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unable to start the session: device has no emulated hardware\n");
    EXPECT_THAT(TakeLog(), ElementsAre("teardown 8", "destroy 8"));
    EXPECT_FALSE(gSession.IsRunnable());
    EXPECT_EQ(gSession.GetCPU(), nullptr);

    // Nothing runs and nothing is dereferenced.
    EXPECT_EQ(gSession.RunEmulation(1000), 0);
    testing::internal::CaptureStderr();
    gSession.Reset(ResetType::hard);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no device is running: reset ignored\n");

    // A later start works.
    EXPECT_TRUE(Start(kPalmV, "rom_session_ez"));
    EXPECT_TRUE(gSession.IsRunnable());
}

TEST_F(SessionTest, RomThatDoesNotFitLeavesTheSessionNotRunnableAndTearsDownOnce) {
    testing::internal::CaptureStderr();
    // The M505 with the small-ROM kit fails after its blocks are built and initialised, so those
    // blocks stay until the next start releases them.
    EXPECT_FALSE(Start(kPalmM505, "rom_session_ez"));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("does not fit the processor"));
    EXPECT_FALSE(gSession.IsRunnable());
    EXPECT_EQ(gSession.RunEmulation(1000), 0);
    // The blocks were built; the next start releases them and the ROM exactly once.
    EXPECT_THAT(TakeLog(), ElementsAre("construct 18", "init 18"));
    ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
    EXPECT_THAT(TakeLog(), ElementsAre("teardown 18", "destroy 18", "construct 8", "init 8", "reset hard",
                                       "uart timing off"));
}

// ---------------------------------------------------------------------------------------------
// Resets

TEST_F(SessionTest, ResetKindsPressTheirBootButtons) {
    // Soft, noext and hard each give a hard block reset, noext adds button 4 down and hard adds
    // button 6 down, while sys gives a soft block reset.
    struct Case {
        ResetType type;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {ResetType::soft, {"reset hard"}},
        {ResetType::noext, {"reset hard", "button 4 down"}},
        {ResetType::hard, {"reset hard", "button 6 down"}},
        {ResetType::sys, {"reset soft"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        // Each case restarts the session and discards the start's log, so only the entries from
        // the reset itself are compared.
        ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
        TakeLog();
        gSession.Reset(c.type);
        EXPECT_EQ(TakeLog(), c.log);
    }
}

TEST_F(SessionTest, BootKeyHoldsQueuedButtonsUntilReleased) {
    ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
    // After a noext reset, button 4 stays down and queued buttons are held back, even at 1000000
    // cycles.
    gSession.Reset(ResetType::noext);
    gSession.QueueButtonEvent(2, false);
    gSession.systemCycles = 1000000;
    EXPECT_FALSE(gSession.HasButtonEvent());

    // A soft reset before the release keeps button 4 down.
    gSession.Reset(ResetType::soft);
    gSession.QueueButtonEvent(2, false);
    gSession.systemCycles = 2000000;
    EXPECT_FALSE(gSession.HasButtonEvent());
    TakeLog();

    // ApplyResetButton releases the held boot button, which frees the queue; a second call logs
    // nothing.
    gSession.ApplyResetButton();
    EXPECT_THAT(TakeLog(), ElementsAre("button 4 up"));
    EXPECT_TRUE(gSession.HasButtonEvent());
    // Only once.
    gSession.ApplyResetButton();
    EXPECT_THAT(TakeLog(), IsEmpty());
}

TEST_F(SessionTest, SysResetKeepsTheButtonQueue) {
    ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
    // A sys reset keeps the queued button, which is delivered once the gap has passed, while a
    // soft reset drops it.
    gSession.QueueButtonEvent(3, false);
    gSession.Reset(ResetType::sys);
    gSession.systemCycles = EmSession::kButtonEventGap;
    ASSERT_TRUE(gSession.HasButtonEvent());
    EXPECT_EQ(gSession.NextButtonEvent().button, 3);

    gSession.QueueButtonEvent(3, false);
    gSession.Reset(ResetType::soft);
    gSession.systemCycles = EmSession::kButtonEventGap;
    EXPECT_FALSE(gSession.HasButtonEvent());
}

TEST_F(SessionTest, ResetCancelsAPendingConnectBeforeTheBlocksReset) {
    ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
    TakeLog();
    // The log order shows the connect's cancel callback runs before the block reset, and the reset
    // clears both the suspension and suspendPending.
    SuspendManager::Suspend<SuspendContextNetworkConnect>([] { gBoardLog.push_back("connected"); },
                                                          [] { gBoardLog.push_back("connect cancelled"); });
    ASSERT_TRUE(gSession.suspendPending);
    gSession.Reset(ResetType::soft);
    EXPECT_THAT(TakeLog(), ElementsAre("connect cancelled", "reset hard"));
    EXPECT_FALSE(SuspendManager::IsSuspended());
    EXPECT_FALSE(gSession.suspendPending);
}

TEST_F(SessionTest, InitializeResetsSystemStateAndDebugger) {
    // Dirty state set before Start: the OS version, the UI flag, the user name, the screen dirty
    // mode and the debugger's break reason all return to their defaults.
    gSystemState.osVersion = 0x04000000;
    gSystemState.uiInitialized = true;
    gSystemState.hotsyncUserName = "someone";
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    gDebugger.fBreakReason = kBreakBreakpoint;
    ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
    EXPECT_EQ(gSystemState.osVersion, 0u);
    EXPECT_FALSE(gSystemState.uiInitialized);
    EXPECT_EQ(gSystemState.hotsyncUserName, "");
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyAll);
    EXPECT_EQ(gDebugger.fBreakReason, kBreakNone);
}

TEST_F(SessionTest, ClockFollowsTheProcessorClock) {
    ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
    // A clock change is announced through gSystemClockChangeEvent; 33161216 Hz in the block
    // becomes 16580608 Hz in the session, exactly half.
    FakeProcessorBlock::fgClockHz = 33161216;
    gSystemClockChangeEvent.Dispatch();
    EXPECT_EQ(gSession.GetClockFrequency(), 16580608u);
    gSession.Teardown();
    // The torn-down session no longer listens.
    FakeProcessorBlock::fgClockHz = 100;
    gSystemClockChangeEvent.Dispatch();
    EXPECT_EQ(gSession.GetClockFrequency(), 16580608u);
}

// ---------------------------------------------------------------------------------------------
// Hardware buttons, pens and keys

TEST_F(SessionTest, ButtonEventsArePacedAndTheQueueKeepsTheNewest) {
    ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
    // Queues 21 events into a queue that keeps 20, using button i % 14 and release on odd i. The
    // oldest (i = 0) is dropped, so the first out is i = 1: button 1, released.
    for (int i = 0; i < 21; ++i) gSession.QueueButtonEvent(i % 14, i % 2 == 1);

    EXPECT_FALSE(gSession.HasButtonEvent());  // systemCycles 0: no gap since the reset yet
    gSession.systemCycles = EmSession::kButtonEventGap;
    ASSERT_TRUE(gSession.HasButtonEvent());
    ButtonEvent first = gSession.NextButtonEvent();
    EXPECT_EQ(first.button, 1);  // the first of 21 was dropped
    EXPECT_EQ(first.released, 1);

    // The next event is due exactly kButtonEventGap cycles after the previous one, so at one cycle
    // short nothing is due.
    gSession.systemCycles += EmSession::kButtonEventGap - 1;
    EXPECT_FALSE(gSession.HasButtonEvent());
    gSession.systemCycles += 1;
    EXPECT_TRUE(gSession.HasButtonEvent());

    int taken = 1;
    // Drains the rest, advancing the clock by a gap whenever nothing is due, until 20 events have
    // come out in all.
    while (gSession.HasButtonEvent() || taken < 20) {
        if (!gSession.HasButtonEvent()) {
            gSession.systemCycles += EmSession::kButtonEventGap;
            continue;
        }
        gSession.NextButtonEvent();
        ++taken;
    }
    EXPECT_EQ(taken, 20);

    // Empty: no button, and the gap starts again.
    ButtonEvent none = gSession.NextButtonEvent();
    EXPECT_EQ(none.button, kButtonNone);
    EXPECT_EQ(none.released, 0);
    gSession.QueueButtonEvent(5, false);
    EXPECT_FALSE(gSession.HasButtonEvent());
}

TEST_F(SessionTest, SzJogPushIsAKey) {
    // On the SZ device, a press and release of button 7 become one key in gHostKeyQueue and no
    // button event.
    ASSERT_TRUE(Start(kSzRedwood, "rom_session_vz"));
    gHostKeyQueue.Clear();
    gSession.QueueButtonEvent(7, false);
    gSession.QueueButtonEvent(7, true);
    gSession.systemCycles = EmSession::kButtonEventGap;
    EXPECT_FALSE(gSession.HasButtonEvent());
    ASSERT_EQ(gHostKeyQueue.Count(), 1);
    EXPECT_EQ(gHostKeyQueue.Dequeue(), 0x0209);

    // Elsewhere button 7 is a button.
    ASSERT_TRUE(Start(kPalmM505, "rom_session_vz"));
    gSession.QueueButtonEvent(7, false);
    gSession.systemCycles = EmSession::kButtonEventGap;
    EXPECT_TRUE(gSession.HasButtonEvent());
    EXPECT_EQ(gHostKeyQueue.Count(), 0);
}

TEST_F(SessionTest, KeysAndPensAreLostWhileTheClockIsStoppedButButtonsStay) {
    ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
    // While the processor clock is stopped, key and pen events are dropped but button events still
    // queue.
    FakeProcessorBlock::fgClockStopped = true;
    QueueKeyEvent(0x0041);
    QueuePenEvent(10, 20, true);
    gSession.QueueButtonEvent(2, false);
    EXPECT_EQ(gHostKeyQueue.Count(), 0);
    EXPECT_EQ(gHostPenQueue.Count(), 0);
    gSession.systemCycles = EmSession::kButtonEventGap;
    EXPECT_TRUE(gSession.HasButtonEvent());

    FakeProcessorBlock::fgClockStopped = false;
    // The key queue also keeps 20: of the keys 0x100 to 0x114 the oldest is dropped, so 0x101
    // comes out first.
    for (int i = 0; i < 21; ++i) QueueKeyEvent(uint16_t(0x100 + i));
    QueuePenEvent(10, 20, true);
    EXPECT_EQ(gHostKeyQueue.Count(), 20);
    EXPECT_EQ(gHostKeyQueue.Dequeue(), 0x101);
    EXPECT_EQ(gHostPenQueue.Count(), 1);

    // Every reset empties the pen and key queues.
    gSession.Reset(ResetType::sys);
    EXPECT_EQ(gHostKeyQueue.Count(), 0);
    EXPECT_EQ(gHostPenQueue.Count(), 0);
}
