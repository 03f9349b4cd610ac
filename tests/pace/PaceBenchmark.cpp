// Emulated MIPS of PACE's 68k code: a fifteen-instruction loop of loads and stores, arithmetic,
// branches and a MOVEM pair (bench/loop.S) run by the native 68k core inside the fake PACE on
// the paravirtual board, through the board's run loop and the ARM side's guest memory, next to
// qemu-m68k -cpu m68000 -singlestep running the same loop as a Linux program in the same run.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>  // the rig's savestate helpers check with it

#include <fstream>
#include <iterator>

#include "FakePace.h"
#include "tests/common/QemuSingleStep.h"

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

// The same loop under qemu-m68k: the iterations, the three set-up instructions and the three
// of the exit.
void BM_PaceLoopQemuSingleStepMips(benchmark::State& state) {
    RunQemuM68kSingleStep(state, PACE_BENCH_LOOP_ELF, kQemuIterations * kLoopInstructions + 6);
}
BENCHMARK(BM_PaceLoopQemuSingleStepMips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
