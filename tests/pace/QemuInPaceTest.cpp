// The generated differential program of the 68000 core (tests/m68k/qemu) run inside the fake
// PACE: the native core on the ARM side's guest memory gives qemu-m68k's registers, flags and
// memory. Its Linux system calls (TRAP #0) are served by host stubs, which is how injected
// calls reach the host; exit returns to PACE's caller through the return sentinel.
//
// Two placements: the m68k tests' own program from a second RAM at address 0, which the native
// core's page cache does not serve (every access and fetch takes the whole sequence), and the
// same generator's program moved into the board's main RAM, where the page cache serves the
// fetches and the data accesses in place (the glue's own MOVE and MOVEM included). The second
// leaves out the forms with an abs.W operand, which cannot reach main RAM, and indexes with the
// low word of an address register, not the whole (two RAM addresses added leave the RAM); the
// first has both.
#include <gtest/gtest.h>

#include <set>

#include "FakePace.h"
#include "QemuCompare.h"
#include "vexo/GuestMemory.h"

using namespace fakepace;

namespace {

constexpr uint32_t kLowMemory = 16u << 20;       // the program's addresses start at 0x1000
constexpr uint32_t kRamProgramBase = 0x20400000;  // what the RAM program's generator was given
constexpr uint32_t kPage = 4096;

// Runs the program loaded at `loadAddress` (image offset 0) until its exit, in slices of
// `slice` cycles, calling `afterSlice` after each; false when it did not come back.
template <class AfterSlice>
bool RunToExit(Rig& rig, const QemuCaseProgram& program, uint32_t loadAddress, uint64_t slice,
               std::vector<uint8_t>& output, AfterSlice afterSlice) {
    // A stub at every TRAP #0 word of the image: one that is no instruction is never reached.
    auto serve = [&output](ArmCpu*, uint32_t) {
        if (ServeCaseSyscall(output, [](uint32_t a) { return m68kRead8(a); })) regs.pc = kPaceReturnSentinel;
        return true;
    };
    for (size_t i = 0; i + 1 < program.image.size(); i += 2) {
        if (program.image[i] == 0x4E && program.image[i + 1] == 0x40) {
            (*rig.Cpu()->m68kPatches)[loadAddress + uint32_t(i)] = serve;
        }
    }
    rig.Block(program.Entry());
    for (uint64_t ran = 0; ran < 2000000000ull && rig.Cpu()->gpr[3] == 0; ran += slice) {
        rig.Run(slice);
        afterSlice();
    }
    return rig.Cpu()->gpr[3] == 0xEE;
}

void ExpectNoDifferences(const QemuCaseProgram& program, const std::vector<uint8_t>& output,
                         const std::vector<uint8_t>& expected) {
    std::vector<std::string> differences = QemuDifferences(program.names, output, expected);
    for (size_t i = 0; i < differences.size() && i < 40; ++i) ADD_FAILURE() << differences[i];
    EXPECT_EQ(differences.size(), 0u);
    std::printf("%zu cases, %zu differences\n", program.names.size(), differences.size());
}

std::unique_ptr<Rig> QuietRig() {
    testing::internal::CaptureStdout();  // the PACE search's lines
    auto rig = std::make_unique<Rig>();
    testing::internal::GetCapturedStdout();
    return rig;
}

TEST(QemuInPace, TheDifferentialProgramMatchesQemu) {
    QemuCaseProgram program;
    ASSERT_TRUE(program.Load("68000"));
    std::vector<uint8_t> expected;
    ASSERT_TRUE(RunQemu("m68000", program.elfPath, expected)) << "qemu-m68k failed";

    std::unique_ptr<Rig> rig = QuietRig();
    memBuffer low;
    ASSERT_TRUE(memBufferAlloc(&low, kLowMemory));
    std::memset(low.data, 0, kLowMemory);
    ASSERT_NE(memBusAddRam(rig->soc->bus, rig->soc.get(), 0, kLowMemory, &low, false), nullptr);
    ASSERT_LT(QemuCaseProgram::kLoadAddress + program.image.size(), kLowMemory);
    std::memcpy(low.data + QemuCaseProgram::kLoadAddress, program.image.data(), program.image.size());

    std::vector<uint8_t> output;
    ASSERT_TRUE(RunToExit(*rig, program, QemuCaseProgram::kLoadAddress, 1000000, output, [] {}))
        << "stopped in a callout; 68k PC " << std::hex << rig->Saved(17);
    ExpectNoDifferences(program, output, expected);
    rig->soc.reset();  // the bus goes before the memory it maps
    memBufferFree(&low);
}

TEST(QemuInPace, TheProgramInMainRamMatchesQemuThroughThePageCache) {
    QemuCaseProgram program;
    ASSERT_TRUE(program.LoadFiles(QEMU_CASES_IN_RAM));
    std::vector<uint8_t> expected;
    ASSERT_TRUE(RunQemu("m68000", program.elfPath, expected)) << "qemu-m68k failed";

    std::unique_ptr<Rig> rig = QuietRig();
    const memRam* ram = rig->soc->ram;
    const uint32_t loadAddress = kRamProgramBase + QemuCaseProgram::kLoadAddress;
    ASSERT_LE(uint64_t(loadAddress - ram->start) + program.image.size(), ram->size);
    uint8_t* host = ram->data + (loadAddress - ram->start);
    std::memcpy(host, program.image.data(), program.image.size());
    // A frame buffer below the program, as a booted OS has one: with none, the board watches
    // every word and long write to its RAM, and none is made in place.
    ASSERT_TRUE(memRamWatchFramebuffer(rig->soc->ram, kPvRamBase + 0x200000, 320 * 320 * 2));

    // The pages the code window and the write entries held at the ends of slices (the cache is
    // emptied when the program has returned), each checked against the main RAM's host memory:
    // the fetches are served in place only through the window, and the writes in place only
    // through write entries.
    const uint32_t codeStart = program.Entry() & ~(kPage - 1);
    const uint32_t end = loadAddress + uint32_t(program.image.size());
    auto hostOf = [&](uint32_t page) { return reinterpret_cast<uintptr_t>(host + (page - loadAddress)); };
    std::set<uint32_t> windows, written;
    std::vector<uint8_t> output;
    ASSERT_TRUE(RunToExit(*rig, program, loadAddress, 20000, output, [&] {
        const M68kCodeWindow& code = m68kPages.code;
        if (code.page >= codeStart && code.page < end) {
            EXPECT_EQ(code.base + code.page, hostOf(code.page));
            windows.insert(code.page);
        }
        for (uint32_t page = kRamProgramBase + 0x2000; page < kRamProgramBase + 0x8000; page += kPage) {
            const M68kPageEntry& entry = m68kPageEntry<true>(page);
            if (entry.page != page / kPage) continue;
            EXPECT_EQ(entry.base + page, hostOf(page));
            written.insert(page);
        }
    })) << "stopped in a callout; 68k PC " << std::hex << rig->Saved(17);
    ExpectNoDifferences(program, output, expected);
    EXPECT_GE(windows.size(), 8u) << "code pages fetched through the window";
    EXPECT_EQ(written.size(), 6u) << "scratch pages written in place";
}

}  // namespace
