#include "frontend-vexo/MainLoop.h"

#include <SDL.h>
#include <SDL_image.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "cli/Console.h"
#include "frontend-vexo/AudioOutput.h"
#include "frontend-vexo/Commands.h"
#include "frontend-vexo/DeviceSetup.h"
#include "frontend-vexo/Emulator.h"
#include "frontend-vexo/Presenter.h"
#include "frontend-vexo/SpeedControl.h"
#include "frontend-vexo/Startup.h"
#include "soc/AudioQueue.h"
#include "soc/SoC.h"

namespace {

uint64_t NowMicros() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Without a display SDL falls back to drivers that draw nowhere; only a driver asked for by
// name (the tests' "dummy") may be used.
bool StartSdl() {
    // The console takes the termination signals while it runs; before and after it they end the
    // program at once. SDL's handlers would only queue a quit that no loop reads then, and a
    // program held by output nobody takes would never end.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "could not initialize SDL: %s\n", SDL_GetError());
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    const bool headless = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (headless && !(requested && SDL_strcasecmp(requested, driver) == 0)) {
        std::fprintf(stderr, "could not initialize SDL: no display available (SDL found only its %s driver)\n",
                     driver);
        SDL_Quit();
        return false;
    }
    IMG_Init(IMG_INIT_PNG);
    std::atexit(SDL_Quit);
    return true;
}

void RefreshTitle(SDL_Window* window, const SpeedControl& speed) {
    SDL_SetWindowTitle(window, speed.Title().c_str());
}

struct Loop {
    SoC& soc;
    SpeedControl& speed;
    AudioOutput& audio;
    SDL_Window* window;
    uint32_t scale;
    bool soundOff;
    CommandContext context;
    std::unique_ptr<Presenter> presenter;
    InputState input;
    uint32_t rotation = 0;
    uint64_t lastTitle = 0;

    // One pass; false when the loop is to end.
    bool Pass() {
        const uint64_t now = NowMicros();
        if (!soundOff && audio.backpressure != (soc.audioBackpressure != 0)) {
            soc.audioBackpressure = audio.backpressure;
            soc.UpdateAudioBackpressure();
        }
        if (std::optional<SpeedControl::Slice> slice = speed.Plan(now)) {
            uint64_t executed = soc.Run(slice->instructions, slice->rate);
            speed.Account(now, executed, NowMicros());
        }
        presenter->Present(input.redraw);
        input.redraw = false;
        HandleEvents(input);
        if (input.quit) return false;
        if (now - lastTitle > 1000000) {
            RefreshTitle(window, speed);
            lastTitle = now;
        }
        const int64_t sleep = int64_t(now + SpeedControl::kFrameMicros) - int64_t(NowMicros());
        if (cli::Execute(&context)) return false;
        if (context.rotation != rotation) Rotate();
        if (sleep > 10) std::this_thread::sleep_for(std::chrono::milliseconds(sleep / 1000));
        return true;
    }

    void Rotate() {
        presenter.reset();
        WindowSize size = WindowSizeFor(soc.width, soc.height, soc.silkHeight, scale, context.rotation);
        SDL_SetWindowSize(window, int(size.width), int(size.height));
        presenter = std::make_unique<Presenter>(window, soc, scale, context.rotation);
        input.rotation = context.rotation;
        soc.MarkWholeDisplayDirty();
        rotation = context.rotation;
    }
};

// The file and its card in `device`, and the device built from them, which reads its ROM from
// `device`; nothing when start-up is to end (said in one line, a lack of memory too).
std::unique_ptr<SoC> StartDevice(const Options& options, std::optional<PreparedDevice>& device) {
    try {
        device = PrepareDevice(options);
        if (!device) return nullptr;
        RecordStartFiles(device->image);
        return BuildSoc(*device);
    } catch (const std::bad_alloc&) {
        std::fputs("not enough memory to start the device\n", stderr);
        return nullptr;
    }
}

}  // namespace

bool emulatorMain(const Options& options) {
    std::optional<PreparedDevice> device;
    std::unique_ptr<SoC> soc = StartDevice(options, device);
    if (!soc) return false;

    // Lives for the whole process: SDL's audio thread may still hold it at exit.
    static AudioQueue queue;
    soc->SetAudioQueue(&queue);
    SpeedControl speed(NowMicros(), options.mips);
    const uint32_t scale = WindowScale(soc->density, options.smallWindow);

    if (!StartSdl()) {
        std::fputs("failed to init SDL\n", stderr);
        return false;
    }
    WindowSize size = WindowSizeFor(soc->width, soc->height, soc->silkHeight, scale, 0);
    SDL_Window* window = SDL_CreateWindow("quarvel-vexo", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          int(size.width), int(size.height), SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) {
        std::fputs("failed to init SDL\n", stderr);
        return false;
    }
    static AudioOutput audio;
    audio.soc = soc.get();
    audio.queue = &queue;

    Loop loop{*soc, speed, audio, window, scale, options.noSound, {soc.get(), &speed, &audio, 0}, nullptr, {}, 0, 0};
    loop.presenter = std::make_unique<Presenter>(window, *soc, scale, 0);
    loop.input.soc = soc.get();
    loop.input.scale = int(scale);
    loop.input.width = soc->width;
    loop.input.fullHeight = soc->height + soc->silkHeight;
    if (!options.noSound) AudioOn(audio);

    cli::AddCommands(VexoCommands());
    const bool consoleStarted = cli::Start(options.script);
    while (consoleStarted && loop.Pass()) {
    }

    if (audio.open) {
        soc->SetAudioEnabled(false);
        SDL_PauseAudioDevice(audio.device, 1);
    }
    cli::Stop();
    if (consoleStarted) WarnOfUnsavedSdCard(CardChangesAt::kQuit);
    AudioClose(audio);
    loop.presenter.reset();
    // The SoC reads its ROM from the prepared image: release it first.
    soc.reset();
    return consoleStarted;
}
