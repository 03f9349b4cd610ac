// Emulated MIPS of the ARM core through the real run loop, on the SoC's memory bus, with the MMU on
// and the code cached (and, for comparison, with the MMU off: every fetch decodes), with the
// protection unit of the paravirtual SoC on and the code cached, next to qemu-arm -cpu pxa255
// -singlestep running the same loops as Linux programs, in interleaved rounds of one run
// (tests/common/BenchmarkRounds.h). "--rounds N" sets the rounds (default 5), "--filter TEXT" runs
// only the cases whose name holds TEXT.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "soc/MemBus.h"
#include "tests/common/BenchmarkRounds.h"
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

// One loop program on a fresh core; the instructions it ran, 0 when it did not finish.
class CoreRun {
public:
    CoreRun() {
        if (memBufferAlloc(&memory_, kRamSize)) ram_ = memBusAddRam(&bus_, &display_, 0, kRamSize, &memory_, true);
        // A 320 x 320 16-bit display in RAM, away from the loops' data, as a running device has.
        if (ram_) memRamWatchFramebuffer(ram_, 0x100000, 320 * 320 * 2);
    }
    ~CoreRun() { memBufferFree(&memory_); }

    // `maskedIrq`: an IRQ line is raised all along, masked by the I flag the reset sets.
    double operator()(int loop, Setup setup, bool maskedIrq = false) {
        std::ifstream in(ProgramPath(loop, false), std::ios::binary);
        std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!ram_ || image.empty() || image.size() > kTable - kOrigin) return 0;
        std::copy(image.begin(), image.end(), memory_.data + kOrigin);
        const bool mpu = setup == Setup::kMpuCached;
        ArmCpu* cpu = cpuCreate(kOrigin, &bus_, mpu ? kMemModelMpu : kMemModelMmu, mpu ? 0 : 1, 0x69052D06, nullptr,
                                nullptr, nullptr);
        if (setup == Setup::kMmuCached) {
            uint32_t section = 0xC0E;  // PA 0, AP 3, domain 0, cacheable and bufferable
            memBusWrite32(&bus_, kTable, &section);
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
        if (maskedIrq) cpuIrq(cpu, false, true);
        const uint64_t instructions = InstructionCount(loop);
        const double seconds = bench::SelfCpuSeconds();
        for (uint64_t left = instructions; left;) {
            uint32_t budget = uint32_t(std::min<uint64_t>(left, 1u << 20));
            left -= mpu ? cpuRunMpu(cpu, budget) : cpuRunMmu(cpu, budget);
        }
        lastSeconds_ = bench::SelfCpuSeconds() - seconds;
        const bool finished = cpu->gpr[0] == 0 && cpu->curMode == kModeSvc;
        cpuDestroy(cpu);
        return finished ? double(instructions) : 0;
    }

    // The CPU time of the last run alone, without the core's creation.
    double lastSeconds_ = 0;

private:
    memBus bus_;
    NoDisplay display_;
    memBuffer memory_;
    memRam* ram_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = bench::RoundsFromArguments(argc, argv, 5);
    const bool haveQemu = bench::HaveProgram("qemu-arm");
    CoreRun core;
    static const char* const kLoopNames[] = {"ALU and branches", "loads and stores", "mixed loop"};
    static const struct {
        Setup setup;
        const char* name;
    } kSetups[] = {{Setup::kMmuCached, "MMU on, cached"},
                   {Setup::kMmuOff, "MMU off, uncached"},
                   {Setup::kMpuCached, "protection unit, cached"}};

    std::vector<bench::Side> sides;
    for (int loop = 1; loop <= 3; ++loop) {
        const std::string name = kLoopNames[loop - 1];
        for (const auto& setup : kSetups) {
            sides.emplace_back(name + ", " + setup.name, [&core, loop, setup] {
                const double instructions = core(loop, setup.setup);
                return instructions > 0 ? bench::Sample{instructions, core.lastSeconds_} : bench::Sample{};
            });
        }
        if (haveQemu) {
            sides.emplace_back(name + ", qemu-arm -singlestep", [loop] {
                return bench::QemuSample({"qemu-arm", "-cpu", "pxa255", "-singlestep"}, ProgramPath(loop, true),
                                         ARM_BENCH_EXIT_ELF, double(InstructionCount(loop)));
            });
        }
    }
    // The mixed loop again with a masked IRQ raised: no slower than without.
    sides.emplace_back("mixed loop, MMU on, cached, masked IRQ raised", [&core] {
        const double instructions = core(3, Setup::kMmuCached, true);
        return instructions > 0 ? bench::Sample{instructions, core.lastSeconds_} : bench::Sample{};
    });
    bench::RunRounds(sides, rounds, bench::FilterFromArguments(argc, argv));
    bench::PrintRatio(sides.back(), sides[haveQemu ? 8 : 6], "MASKED_IRQ_RATIO");
    if (!haveQemu) {
        std::puts("qemu-arm is not installed: no ratio");
        return 0;
    }
    // Per loop: the cached MMU case (the first of its four sides) against qemu (the last).
    bench::PrintRatio(sides[0], sides[3], "ALU_BRANCH_RATIO");
    bench::PrintRatio(sides[4], sides[7], "LOAD_STORE_RATIO");
    bench::PrintRatio(sides[8], sides[11], "RATIO");
    return 0;
}
