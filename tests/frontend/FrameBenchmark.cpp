// Host cost of one 60 Hz frame on the real Palm m500 board, as quarvel's main loop runs it: the
// demo ROM asleep in STOP between its timer interrupts, a ROM that never sleeps, and the
// conversion of the 160 x 160 screen into the window's streaming texture. Each iteration is
// one frame; "x_realtime" is emulated seconds per host second.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "emulator/EmDevice.h"
#include "emulator/EmSession.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/ScreenFrame.h"
#include "frontend/FrameTiming.h"
#include "frontend/MainWindow.h"
#include "m68k/M68kState.h"

namespace {

constexpr int32_t kPalmM500 = 17;
constexpr uint64_t kFramesPerSecond = 60;

// The demo's mailbox (demo.S).
constexpr emuptr kMagic = 0x400, kWakes = 0x414, kFaults = 0x418;
constexpr uint32_t kMagicValue = 0x51444D4F;  // 'QDMO'

// count.S: D0 counts the iterations of its five-instruction loop.
constexpr double kBusyInstructionsPerIteration = 5.0;

// Starts gSession on the m500 with the ROM image at `path`; false with the reason in `state`.
bool StartM500(benchmark::State& state, const char* path) {
    std::vector<uint8_t> bytes;
    if (!ReadFileToBuffer(path, bytes)) {
        state.SkipWithError((std::string("cannot read ") + path).c_str());
        return false;
    }
    auto rom = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), rom.get());
    if (!gSession.Initialize(std::make_shared<EmDevice>(kPalmM500), std::move(rom), uint32_t(bytes.size()))) {
        state.SkipWithError("the m500 session does not start");
        return false;
    }
    return true;
}

// The main loop's pacing at a steady 60 frames per second of wall clock: each frame runs the
// budget that FrameBudget grants for its whole-millisecond time stamp.
class FramePacer {
public:
    explicit FramePacer(uint32_t clockRate) : clockRate(clockRate) {}

    int64_t RunFrame() {
        ++frame;
        const uint64_t elapsed = frame * 1000 / kFramesPerSecond;
        const int32_t budget = FrameBudget(elapsed, consumed, clockRate, false);
        if (budget < 1) return 0;
        const int32_t ran = gSession.RunEmulation(budget);
        AccountRunCycles(consumed, pendingMs, ran, clockRate);
        return ran;
    }

private:
    uint32_t clockRate;
    uint64_t frame = 0;
    uint64_t consumed = 0;
    double pendingMs = 0;
};

// Runs whole frames until `seconds` of emulated time have passed.
void Settle(FramePacer& pacer, double seconds) {
    const uint64_t end = gSession.GetSystemCycles() + uint64_t(seconds * gSession.GetClockFrequency());
    while (gSession.GetSystemCycles() < end) pacer.RunFrame();
}

void ReportFrameCounters(benchmark::State& state, uint64_t cycles) {
    const double seconds = double(cycles) / double(gSession.GetClockFrequency());
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    state.counters["cycles"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
}

// The demo sleeps in STOP between 128 timer interrupts a second: about two wake-ups a frame.
void BM_IdleFrame(benchmark::State& state) {
    if (!StartM500(state, DEMO_ROM)) return;
    FramePacer pacer(gSession.GetClockFrequency());
    Settle(pacer, 0.25);
    if (EmMemHostReadLong(kMagic) != kMagicValue) {
        state.SkipWithError("the demo did not come up");
        gSession.Teardown();
        return;
    }
    const uint32_t wakes = EmMemHostReadLong(kWakes);
    uint64_t cycles = 0;
    for (auto _ : state) cycles += uint64_t(pacer.RunFrame());
    if (EmMemHostReadLong(kFaults) != 0 || EmMemHostReadLong(kWakes) == wakes) {
        state.SkipWithError("the demo stopped waking up");
    }
    ReportFrameCounters(state, cycles);
    state.counters["wakes_per_frame"] =
        benchmark::Counter(double(EmMemHostReadLong(kWakes) - wakes), benchmark::Counter::kAvgIterations);
    gSession.Teardown();
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);

// count.S never sleeps and keeps its interrupts masked: every cycle of the frame is 68000 code
// fetching from ROM and storing to RAM through the board's banks.
void BM_BusyFrame(benchmark::State& state) {
    if (!StartM500(state, BUSY_ROM)) return;
    FramePacer pacer(gSession.GetClockFrequency());
    Settle(pacer, 0.05);
    const uint32_t start = regs.reg[0];
    if (start == 0) {
        state.SkipWithError("the busy loop did not start");
        gSession.Teardown();
        return;
    }
    uint64_t cycles = 0;
    for (auto _ : state) cycles += uint64_t(pacer.RunFrame());
    const double instructions = double(regs.reg[0] - start) * kBusyInstructionsPerIteration;
    ReportFrameCounters(state, cycles);
    state.counters["MIPS"] = benchmark::Counter(instructions / 1e6, benchmark::Counter::kIsRate);
    gSession.Teardown();
}
BENCHMARK(BM_BusyFrame)->Unit(benchmark::kMicrosecond);

// The demo's picture, all lines dirty, as the window's Draw hands it to the conversion; at 2
// and 4 bits per pixel the same bytes stand in for a grayscale screen of the same size.
void BM_ConvertScreen(benchmark::State& state) {
    const int bpp = int(state.range(0));
    if (!StartM500(state, DEMO_ROM)) return;
    FramePacer pacer(gSession.GetClockFrequency());
    Settle(pacer, 0.25);
    ScreenFrame frame;
    frame.buffer.resize(MainWindow::kFrameBufferSize);
    frame.hasChanges = true;
    const bool filled = EmHAL::FillScreenFrame(frame, true);
    const uint16_t grayLevels = EmHAL::LcdGrayLevels();
    gSession.Teardown();
    if (!filled || frame.bpp != 1 || frame.lineWidth != 160 || frame.lines != 160) {
        state.SkipWithError("the demo's screen is not 160 x 160 at 1 bit per pixel");
        return;
    }
    if (bpp != 1) {
        const uint32_t oneBitLine = frame.bytesPerLine;
        frame.bpp = uint8_t(bpp);
        frame.bytesPerLine = oneBitLine * uint32_t(bpp);
        std::vector<uint8_t> wide(size_t(frame.bytesPerLine) * frame.lines);
        for (size_t i = 0; i < wide.size(); ++i) wide[i] = frame.buffer[i % (size_t(oneBitLine) * frame.lines)];
        frame.buffer = std::move(wide);
    }
    frame.firstDirtyLine = 0;
    frame.lastDirtyLine = frame.lines - 1;

    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_Window* window = SDL_CreateWindow("frame benchmark", 0, 0, 320, 320, SDL_WINDOW_HIDDEN);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888,
                                                        SDL_TEXTUREACCESS_STREAMING, 160, 160)
                                    : nullptr;
    if (!texture) {
        state.SkipWithError(SDL_GetError());
    } else {
        for (auto _ : state) {
            void* pixels = nullptr;
            int pitch = 0;
            if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) {
                state.SkipWithError(SDL_GetError());
                break;
            }
            ConvertScreenLines(frame, grayLevels, static_cast<uint8_t*>(pixels), pitch);
            SDL_UnlockTexture(texture);
        }
        state.counters["Mpixels"] =
            benchmark::Counter(double(state.iterations()) * 160 * 160 / 1e6, benchmark::Counter::kIsRate);
    }
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
}
BENCHMARK(BM_ConvertScreen)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
