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
// Compared without some condition codes (IgnoredFlags): CHK's N and C, N and Z after a
// divide overflow, and N and V of ABCD, SBCD and NBCD, which the 68000 leaves undefined.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "QemuCases.h"

namespace {

bool RunQemu(const std::string& cpu, const std::string& elf, std::vector<uint8_t>& output) {
    const std::string command = "qemu-m68k -cpu " + cpu + " " + elf;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.insert(output.end(), buffer, buffer + n);
    return pclose(pipe) == 0;
}

// Condition codes (bits: C, V, Z, N, X) where this core's rows deliberately part from qemu.
uint32_t IgnoredFlags(const std::string& name, const uint8_t* got) {
    // CHK in bounds changes no flag here; qemu sets N and C from its comparisons.
    if (name.find(" CHK ") != std::string::npos) return 1 | 8;
    // A quotient overflow sets N here and keeps Z; qemu keeps N and clears Z.
    const bool divide = name.find(" DIVU ") != std::string::npos || name.find(" DIVS ") != std::string::npos;
    if (divide && got[65]) return 4 | 8;
    for (const char* decimal : {" ABCD ", " SBCD ", " NBCD "}) {
        if (name.find(decimal) != std::string::npos) return 2 | 8;
    }
    return 0;
}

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

    constexpr size_t kSlot = QemuCaseProgram::kSlot;
    const size_t results = names.size() * kSlot;
    static const char* kNames[] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7",
                                   "a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"};
    static const char* kFlags[] = {"C", "V", "Z", "N", "X"};
    int failures = 0;
    for (size_t c = 0; c < names.size(); ++c) {
        std::string diff;
        const uint8_t* got = &output[c * kSlot];
        const uint8_t* want = &expected[c * kSlot];
        for (int r = 0; r < 16; ++r) {
            const uint32_t g = uint32_t(got[4 * r]) << 24 | got[4 * r + 1] << 16 | got[4 * r + 2] << 8 | got[4 * r + 3];
            const uint32_t w = uint32_t(want[4 * r]) << 24 | want[4 * r + 1] << 16 | want[4 * r + 2] << 8 | want[4 * r + 3];
            if (g != w) {
                char text[64];
                snprintf(text, sizeof text, " %s=%08x(qemu %08x)", kNames[r], g, w);
                diff += text;
            }
        }
        const uint32_t ignored = IgnoredFlags(names[c], got);
        for (int f = 0; f < 5; ++f) {
            if (ignored & (1u << f)) continue;
            if ((got[64 + f] != 0) != (want[64 + f] != 0)) diff += std::string(" ") + kFlags[f];
        }
        if (!diff.empty() && ++failures <= 20) ADD_FAILURE() << names[c] << ":" << diff;
    }
    for (size_t i = results; i < expected.size(); ++i) {
        if (output[i] != expected[i] && ++failures <= 40) {
            ADD_FAILURE() << "scratch memory at " << std::hex << 0x2000 + (i - results) << ": "
                          << int(output[i]) << " (qemu " << int(expected[i]) << ")";
        }
    }
    printf("%s: %zu cases, %d differences\n", cpu.c_str(), names.size(), failures);
}

INSTANTIATE_TEST_SUITE_P(Models, QemuDiffTest, ::testing::Values("68000", "68020"));

}  // namespace
