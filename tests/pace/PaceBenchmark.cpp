// Emulated MIPS of PACE's 68k code: a fifteen-instruction loop of loads and stores, arithmetic,
// branches and a MOVEM pair (bench/loop.S) run by the native 68k core inside the fake PACE on the
// paravirtual board, through the board's run loop and the ARM side's guest memory, next to
// qemu-m68k -cpu m68000 -singlestep running the same loop as a Linux program, in interleaved rounds
// of one run (tests/common/BenchmarkRounds.h). "--rounds N" sets the rounds (default 5), "--filter
// TEXT" runs only the cases whose name holds TEXT.
#include <gtest/gtest.h>  // the rig's savestate helpers check with it

#include <fstream>
#include <iterator>

#include "FakePace.h"
#include "tests/common/BenchmarkRounds.h"

using namespace fakepace;

namespace {

constexpr uint32_t kLoopEntry = 2;  // `loop`, behind the Linux program's first branch
constexpr double kLoopInstructions = 15.0;
constexpr double kQemuIterations = 5000000.0;
constexpr uint32_t kScratch = kPvRamBase + 0x4000;
constexpr uint32_t kSlices = 20;  // of a million instructions (20 units each)

std::vector<uint8_t> ReadBinary(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The loop in RAM on one board for the whole run; D0 counts the iterations down from a count
// no run exhausts.
class PaceLoop {
public:
    explicit PaceLoop(const std::vector<uint8_t>& code) {
        // A 320 x 320 16-bit display high in RAM, away from the loop's data, as a running device
        // has (without one, the bus tracks every wider RAM write).
        memRamWatchFramebuffer(rig_.soc->bus->rams.front().get(), kPvRamBase + 0x100000, 320 * 320 * 2);
        rig_.Write(kCodeAddress, code.data(), uint32_t(code.size()));
        rig_.Block(kCodeAddress + kLoopEntry, 0, {0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, kScratch});
        rig_.Run();
    }

    bench::Sample operator()() {
        const uint32_t start = regs.reg[0];
        return bench::TimeSelf([&] {
            for (uint32_t slice = 0; slice < kSlices; ++slice) rig_.Run(20000000);
            if (rig_.Cpu()->gpr[3] != 0 || !rig_.Cpu()->paceActive) return 0.0;  // the loop left the core
            return double(start - regs.reg[0]) * kLoopInstructions;
        });
    }

private:
    Rig rig_;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = bench::RoundsFromArguments(argc, argv, 5);
    const std::vector<uint8_t> code = ReadBinary(PACE_BENCH_LOOP_BIN);
    if (code.empty()) {
        std::puts("cannot read the loop");
        return 1;
    }
    std::fflush(stdout);
    PaceLoop inRam(code);
    const bool haveQemu = bench::HaveProgram("qemu-m68k");
    std::vector<bench::Side> sides;
    sides.emplace_back("PACE loop, native core", [&inRam] { return inRam(); });
    if (haveQemu) {
        // The iterations, the three set-up instructions and the three of the exit.
        sides.emplace_back("PACE loop, qemu-m68k -singlestep", [] {
            return bench::QemuSample({"qemu-m68k", "-cpu", "m68000", "-singlestep"}, PACE_BENCH_LOOP_ELF,
                                     PACE_BENCH_EXIT_ELF, kQemuIterations * kLoopInstructions + 6);
        });
    }
    bench::RunRounds(sides, rounds, bench::FilterFromArguments(argc, argv));
    if (!haveQemu) {
        std::puts("qemu-m68k is not installed: no ratio");
        return 0;
    }
    bench::PrintRatio(sides[0], sides[1]);
    return 0;
}
