// Emulated MIPS of the 68000 run loop on a device with RAM through the bank table: a loop of loads,
// adds, stores, a test and DBRA, as compiled Palm code spends most of its time on, an assembled
// workload that mixes every instruction family, and a ten-instruction loop that qemu-m68k runs
// beside it in single-step mode, in interleaved rounds of one run (tests/common/BenchmarkRounds.h).
// "--rounds N" sets the rounds (default 5), "--filter TEXT" runs only the cases whose name holds
// TEXT.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "DragonballCpuRig.h"
#include "tests/common/BenchmarkRounds.h"

namespace {

std::vector<uint8_t> ReadBinary(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
constexpr uint32_t kSlices = 70;  // of a million cycles each: some 20 million instructions

bench::Sample EmulatedLoop() {
    QuietCpuRig rig(0x1000);
    regs.reg[9] = 0x6000;
    for (size_t i = 0; i < sizeof kProgram / sizeof kProgram[0]; ++i) EmMemWriteWord(0x1000 + 2 * i, kProgram[i]);
    uint64_t cycles = 0;
    return bench::TimeSelf([&] {
        for (uint32_t slice = 0; slice < kSlices; ++slice) cycles += rig.cpu.Execute(1000000);
        return double(cycles) * kInstructionsPerCycle;
    });
}

// The assembled workload (cpu/workload.S): every family in the mix, a subroutine call and
// table accesses. D7 counts its outer iterations; their length is measured once by running
// one iteration an instruction at a time.
bench::Sample Workload() {
    const std::vector<uint8_t> code = ReadBinary(CPU68K_WORKLOAD_BIN);
    if (code.empty()) return {};
    QuietCpuRig rig(0x10000);
    for (size_t i = 0; i < code.size(); ++i) EmMemWriteByte(0x10000 + uint32_t(i), code[i]);
    while (regs.reg[7] == 0) rig.cpu.Execute(1);
    uint64_t perIteration = 0;
    for (const uint32_t iteration = regs.reg[7]; regs.reg[7] == iteration; ++perIteration) rig.cpu.Execute(1);
    const uint32_t start = regs.reg[7];
    return bench::TimeSelf([&] {
        for (uint32_t slice = 0; slice < kSlices / 2; ++slice) rig.cpu.Execute(1000000);
        return double(regs.reg[7] - start) * double(perIteration);
    });
}

// The ten-instruction loop of cpu/loop.S through the real run loop and banks; D0 counts its
// iterations down from a count no run exhausts.
constexpr uint32_t kLoopEntry = 0x10002;
constexpr double kLoopInstructions = 10.0;

bench::Sample Loop() {
    const std::vector<uint8_t> code = ReadBinary(CPU68K_LOOP_BIN);
    if (code.empty()) return {};
    QuietCpuRig rig(kLoopEntry);
    for (size_t i = 0; i < code.size(); ++i) EmMemWriteByte(0x10000 + uint32_t(i), code[i]);
    regs.reg[0] = 0xFFFFFFFF;
    regs.reg[8] = 0x20000;
    return bench::TimeSelf([&] {
        for (uint32_t slice = 0; slice < kSlices / 2; ++slice) rig.cpu.Execute(1000000);
        return double(0xFFFFFFFFu - regs.reg[0]) * kLoopInstructions;
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = bench::RoundsFromArguments(argc, argv, 5);
    const bool haveQemu = bench::HaveProgram("qemu-m68k");
    std::vector<bench::Side> sides;
    sides.emplace_back("load, add, store loop", EmulatedLoop);
    sides.emplace_back("assembled workload", Workload);
    sides.emplace_back("ten-instruction loop", Loop);
    if (haveQemu) {
        // The same loop as a Linux program: its 10,000,000 iterations and the six instructions
        // around them.
        sides.emplace_back("ten-instruction loop, qemu-m68k -singlestep", [] {
            return bench::QemuSample({"qemu-m68k", "-cpu", "m68000", "-singlestep"}, CPU68K_LOOP_ELF,
                                     CPU68K_EXIT_ELF, 10000000.0 * kLoopInstructions + 6);
        });
    }
    bench::RunRounds(sides, rounds, bench::FilterFromArguments(argc, argv));
    if (!haveQemu) {
        std::puts("qemu-m68k is not installed: no ratio");
        return 0;
    }
    bench::PrintRatio(sides[2], sides[3]);
    return 0;
}
