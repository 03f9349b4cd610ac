// The generated differential program of the 68000 core (tests/m68k/qemu) run inside the fake
// PACE: the native core on the ARM side's guest memory gives qemu-m68k's registers, flags and
// memory. Its Linux system calls (TRAP #0) are served by host stubs, which is how injected
// calls reach the host; exit returns to PACE's caller through the return sentinel.
#include <gtest/gtest.h>

#include "FakePace.h"
#include "QemuCompare.h"

using namespace fakepace;

namespace {

constexpr uint32_t kLowMemory = 16u << 20;  // the program's addresses start at 0x1000

TEST(QemuInPace, TheDifferentialProgramMatchesQemu) {
    QemuCaseProgram program;
    ASSERT_TRUE(program.Load("68000"));
    std::vector<uint8_t> expected;
    ASSERT_TRUE(RunQemu("m68000", program.elfPath, expected)) << "qemu-m68k failed";

    testing::internal::CaptureStdout();
    Rig rig;
    testing::internal::GetCapturedStdout();
    memBuffer low;
    ASSERT_TRUE(memBufferAlloc(&low, kLowMemory));
    std::memset(low.data, 0, kLowMemory);
    ASSERT_NE(memBusAddRam(rig.soc->bus, rig.soc.get(), 0, kLowMemory, &low, false), nullptr);
    ASSERT_LT(QemuCaseProgram::kLoadAddress + program.image.size(), kLowMemory);
    std::memcpy(low.data + QemuCaseProgram::kLoadAddress, program.image.data(), program.image.size());

    // A stub at every TRAP #0 word of the image: one that is no instruction is never reached.
    std::vector<uint8_t> output;
    auto serve = [&output](ArmCpu*, uint32_t) {
        if (ServeCaseSyscall(output, [](uint32_t a) { return m68kRead8(a); })) regs.pc = kPaceReturnSentinel;
        return true;
    };
    for (size_t i = 0; i + 1 < program.image.size(); i += 2) {
        if (program.image[i] == 0x4E && program.image[i + 1] == 0x40) {
            (*rig.Cpu()->m68kPatches)[QemuCaseProgram::kLoadAddress + uint32_t(i)] = serve;
        }
    }
    rig.Block(program.Entry());
    for (int slice = 0; slice < 2000 && rig.Cpu()->gpr[3] == 0; ++slice) rig.Run(1000000);
    ASSERT_EQ(rig.Cpu()->gpr[3], 0xEEu) << "stopped in a callout; 68k PC " << std::hex << rig.Saved(17);

    std::vector<std::string> differences = QemuDifferences(program.names, output, expected);
    for (size_t i = 0; i < differences.size() && i < 40; ++i) ADD_FAILURE() << differences[i];
    EXPECT_EQ(differences.size(), 0u);
    std::printf("%zu cases, %zu differences\n", program.names.size(), differences.size());
    rig.soc.reset();  // the bus goes before the memory it maps
    memBufferFree(&low);
}

}  // namespace
