/*
 * Drives the frontend one pass at a time. RunFrame rebuilds the window when the running device's
 * screen layout differs from the one it was built for, then runs the emulation for the time since
 * the window was made. It then takes SDL events, draws or sleeps, runs a console command, serves a
 * suspended call and polls the GDB stub. FrontendWindow owns the SDL window, the renderer and the
 * MainWindow, whose timing and pen fields each pass reads and updates. RunMainLoop repeats passes
 * until one returns false.
 */
#include "frontend/MainLoop.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <thread>

#include "cli/Console.h"
#include "emulator/Debugger.h"
#include "emulator/EmSession.h"
#include "emulator/SystemState.h"
#include "emulator/suspend/SuspendManager.h"
#include "frontend/FrontendContext.h"
#include "frontend/InputMapping.h"
#include "frontend/NetworkRedirection.h"
#include "native/GdbStub.h"

namespace {

constexpr uint32_t kWindowExposedEventId = SDL_WINDOWEVENT_EXPOSED;
// Pause of a pass that drew nothing while the emulation runs freely: about one sixtieth of a
// second.
constexpr auto kIdleSleep = std::chrono::milliseconds(16);

// FrameBudget gets the milliseconds since the window's startTime, the time already booked in
// consumedTime, the clock rate and whether the debugger stopped the processor. A budget under one
// skips the run; what did run is booked back into consumedTime and consumedFraction, so the next
// pass starts from there.
void RunEmulationFor(MainWindow& window, uint64_t elapsed) {
    const uint32_t clockRate = gSession.GetClockFrequency();
    const int32_t budget = FrameBudget(elapsed, window.consumedTime, clockRate, gDebugger.IsStopped());
    if (budget < 1) return;
    const int32_t ran = gSession.RunEmulation(budget);
    AccountRunCycles(window.consumedTime, window.consumedFraction, ran, clockRate);
}

}  // namespace

bool FrontendWindow::Open(uint32_t layout, bool smallWindow, const MillisecondClock& clock) {
    // The old MainWindow goes first because its textures belong to the renderer that
    // CreateMainWindow destroys; on either failure below, mainWindow stays empty while
    // screenLayout already holds the new layout.
    mainWindow.reset();
    screenLayout = layout;
    int scale = 1;
    if (!CreateMainWindow(window, renderer, smallWindow, layout, scale)) return false;
    try {
        mainWindow = std::make_unique<MainWindow>(renderer, scale, layout, clock);
    } catch (const std::bad_alloc&) {
        std::fputs("unable to create SDL window: not enough memory\n", stderr);
        return false;
    }
    return true;
}

void FrontendWindow::Close() {
    // Order follows ownership: textures, then renderer, then window. A second call finds null
    // pointers and destroys nothing more.
    mainWindow.reset();
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    renderer = nullptr;
    window = nullptr;
}

void ServeSuspension() {
    // At most one pending suspension is served per call; with none pending it returns at once.
    SuspendContext* context = SuspendManager::GetContext();
    if (!context) return;
    switch (context->GetKind()) {
        case SuspendContext::Kind::clipboardCopy: {
            auto* copy = static_cast<SuspendContextClipboardCopy*>(context);
            SDL_SetClipboardText(copy->GetClipboardContent().c_str());
            copy->Resume();
            break;
        }
        case SuspendContext::Kind::clipboardPaste: {
            // SDL_GetClipboardText's buffer goes back through SDL_free only after the text is
            // converted to Latin-1. An empty result resumes the call with a null pointer and
            // length 0.
            char* host = SDL_GetClipboardText();
            const std::string text = Utf8ToLatin1(host ? host : "");
            SDL_free(host);
            static_cast<SuspendContextClipboardPaste*>(context)->Resume(text.empty() ? nullptr : text.data(),
                                                                        uint32_t(text.size()));
            break;
        }
        case SuspendContext::Kind::networkRpc:
        case SuspendContext::Kind::networkConnect:
            ServeNetworkSuspension(*context);
            break;
    }
}

bool RunFrame(FrontendWindow& frontendWindow, bool smallWindow, FrontendContext& context, GdbStub* gdbStub,
              const MillisecondClock& clock, bool& failed) {
    if (frontendWindow.mainWindow->quit) return false;

    // A console command that switched to another image may have brought another screen.
    if (const auto& device = gSession.GetDevice(); device && device->ScreenLayout() != frontendWindow.screenLayout) {
        // Open restarts the frame timing with a fresh startTime; failing here ends the loop with
        // exit status 1.
        if (!frontendWindow.Open(device->ScreenLayout(), smallWindow, clock)) {
            failed = true;
            return false;
        }
    }
    MainWindow& window = *frontendWindow.mainWindow;

    const uint64_t now = clock();
    RunEmulationFor(window, now - window.startTime);

    bool forceRedraw = false;
    SDL_Event event;
    // Every pending event is drained each pass; an expose forces a redraw even when the screen has
    // not changed.
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) window.quit = true;
        else if (event.type == SDL_WINDOWEVENT && event.window.event == kWindowExposedEventId) forceRedraw = true;
        else HandleInputEvent(event, window, now);
    }

    // Drawing resets the dirty range and dispatches screenRemarkEvent. A pass that does not draw
    // sleeps kIdleSleep, except while a call is suspended or the debugger has stopped or is
    // stepping, so those reach the serving steps below without the delay.
    if (window.ShouldDraw(gSystemState.screenDirtyMode != kScreenDirtyNone || forceRedraw)) {
        window.Draw();
        gSystemState.screenDirtyMode = kScreenDirtyNone;
        gSystemState.screenDirtyLow = 0;
        gSystemState.screenDirtyHigh = 0;
        gSystemState.screenRemarkEvent.Dispatch();
    } else if (!SuspendManager::IsSuspended() && !gDebugger.IsStopped() && !gDebugger.fStepping) {
        std::this_thread::sleep_for(kIdleSleep);
    }

    // A true return from the console ends the loop with status 0, before the suspension of this
    // pass is served.
    if (cli::Execute(&context)) return false;
    ServeSuspension();
    // Because the idle sleep is skipped while the debugger has stopped the processor, the stub is
    // polled with 10 then and with 0 otherwise.
    if (gdbStub) gdbStub->Poll(gDebugger.IsStopped() ? 10 : 0);
    return true;
}

int RunMainLoop(FrontendWindow& window, bool smallWindow, FrontendContext& context, GdbStub* gdbStub,
                const MillisecondClock& clock) {
    bool failed = false;
    while (RunFrame(window, smallWindow, context, gdbStub, clock, failed)) {
    }
    return failed ? 1 : 0;
}
