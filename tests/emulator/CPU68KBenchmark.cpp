// Emulated MIPS of the 68000 run loop on a device with RAM through the bank table: a loop of
// loads, adds, stores, a test and DBRA, as compiled Palm code spends most of its time on, an
// assembled workload that mixes every instruction family, and a ten-instruction loop that
// qemu-m68k runs beside it in single-step mode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DragonballCpuRig.h"
#include "tests/common/QemuSingleStep.h"

namespace {

// Inner loop: 6 instructions, 20 cycles per iteration.
constexpr uint16_t kProgram[] = {
    0x41F8, 0x4000,  // outer: LEA $4000.W,A0
    0x303C, 0x00FF,  //        MOVE.W #255,D0
    0x2218,          // inner: MOVE.L (A0)+,D1
    0xD481,          //        ADD.L D1,D2
    0x3282,          //        MOVE.W D2,(A1)
    0x5283,          //        ADDQ.L #1,D3
    0x4A81,          //        TST.L D1
    0x51C8, 0xFFF4,  //        DBRA D0,inner
    0x60E8,          //        BRA outer
};
constexpr double kInstructionsPerCycle = 6.0 / 20.0;

void BM_EmulatedMips(benchmark::State& state) {
    QuietCpuRig rig(0x1000);
    regs.reg[9] = 0x6000;
    for (size_t i = 0; i < sizeof kProgram / sizeof kProgram[0]; ++i) EmMemWriteWord(0x1000 + 2 * i, kProgram[i]);
    uint64_t cycles = 0;
    for (auto _ : state) cycles += rig.cpu.Execute(1000000);
    state.counters["MIPS"] = benchmark::Counter(cycles * kInstructionsPerCycle / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmulatedMips)->Unit(benchmark::kMillisecond);

// The assembled workload (cpu/workload.S): every family in the mix, a subroutine call and
// table accesses. D7 counts its outer iterations; their length is measured once by running
// one iteration an instruction at a time.
void BM_WorkloadMips(benchmark::State& state) {
    std::ifstream in(CPU68K_WORKLOAD_BIN, std::ios::binary);
    const std::vector<uint8_t> code{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (code.empty()) {
        state.SkipWithError("cannot read the workload");
        return;
    }
    QuietCpuRig rig(0x10000);
    for (size_t i = 0; i < code.size(); ++i) EmMemWriteByte(0x10000 + uint32_t(i), code[i]);
    while (regs.reg[7] == 0) rig.cpu.Execute(1);
    uint64_t perIteration = 0;
    for (const uint32_t iteration = regs.reg[7]; regs.reg[7] == iteration; ++perIteration) rig.cpu.Execute(1);

    const uint32_t start = regs.reg[7];
    for (auto _ : state) rig.cpu.Execute(1000000);
    const double instructions = double(regs.reg[7] - start) * double(perIteration);
    state.counters["MIPS"] = benchmark::Counter(instructions / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorkloadMips)->Unit(benchmark::kMillisecond);

// The ten-instruction loop of cpu/loop.S through the real run loop and banks; D0 counts its
// iterations down from a count no benchmark run exhausts.
constexpr uint32_t kLoopEntry = 0x10002;
constexpr double kLoopInstructions = 10.0;

std::vector<uint8_t> ReadBinary(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_LoopMips(benchmark::State& state) {
    const std::vector<uint8_t> code = ReadBinary(CPU68K_LOOP_BIN);
    if (code.empty()) {
        state.SkipWithError("cannot read the loop");
        return;
    }
    QuietCpuRig rig(kLoopEntry);
    for (size_t i = 0; i < code.size(); ++i) EmMemWriteByte(0x10000 + uint32_t(i), code[i]);
    regs.reg[0] = 0xFFFFFFFF;
    regs.reg[8] = 0x20000;
    for (auto _ : state) rig.cpu.Execute(1000000);
    const double instructions = double(0xFFFFFFFFu - regs.reg[0]) * kLoopInstructions;
    state.counters["MIPS"] = benchmark::Counter(instructions / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoopMips)->Unit(benchmark::kMillisecond);

// The same loop as a Linux program under qemu-m68k in single-step mode, in the same run: its
// 10,000,000 iterations and the six instructions around them.
void BM_LoopQemuSingleStepMips(benchmark::State& state) {
    RunQemuM68kSingleStep(state, CPU68K_LOOP_ELF, 10000000.0 * kLoopInstructions + 6);
}
BENCHMARK(BM_LoopQemuSingleStepMips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
