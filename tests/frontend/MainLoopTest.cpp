// Frames of the main loop on the session tests' fake board spinning in ROM code, with
// the window on SDL's dummy video driver and an injected clock.
#include "frontend/MainLoop.h"

#include <gtest/gtest.h>

#include "../emulator/SessionTestSupport.h"
#include "TestHal.h"
#include "common/FileUtil.h"
#include "emulator/Debugger.h"
#include "emulator/EmDevice.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/SystemState.h"
#include "emulator/suspend/SuspendManager.h"
#include "frontend/FrontendContext.h"

namespace {

// One frame of the loop, which must not fail.
bool RunTestFrame(FrontendWindow& window, FrontendContext& context, const MillisecondClock& clock) {
    bool failed = false;
    const bool more = RunFrame(window, false, context, nullptr, clock, failed);
    EXPECT_FALSE(failed);
    return more;
}

class MainLoopTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_TRUE(Start(kPalmV, "rom_launch_ez"));
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        fDisplay = std::make_unique<TestDisplay>();  // answers the display questions first
        fDisplay->fFrameValid = false;
        ASSERT_TRUE(fWindow.Open(0, false, fClock));
    }
    void TearDown() override {
        fWindow.Close();
        SDL_Quit();
        fDisplay.reset();
        gDebugger.fBreakReason = kBreakNone;
        SessionTest::TearDown();
    }

    bool Frame() { return RunTestFrame(fWindow, fContext, fClock); }

    uint64_t fNow = 5000;
    MillisecondClock fClock = [this] { return fNow; };
    std::unique_ptr<TestDisplay> fDisplay;
    FrontendWindow fWindow;
    FrontendContext fContext{&gDebugger, nullptr};
};

TEST_F(MainLoopTest, FramesRunTheWallClockTimeAtTheClockRate) {
    const uint64_t cyclesIn16Ms = 16 * gSession.GetClockFrequency() / 1000;
    ASSERT_GT(cyclesIn16Ms, 0u);
    const uint64_t before = gSession.GetSystemCycles();
    fNow += 16;
    ASSERT_TRUE(Frame());
    // An instruction is never split: a few cycles more at most.
    EXPECT_GE(gSession.GetSystemCycles() - before, cyclesIn16Ms);
    EXPECT_LT(gSession.GetSystemCycles() - before, cyclesIn16Ms + 20);
    EXPECT_EQ(fWindow.mainWindow->consumedTime, 16u);

    // A frame without new time runs nothing.
    const uint64_t after = gSession.GetSystemCycles();
    ASSERT_TRUE(Frame());
    EXPECT_EQ(gSession.GetSystemCycles(), after);
}

TEST_F(MainLoopTest, DebuggerStopRunsNothingAndCausesNoBurstAfterwards) {
    gDebugger.fBreakReason = kBreakStep;
    const uint64_t before = gSession.GetSystemCycles();
    fNow += 2000;
    ASSERT_TRUE(Frame());
    EXPECT_EQ(gSession.GetSystemCycles(), before);
    gDebugger.fBreakReason = kBreakNone;
    fNow += 10;
    ASSERT_TRUE(Frame());
    EXPECT_LT(gSession.GetSystemCycles() - before, 11 * gSession.GetClockFrequency() / 1000);  // 10 ms, not 2 s
}

TEST_F(MainLoopTest, EveryDrawnFrameDispatchesTheScreenRemarkEvent) {
    int remarks = 0;
    const int32_t handle = gSystemState.screenRemarkEvent.AddHandler([&] {
        // Dispatched after the frame's dirty range was taken, so the marks start a new one.
        EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyNone);
        ++remarks;
    });
    gSystemState.screenDirtyMode = kScreenDirtyAll;
    fNow += 16;
    ASSERT_TRUE(Frame());
    EXPECT_EQ(remarks, 1);
    // Three more frames are drawn after the last change, then the loop idles.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Frame());
    EXPECT_EQ(remarks, 4);
    gSystemState.screenDirtyMode = kScreenDirtyRange;
    ASSERT_TRUE(Frame());
    EXPECT_EQ(remarks, 5);
    gSystemState.screenRemarkEvent.RemoveHandler(handle);
}

