#include "frontend/Startup.h"

#include <SDL.h>
#include <SDL_image.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "cli/Console.h"
#include "common/Diagnostics.h"
#include "common/FileUtil.h"
#include "emulator/Debugger.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmSession.h"
#include "emulator/ExternalStorage.h"
#include "frontend/Commands.h"
#include "frontend/Launch.h"
#include "frontend/MainLoop.h"
#include "frontend/NetworkRedirection.h"
#include "native/GdbStub.h"

namespace {

uint32_t gCurrentScreenLayout = 0;

void MountCardImage(const FrontendOptions& options, const std::string& key) {
    if (key.empty()) return;
    if (gExternalStorage.RemountFailed()) {
        std::puts("remount failed");
        gExternalStorage.RemoveCardImage(key);
        return;
    }
    if (gExternalStorage.MountCard(key)) std::printf("%s mounted successfully\n", options.mountImage->c_str());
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
        if (!ReadFileToBuffer(*options.debugApp, elf)) {
            std::printf("failed to read %s\n", options.debugApp->c_str());
        } else {
            std::fprintf(stderr, "application symbols from ELF files are not available in this build\n");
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

void StartConsole(const FrontendOptions& options) {
    cli::AddCommands(QuarvelCommands());
    cli::Start(options.scriptFile);
}

int RunFrontend(const FrontendOptions& options) {
    std::unique_ptr<GdbStub> gdbStub;
    if (!StartSession(options, gdbStub)) return 1;

    // A failed SDL_Init shows up as the window that cannot be made, just below.
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    IMG_Init(IMG_INIT_PNG);
    SDL_StartTextInput();

    const MillisecondClock clock = SteadyMilliseconds;
    FrontendWindow window;
    int status = 1;
    if (window.Open(gCurrentScreenLayout, options.smallWindow, clock)) {
        StartConsole(options);
        FrontendContext context{&gDebugger, gdbStub.get()};
        status = RunMainLoop(window, options.smallWindow, context, gdbStub.get(), clock);
        cli::Stop();
    }
    StopNetworkRedirection();

    window.Close();
    SDL_Quit();
    IMG_Quit();
    return status;
}
