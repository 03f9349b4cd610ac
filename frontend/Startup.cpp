#include "frontend/Startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "cli/Console.h"
#include "common/Diagnostics.h"
#include "emulator/Debugger.h"
#include "emulator/EmSession.h"
#include "emulator/ExternalStorage.h"
#include "frontend/Commands.h"
#include "frontend/Launch.h"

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

void StartNetworkRedirection(const FrontendOptions& options) {
    if (options.nativeNetwork || options.proxyConfig) {
        std::fputs("network redirection is not available in this build; the device runs without it\n", stderr);
    }
}

void StartDebugger(const FrontendOptions& options) {
    if (options.listenPort) {
        std::fprintf(stderr, "the debugger is not available in this build; not listening on port %u\n",
                    *options.listenPort & 0xFFFF);
    }
}

}  // namespace

bool StartSession(const FrontendOptions& options) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    std::string cardKey;
    if (options.mountImage) cardKey = gExternalStorage.OpenCardImage(*options.mountImage);

    if (!LaunchImage(options.imagePath, options.deviceId)) return false;
    MountCardImage(options, cardKey);

    StartNetworkRedirection(options);
    StartDebugger(options);

    if (options.traceNetLib) gLogDomains |= kLogNetLib;
    if (options.traceInstaller) gLogDomains |= kLogInstaller;
    if (options.traceDebugger) gLogDomains |= kLogDebugger;

    gCurrentScreenLayout = gSession.GetDevice()->ScreenLayout();
    return true;
}

void StartConsole(const FrontendOptions& options) {
    cli::AddCommands(QuarvelCommands());
    cli::Start(options.scriptFile);
}

int RunFrontend(const FrontendOptions& options) {
    if (!StartSession(options)) return 1;
    StartConsole(options);

    // Until the window exists the device runs headless: slices of 10 ms of emulated time, with
    // the console's commands between them.
    FrontendContext context{&gDebugger, nullptr};
    constexpr auto kFrame = std::chrono::milliseconds(10);
    auto next = std::chrono::steady_clock::now();
    while (!cli::Execute(&context)) {
        gSession.RunEmulation(static_cast<int32_t>(gSession.GetClockFrequency() / 100));
        next += kFrame;
        std::this_thread::sleep_until(next);
        if (std::chrono::steady_clock::now() > next + 10 * kFrame) next = std::chrono::steady_clock::now();
    }
    cli::Stop();
    return 0;
}
