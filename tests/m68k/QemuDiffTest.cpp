// Runs the generated differential programs on qemu-m68k and on the flat test device and
// compares the registers and condition codes after every case, then the scratch memory.
//
// Rows that are not run against qemu, each covered by the single-step vectors and by the
// unit tests of the families instead:
// - TRAP, TRAPV with V set, STOP, RESET, RTE, MOVE to SR, ORI/ANDI/EORI to SR, MOVE USP:
//   exceptions, frames and privileged state, which qemu-user does not model.
// - Bcc.L and BRA.L: the 68000 has no 32-bit branch; this core raises the address error.
// - LINK A7: this core pushes A7 after lowering it.
// - UNLK A7: qemu leaves A7 at the popped address + 4; the 68000 (see the single-step vectors)
//   and this core load the popped long.
// - JMP and JSR to odd addresses and every access at an odd address: address errors.
// - DIVU and DIVS by zero, CHK out of bounds: traps; DIVS of 0x80000000 by -1, which ends
//   qemu itself. The generator writes each case's divisor or bound where the row reads it.
// - ADDX.B and SUBX.B -(A7): qemu steps A7 by 1, the 68000 by 2.
// - BTST #n,#imm and BCHG, BCLR and BSET on PC-relative destinations: not 68000 forms.
// - ASR, LSR and ASL of a memory word: qemu 7.2 shifts in the wrong fill bit and sets ASL's V
//   wrongly; the single-step vectors agree with this core.
// - ABCD, SBCD and NBCD with digits above 9: the generator writes valid digits only.
// Compared without some condition codes (IgnoredFlags, QemuCompare.h): CHK's N and C, N and Z after a
// divide overflow, and N and V of ABCD, SBCD and NBCD, which the 68000 leaves undefined.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "QemuCases.h"
#include "QemuCompare.h"

namespace {

class QemuDiffTest : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() { BuildFlatDispatch(); }
};

TEST_P(QemuDiffTest, SameRegistersAndFlags) {
    const std::string cpu = GetParam();
    QemuCaseProgram program;
    ASSERT_TRUE(program.Load(cpu));
    const std::vector<std::string>& names = program.names;

    std::vector<uint8_t> expected;
    ASSERT_TRUE(RunQemu("m" + cpu, program.elfPath, expected)) << "qemu-m68k failed";
    std::vector<uint8_t> output;
    ASSERT_EQ(RunCasesOnFlatDevice(program, output), "");
    ASSERT_EQ(output.size(), expected.size());

    int failures = 0;
    for (const std::string& difference : QemuDifferences(names, output, expected)) {
        if (++failures <= 40) ADD_FAILURE() << difference;
    }
    printf("%s: %zu cases, %d differences\n", cpu.c_str(), names.size(), failures);
}

INSTANTIATE_TEST_SUITE_P(Models, QemuDiffTest, ::testing::Values("68000", "68020"));

}  // namespace
