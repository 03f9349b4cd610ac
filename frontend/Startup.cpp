#include "frontend/Startup.h"

#include <SDL.h>
#include <SDL_image.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli/Console.h"
#include "common/Diagnostics.h"
#include "common/FileUtil.h"
#include "common/TerminalText.h"
#include "emulator/Debugger.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmSession.h"
#include "emulator/ExternalStorage.h"
#include "frontend/Commands.h"
#include "frontend/Launch.h"
#include "frontend/MainLoop.h"
#include "frontend/NetworkRedirection.h"
#include "native/AppDebugging.h"
#include "native/GdbStub.h"

namespace {

uint32_t gCurrentScreenLayout = 0;

void MountCardImage(const FrontendOptions& options, const std::string& key) {
    if (gExternalStorage.RemountFailed()) {
        if (!key.empty()) {
            std::puts("remount failed");
            gExternalStorage.RemoveCardImage(key);
        }
        TellOfCardsNotRemounted(CardsNotRemountedAt::kStart, options.mountImage, key);
        return;
    }
    if (key.empty()) return;
    if (gExternalStorage.MountCard(key)) {
        std::printf("%s mounted successfully\n", EscapeForTerminal(*options.mountImage).c_str());
    }
}

void StartDebugger(const FrontendOptions& options, std::unique_ptr<GdbStub>& gdbStub) {
    gdbStub = std::make_unique<GdbStub>(options.listenPort.value_or(0), gDebugger);
    if (!options.listenPort) return;
    gdbStub->Listen();
    if (options.waitForAttach) {
        std::puts("waiting for debugger to attach...");
        std::fflush(stdout);
        while (gdbStub->GetState() == GdbStub::kListening) gdbStub->Poll(1000);
    }
    if (options.debugApp) {
        std::vector<uint8_t> elf;
        std::string reason;
        if (!ReadFileToBuffer(*options.debugApp, elf, &reason, kMaxElfFileSize)) {
            std::printf("failed to read %s: %s\n", EscapeForTerminal(*options.debugApp).c_str(), reason.c_str());
        } else {
            SetupAppDebugging(elf, std::nullopt, gdbStub.get(), gDebugger);
        }
    }
}

}  // namespace

bool StartSession(const FrontendOptions& options, std::unique_ptr<GdbStub>& gdbStub) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    std::string cardKey;
    if (options.mountImage) cardKey = gExternalStorage.OpenCardImage(*options.mountImage);

    if (!LaunchImage(options.imagePath, options.deviceId)) return false;
    MountCardImage(options, cardKey);

    StartNetworkRedirection(options);
    StartDebugger(options, gdbStub);

    if (options.traceNetLib) gLogDomains |= kLogNetLib;
    if (options.traceInstaller) gLogDomains |= kLogInstaller;
    if (options.traceDebugger) gLogDomains |= kLogDebugger;

    // The main loop serves clipboard suspensions through SDL.
    gHostClipboardAvailable = true;

    gCurrentScreenLayout = gSession.GetDevice()->ScreenLayout();
    return true;
}

bool StartConsole(const FrontendOptions& options) {
    cli::AddCommands(QuarvelCommands());
    return cli::Start(options.scriptFile);
}

namespace {

bool StartVideo() {
    // The console takes the termination signals while it runs; before and after it they end the
    // program at once. SDL's handlers would only queue a quit that no loop reads then, and a
    // program held by output nobody takes would never end.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "unable to create SDL window: %s\n", SDL_GetError());
        return false;
    }
    // Without a display SDL falls back to drivers that draw nowhere; the user would get a
    // device without a window. Only a driver asked for by name (the tests' "dummy") may do that.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    const bool headless = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (headless && !(requested && SDL_strcasecmp(requested, driver) == 0)) {
        std::fprintf(stderr, "unable to create SDL window: no display available (SDL found only its %s driver)\n",
                     driver);
        SDL_Quit();
        return false;
    }
    return true;
}

// StartSession, with a lack of memory said in one line as the end of the start-up.
bool StartSessionOrRefuse(const FrontendOptions& options, std::unique_ptr<GdbStub>& gdbStub) {
    try {
        return StartSession(options, gdbStub);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "not enough memory to start %s\n", EscapeForTerminal(options.imagePath).c_str());
        return false;
    }
}

}  // namespace

int RunFrontend(const FrontendOptions& options) {
    std::unique_ptr<GdbStub> gdbStub;
    if (!StartSessionOrRefuse(options, gdbStub)) {
        StopNetworkRedirection();
        gSession.Teardown();
        return 1;
    }

    int status = 1;
    if (StartVideo()) {
        IMG_Init(IMG_INIT_PNG);
        SDL_StartTextInput();

        const MillisecondClock clock = SteadyMilliseconds;
        FrontendWindow window;
        if (window.Open(gCurrentScreenLayout, options.smallWindow, clock) && StartConsole(options)) {
            FrontendContext context{&gDebugger, gdbStub.get()};
            status = RunMainLoop(window, options.smallWindow, context, gdbStub.get(), clock);
            cli::Stop();
            WarnOfUnsavedCard();
        }
        window.Close();
        SDL_Quit();
        IMG_Quit();
    }

    // The session ends here, in order, not in the exit handlers.
    StopNetworkRedirection();
    gdbStub.reset();
    gSession.Teardown();
    return status;
}
