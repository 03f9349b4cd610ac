// The benchmark programs' measure: emulated loops beside qemu's single-step mode (one guest
// instruction per translation block, qemu's nearest to an interpreter) on the same loop, both
// sides timed by the CPU time of their own process (this one's for the emulated loops, qemu's
// from wait4), in one run and in interleaved rounds, so that a busy machine slows both alike.
// qemu's start-up is measured in the same round on a program that exits at once and taken off.
// Each side prints the median of its rounds as "<label>: MIPS=<n>"; a comparison prints
// "RATIO=<ours / qemu's>" on its own line.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

// CPU time (user and system) of this process so far.
inline double SelfCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs `argv` as a child with its output dropped and returns the CPU time it used, or a
// negative value when it could not start or did not exit with status 0.
inline double ChildCpuSeconds(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline bool HaveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// One measurement: the instructions run and the CPU seconds they took; no seconds: failed.
struct Sample {
    double instructions = 0;
    double seconds = 0;
};

// Times `run` by this process's CPU time; `run` returns the instructions it ran, 0 on failure.
inline Sample TimeSelf(const std::function<double()>& run) {
    const double before = SelfCpuSeconds();
    const double instructions = run();
    const double seconds = SelfCpuSeconds() - before;
    return instructions > 0 ? Sample{instructions, seconds} : Sample{};
}

// qemu's side of one round: the loop program less qemu's start-up on `exitElf`.
inline Sample QemuSample(const std::vector<std::string>& qemu, const char* loopElf, const char* exitElf,
                         double instructions) {
    std::vector<std::string> loop = qemu, exit = qemu;
    loop.push_back(loopElf);
    exit.push_back(exitElf);
    const double whole = ChildCpuSeconds(loop);
    const double startup = ChildCpuSeconds(exit);
    if (whole <= 0 || startup < 0 || whole <= startup) return {};
    return {instructions, whole - startup};
}

struct Side {
    Side(std::string label, std::function<Sample()> run) : label(std::move(label)), run(std::move(run)) {}

    std::string label;
    std::function<Sample()> run;
    std::vector<double> mips;  // one per round
    bool failed = false;
    bool skipped = false;      // left out by the filter

    double Median() const {
        if (failed || skipped || mips.empty()) return 0;
        std::vector<double> sorted = mips;
        std::sort(sorted.begin(), sorted.end());
        size_t middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }
};

// "--rounds N" (at least 1), else `fallback`.
inline int RoundsFromArguments(int argc, char** argv, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) return std::max(1, std::atoi(argv[i + 1]));
    }
    return fallback;
}

// "--filter TEXT": only the sides whose label contains TEXT run (for a profiler); empty: all.
inline std::string FilterFromArguments(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--filter") == 0) return argv[i + 1];
    }
    return {};
}

// Each round runs every side once, in order; a side that fails once is out. Prints each side's
// median. With a filter, the other sides are left out.
inline void RunRounds(std::vector<Side>& sides, int rounds, const std::string& filter = {}) {
    for (Side& side : sides) side.skipped = !filter.empty() && side.label.find(filter) == std::string::npos;
    for (int round = 0; round < rounds; ++round) {
        for (Side& side : sides) {
            if (side.failed || side.skipped) continue;
            const Sample sample = side.run();
            if (sample.seconds <= 0) {
                side.failed = true;
                continue;
            }
            side.mips.push_back(sample.instructions / sample.seconds / 1e6);
        }
    }
    for (const Side& side : sides) {
        if (side.skipped) continue;
        if (side.failed) std::printf("%s: failed\n", side.label.c_str());
        else std::printf("%s: MIPS=%.1f\n", side.label.c_str(), side.Median());
    }
}

// The comparison line of two sides, after what it compares.
inline void PrintRatio(const Side& ours, const Side& theirs, const char* name = "RATIO") {
    if (ours.skipped || theirs.skipped) return;
    if (ours.failed || theirs.failed || theirs.Median() <= 0) {
        std::printf("%s: no ratio (%s or %s failed)\n", name, ours.label.c_str(), theirs.label.c_str());
        return;
    }
    std::printf("%s / %s:\n%s=%.2f\n", ours.label.c_str(), theirs.label.c_str(), name,
                ours.Median() / theirs.Median());
}

}  // namespace bench