TEST_F(MainLoopTest, QuitEventEndsTheLoopAtTheNextFrame) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_TRUE(Frame());
    EXPECT_FALSE(Frame());
}

TEST_F(MainLoopTest, PendingSuspensionCountsAsRunAndTheClipboardIsServed) {
    std::string pasted = "untouched";
    SuspendManager::Suspend<SuspendContextClipboardPaste>(
        [&](const char* text, uint32_t length) { pasted = text ? std::string(text, length) : "(none)"; });
    ASSERT_EQ(SDL_SetClipboardText("gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"), 0);
    const uint64_t before = gSession.GetSystemCycles();
    fNow += 16;
    ASSERT_TRUE(Frame());
    // The suspended processor ran nothing, yet the frame's time counts as emulated.
    EXPECT_EQ(gSession.GetSystemCycles(), before);
    EXPECT_EQ(fWindow.mainWindow->consumedTime, 16u);
    EXPECT_EQ(pasted, "gr\xFC\xDF _");
    EXPECT_FALSE(SuspendManager::IsSuspended());

    SuspendManager::Suspend<SuspendContextClipboardCopy>("copied \xC3\xA9");
    ASSERT_TRUE(Frame());
    EXPECT_FALSE(SuspendManager::IsSuspended());
    char* host = SDL_GetClipboardText();
    EXPECT_STREQ(host, "copied \xC3\xA9");
    SDL_free(host);

    SDL_SetClipboardText("");
    SuspendManager::Suspend<SuspendContextClipboardPaste>(
        [&](const char* text, uint32_t length) { pasted = text ? std::string(text, length) : "(none)"; });
    ASSERT_TRUE(Frame());
    EXPECT_EQ(pasted, "(none)");
}

// The demo ROM on the real m500 board: its VZ block renews the frame buffer's marks when the
// loop presents a frame, so a write after that present is in the next frame's dirty range.
class MainLoopOnTheM500 : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> bytes;
        const std::string path = std::string(DEMO_ROM_DIR) + "/demo-m500.rom";
        ASSERT_TRUE(ReadFileToBuffer(path, bytes)) << path;
        auto rom = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), rom.get());
        ASSERT_TRUE(gSession.Initialize(std::make_shared<EmDevice>(17), std::move(rom), uint32_t(bytes.size())));
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        ASSERT_TRUE(fWindow.Open(gSession.GetDevice()->ScreenLayout(), false, fClock));
    }
    void TearDown() override {
        fWindow.Close();
        SDL_Quit();
        gSession.Teardown();
    }

    bool Frame() { return RunTestFrame(fWindow, fContext, fClock); }

    uint64_t fNow = 5000;
    MillisecondClock fClock = [this] { return fNow; };
    FrontendWindow fWindow;
    FrontendContext fContext{&gDebugger, nullptr};
};

TEST_F(MainLoopOnTheM500, AWriteAfterAPresentIsSeenAtTheNextFrame) {
    constexpr emuptr kFrameLine50 = 0x1000 + 50 * 20;  // the demo's 1-bit frame buffer
    for (int i = 0; i < 20; ++i) {  // a quarter of a second: the demo has drawn and sleeps
        fNow += 16;
        ASSERT_TRUE(Frame());
    }
    ASSERT_EQ(EmMemHostReadLong(0x400), 0x51444D4Fu);
    ASSERT_EQ(gSystemState.screenDirtyMode, kScreenDirtyNone);

    EmMemWriteByte(kFrameLine50, 0xFF);
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyRange);
    EXPECT_EQ(gSystemState.screenDirtyLow, kFrameLine50);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyNone);

    // The marks stay after that frame too: the next write is seen again.
    EmMemWriteByte(kFrameLine50 + 20, 0x0F);
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyRange);
    EXPECT_EQ(gSystemState.screenDirtyLow, kFrameLine50 + 20);
}

}  // namespace
