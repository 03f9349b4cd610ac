// Emulated MIPS of the ARM core through the real run loop, on the SoC's memory bus, with the MMU
// on and the code cached (and, for comparison, with the MMU off: every fetch decodes), with the
// protection unit of the paravirtual SoC on and the code cached, next to qemu-arm -cpu pxa255
// -singlestep running the same loops as Linux programs in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "soc/MemBus.h"
#include "vexo/CPU.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

namespace {

constexpr uint32_t kOrigin = 0x10000;
constexpr uint32_t kRamSize = 0x200000;
constexpr uint32_t kTable = 0x1FC000;
constexpr uint64_t kIterations = LOOP_ITERATIONS;

// Instructions of one program: ldr, ldr, bl; ten per round; the return (and, for the ALU loop,
// its saving of LR).
uint64_t InstructionCount(int loop) { return 3 + 10 * kIterations + (loop == 1 ? 2 : 1); }

const char* ProgramPath(int loop, bool elf) {
    static const char* const kElf[] = {ARM_BENCH_LOOP1_ELF, ARM_BENCH_LOOP2_ELF, ARM_BENCH_LOOP3_ELF};
    static const char* const kBin[] = {ARM_BENCH_LOOP1_BIN, ARM_BENCH_LOOP2_BIN, ARM_BENCH_LOOP3_BIN};
    return (elf ? kElf : kBin)[loop - 1];
}

class NoDisplay final : public memDisplayOwner {
public:
    void OnFramebufferDirty() override {}
};

enum class Setup { kMmuCached, kMmuOff, kMpuCached };

void RunCore(benchmark::State& state, int loop, Setup setup) {
    std::ifstream in(ProgramPath(loop, false), std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.empty() || image.size() > kTable - kOrigin) {
        state.SkipWithError("no loop program");
        return;
    }
    memBus bus;
    NoDisplay display;
    memBuffer memory;
    memRam* ram = memBufferAlloc(&memory, kRamSize) ? memBusAddRam(&bus, &display, 0, kRamSize, &memory, true)
                                                      : nullptr;
    if (!ram) {
        state.SkipWithError("no RAM");
        return;
    }
    // A 320 x 320 16-bit display in RAM, away from the loops' data, as a running device has.
    memRamWatchFramebuffer(ram, 0x100000, 320 * 320 * 2);
    uint64_t instructions = InstructionCount(loop);
    uint64_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(image.begin(), image.end(), memory.data + kOrigin);
        const bool mpu = setup == Setup::kMpuCached;
        ArmCpu* cpu = cpuCreate(kOrigin, &bus, mpu ? kMemModelMpu : kMemModelMmu, mpu ? 0 : 1, 0x69052D06, nullptr,
                                nullptr, nullptr);
        if (setup == Setup::kMmuCached) {
            uint32_t section = 0xC0E;  // PA 0, AP 3, domain 0, cacheable and bufferable
            memBusWrite32(&bus, kTable, &section);
            auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
            mmu->tableBase = kTable;
            mmu->domainAccess = 3;
            mmuNewTlbGeneration(mmu);
        } else if (mpu) {
            // Region 0 over the whole space, cacheable, read-write for every mode.
            auto* unit = static_cast<ArmMpuState*>(cpu->memProt);
            mpuSetRegion(unit, 0, 31 << 1 | 1);
            mpuSetCacheable(unit, 1);
            mpuSetAccess(unit, 3);
            unit->enabled = 1;
        }
        state.ResumeTiming();
        for (uint64_t left = instructions; left;) {
            uint32_t budget = uint32_t(std::min<uint64_t>(left, 1u << 20));
            left -= mpu ? cpuRunMpu(cpu, budget) : cpuRunMmu(cpu, budget);
        }
        state.PauseTiming();
        if (cpu->gpr[0] != 0 || cpu->curMode != kModeSvc) state.SkipWithError("the loop did not finish");
        cpuDestroy(cpu);
        total += instructions;
        state.ResumeTiming();
    }
    memBufferFree(&memory);
    state.counters["MIPS"] = benchmark::Counter(double(total) / 1e6, benchmark::Counter::kIsRate);
}

void RunQemu(benchmark::State& state, int loop) {
    if (std::system("command -v qemu-arm >/dev/null 2>&1") != 0) {
        state.SkipWithError("qemu-arm not installed");
        return;
    }
    std::string command = std::string("qemu-arm -cpu pxa255 -singlestep '") + ProgramPath(loop, true) + "'";
    uint64_t total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int status = std::system(command.c_str());
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status != 0) state.SkipWithError("qemu-arm failed");
        state.SetIterationTime(seconds);
        total += InstructionCount(loop);
    }
    state.counters["MIPS"] = benchmark::Counter(double(total) / 1e6, benchmark::Counter::kIsRate);
}

void BM_AluBranchCached(benchmark::State& state) { RunCore(state, 1, Setup::kMmuCached); }
void BM_AluBranchUncached(benchmark::State& state) { RunCore(state, 1, Setup::kMmuOff); }
void BM_AluBranchMpuCached(benchmark::State& state) { RunCore(state, 1, Setup::kMpuCached); }
void BM_AluBranchQemuSingleStep(benchmark::State& state) { RunQemu(state, 1); }
void BM_LoadStoreCached(benchmark::State& state) { RunCore(state, 2, Setup::kMmuCached); }
void BM_LoadStoreUncached(benchmark::State& state) { RunCore(state, 2, Setup::kMmuOff); }
void BM_LoadStoreMpuCached(benchmark::State& state) { RunCore(state, 2, Setup::kMpuCached); }
void BM_LoadStoreQemuSingleStep(benchmark::State& state) { RunQemu(state, 2); }
void BM_MixedLoopCached(benchmark::State& state) { RunCore(state, 3, Setup::kMmuCached); }
void BM_MixedLoopUncached(benchmark::State& state) { RunCore(state, 3, Setup::kMmuOff); }
void BM_MixedLoopMpuCached(benchmark::State& state) { RunCore(state, 3, Setup::kMpuCached); }
void BM_MixedLoopQemuSingleStep(benchmark::State& state) { RunQemu(state, 3); }

BENCHMARK(BM_AluBranchCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AluBranchUncached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AluBranchMpuCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AluBranchQemuSingleStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_LoadStoreCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreUncached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreMpuCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreQemuSingleStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_MixedLoopCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedLoopUncached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedLoopMpuCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedLoopQemuSingleStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
