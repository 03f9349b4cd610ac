// Emulated MIPS of PACE's 68k code: a fifteen-instruction loop of loads and stores, arithmetic,
// branches and a MOVEM pair (bench/loop.S) run by the native 68k core inside the fake PACE on
// the paravirtual board, through the board's run loop and the ARM side's guest memory, next to
// qemu-m68k -cpu m68000 -singlestep running the same loop as a Linux program in the same run.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>  // the rig's savestate helpers check with it
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "FakePace.h"

using namespace fakepace;

namespace {

constexpr uint32_t kLoopEntry = 2;  // `loop`, behind the Linux program's first branch
constexpr double kLoopInstructions = 15.0;
constexpr double kQemuIterations = 5000000.0;
constexpr uint32_t kScratch = kPvRamBase + 0x4000;

std::vector<uint8_t> ReadBinary(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// D0 counts the iterations down from a count no benchmark run exhausts; 20 million cycles are
// a million 68k instructions.
void BM_PaceLoopMips(benchmark::State& state) {
    const std::vector<uint8_t> code = ReadBinary(PACE_BENCH_LOOP_BIN);
    if (code.empty()) {
        state.SkipWithError("cannot read the loop");
        return;
    }
    std::fflush(stdout);
    Rig rig;
    // A 320 x 320 16-bit display high in RAM, away from the loop's data, as a running device has
    // (without one, the bus tracks every wider RAM write).
    memRamWatchFramebuffer(rig.soc->bus->rams.front().get(), kPvRamBase + 0x100000, 320 * 320 * 2);
    rig.Write(kCodeAddress, code.data(), uint32_t(code.size()));
    rig.Block(kCodeAddress + kLoopEntry, 0, {0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, kScratch});
    rig.Run();
    const uint32_t start = regs.reg[0];
    for (auto _ : state) rig.Run(20000000);
    if (rig.Cpu()->gpr[3] != 0 || !rig.Cpu()->paceActive) {
        state.SkipWithError("the loop left the native core");
        return;
    }
    const double instructions = double(start - regs.reg[0]) * kLoopInstructions;
    state.counters["MIPS"] = benchmark::Counter(instructions / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PaceLoopMips)->Unit(benchmark::kMillisecond);

// The CPU time qemu used, as the other benchmark counts its own. Skipped without qemu.
double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_PaceLoopQemuSingleStepMips(benchmark::State& state) {
    if (std::system("command -v qemu-m68k >/dev/null 2>&1") != 0) {
        state.SkipWithError("qemu-m68k is not installed");
        return;
    }
    const std::string command = std::string("qemu-m68k -cpu m68000 -singlestep ") + PACE_BENCH_LOOP_ELF;
    double instructions = 0;
    for (auto _ : state) {
        const double before = ChildCpuSeconds();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("qemu-m68k failed");
            return;
        }
        state.SetIterationTime(ChildCpuSeconds() - before);
        // The iterations, the three set-up instructions and the three of the exit.
        instructions += kQemuIterations * kLoopInstructions + 6;
    }
    state.counters["MIPS"] = benchmark::Counter(instructions / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PaceLoopQemuSingleStepMips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
