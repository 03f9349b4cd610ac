// qemu-m68k's single-step mode (one instruction per translation block, qemu's nearest to an
// interpreter) as a benchmark beside an emulated loop: the same loop as a Linux program, run once
// per iteration and timed by the CPU time qemu used, as the emulated loops count theirs.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

inline double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs `elf` under qemu-m68k -cpu m68000 -singlestep; `instructions` per run give the MIPS
// counter. Skipped without qemu.
inline void RunQemuM68kSingleStep(benchmark::State& state, const char* elf, double instructions) {
    if (std::system("command -v qemu-m68k >/dev/null 2>&1") != 0) {
        state.SkipWithError("qemu-m68k is not installed");
        return;
    }
    const std::string command = std::string("qemu-m68k -cpu m68000 -singlestep ") + elf;
    double total = 0;
    for (auto _ : state) {
        const double before = ChildCpuSeconds();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("qemu-m68k failed");
            return;
        }
        state.SetIterationTime(ChildCpuSeconds() - before);
        total += instructions;
    }
    state.counters["MIPS"] = benchmark::Counter(total / 1e6, benchmark::Counter::kIsRate);
}
