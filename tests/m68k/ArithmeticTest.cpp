// Add and subtract, extended arithmetic and negation, compare and test, multiply, divide and
// CHK on the flat test device: the count of every form against the timing tables, and the
// edge cases where the core's results are its own (divide overflow, CHK flags, traps).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <vector>

#include "InstructionRunner.h"
#include "m68k/InstructionDefinitions.h"
#include "m68k/M68kHandlers.h"

namespace {

using namespace m68k;

constexpr uint32_t kCode = 0x1000;
constexpr uint32_t kStack = 0x8000;
constexpr uint32_t kDivideHandler = 0x5000;
constexpr uint32_t kChkHandler = 0x6000;

enum : uint32_t { C = 1, V = 2, Z = 4, N = 8, X = 16 };

// Supervisor mode, the stack at kStack, the divide and CHK vectors at their handlers.
void ResetDevice() {
    // The exception vectors live at vector number times 4, so 5 * 4 and 6 * 4 are the
    // divide-by-zero and CHK entries. RunCase expects the PC to land on these handlers after a
    // trap.
    ResetIntoSupervisor(kCode, kStack);
    FlatGlue::Poke32(5 * 4, kDivideHandler);
    FlatGlue::Poke32(6 * 4, kChkHandler);
}

class ArithmeticTest : public ::testing::Test {
protected:
    // The dispatch table is built once for the whole suite, before the first Step in any test.
    // Every test then resets only the device state.
    static void SetUpTestSuite() { BuildFlatDispatch(); }
};

// ---- Counts ------------------------------------------------------------------------------

// Columns: Dn, An, (An), (An)+, -(An), d16(An), d8(An,Xn), abs.W, abs.L, d16(PC), d8(PC,Xn),
// #imm; -1 where the family has no such form.
using Columns = std::array<int, 12>;
// Each row is indexed by Mode, which Lookup uses directly as the column number. The BW and L rows
// share one layout, so byte and word forms read the first row of a pair and long forms the second.
// The -1 entries make ExpectedCount fail the form test instead of comparing against a bogus count.
constexpr Columns kSourceBW = {2, 2, 4, 4, 4, 6, 6, 6, 8, 6, 6, 4};
constexpr Columns kSourceL = {2, 2, 6, 6, 6, 8, 8, 8, 10, 8, 8, 6};
constexpr Columns kToMemoryBW = {-1, -1, 6, 6, 6, 8, 8, 8, 10, -1, -1, -1};
constexpr Columns kToMemoryL = {-1, -1, 10, 10, 10, 12, 12, 12, 14, -1, -1, -1};
constexpr Columns kImmediateBW = {4, -1, 8, 8, 8, 10, 10, 10, 12, -1, -1, -1};
constexpr Columns kImmediateL = {6, -1, 14, 14, 14, 16, 16, 16, 18, -1, -1, -1};
constexpr Columns kQuickBW = {2, 2, 6, 6, 6, 8, 8, 8, 10, -1, -1, -1};
constexpr Columns kQuickL = {2, 2, 10, 10, 10, 12, 12, 12, 14, -1, -1, -1};
constexpr Columns kNegateBW = {2, -1, 6, 6, 6, 8, 8, 8, 10, -1, -1, -1};
constexpr Columns kNegateL = {2, -1, 10, 10, 10, 12, 12, 12, 14, -1, -1, -1};
constexpr Columns kCompareImmediateBW = {4, -1, 6, 6, 6, 8, 8, 8, 10, 8, 8, -1};
constexpr Columns kCompareImmediateL = {6, -1, 10, 10, 10, 12, 12, 12, 14, 12, 12, -1};
constexpr Columns kMultiply = {34, -1, 36, 36, 36, 38, 38, 38, 40, 38, 38, 36};
constexpr Columns kDivideUnsigned = {70, -1, 72, 72, 72, 74, 74, 74, 76, 74, 74, 72};
constexpr Columns kDivideSigned = {74, -1, 76, 76, 76, 78, 78, 78, 80, 78, 78, 76};
constexpr Columns kChkW = {2, -1, 4, 4, 4, 6, 6, 6, 8, 6, 6, 4};
constexpr Columns kChkL = {2, -1, 6, 6, 6, 8, 8, 8, 10, 8, 8, 6};

// The values index rows[] in the form test. kNotOurs is 0 and is skipped, so rows[0] is never
// counted.
enum Family { kNotOurs, kAddSubtract, kExtended, kCompare, kMultiplyDivide };

// ADDQ, SUBQ, ADDI and SUBI decode to ADD and SUB, and CMPI decodes to CMP. ExpectedCount tells
// them apart by source mode and opcode line, not by mnemonic.
Family FamilyOf(Mnemonic m) {
    switch (m) {
        case ADD: case ADDA: case SUB: case SUBA: return kAddSubtract;
        case ADDX: case SUBX: case NEG: case NEGX: return kExtended;
        case CMP: case CMPA: case CMPM: case TST: return kCompare;
        case MULU: case MULS: case DIVU: case DIVS: case CHK: return kMultiplyDivide;
        default: return kNotOurs;
    }
}

// Any mode past Immd has no column and gives -1. Long size picks `l`; byte and word both pick
// `bw`. For example, SUBA.L -(A0) is Lookup(kSourceBW, kSourceL, kLong, mode 4), which gives
// kSourceL[4] = 6.
int Lookup(const Columns& bw, const Columns& l, Size size, Mode mode) {
    if (mode > Immd) return -1;
    return (size == kLong ? l : bw)[mode];
}

// The count the timing tables give for the form of `opcode`.
int ExpectedCount(uint16_t opcode, const DecodedOpcode& f) {
    // The immediate forms ADDI, SUBI and CMPI sit in the opcode line with top nibble 0. The same
    // mnemonic in any other line is the register form.
    const bool lineZero = (opcode >> 12) == 0;
    switch (f.mnemonic) {
        case ADD: case SUB: case ADDA: case SUBA:
            // The quick forms come first because their source mode is immi, which has no column;
            // they are priced by destination instead. For example, SUBQ.L #1,A1 gives kQuickL[1] =
            // 2, the count that case expects.
            if (f.smode == immi) return Lookup(kQuickBW, kQuickL, f.size, f.dmode);
            if (lineZero) return Lookup(kImmediateBW, kImmediateL, f.size, f.dmode);
            // With a register destination the source's addressing decides the count. Otherwise the
            // destination is memory and its mode decides it: ADD.W D0,(A1)+ gives kToMemoryBW[3] =
            // 6, matching its case.
            if (f.dmode == Dreg || f.dmode == Areg) return Lookup(kSourceBW, kSourceL, f.size, f.smode);
            return Lookup(kToMemoryBW, kToMemoryL, f.size, f.dmode);
        case ADDX: case SUBX:
            // The register form costs 2. The -(Ay),-(Ax) memory form costs 8 for byte and word and
            // 14 for long, as the ADDX cases expect.
            return f.smode == Dreg ? 2 : f.size == kLong ? 14 : 8;
        case NEG: case NEGX:
            return Lookup(kNegateBW, kNegateL, f.size, f.smode);
        case CMP:
            // CMPI is priced by destination. Its table also fills the two PC-relative columns,
            // which the other immediate tables mark -1.
            if (lineZero) return Lookup(kCompareImmediateBW, kCompareImmediateL, f.size, f.dmode);
            return Lookup(kSourceBW, kSourceL, f.size, f.smode);
        case CMPA: case TST:
            return Lookup(kSourceBW, kSourceL, f.size, f.smode);
        case CMPM:
            return f.size == kLong ? 10 : 6;
        // Multiply and divide have one size, so the same table is passed for both rows of the
        // pair.
        case MULU: case MULS: return Lookup(kMultiply, kMultiply, f.size, f.smode);
        case DIVU: return Lookup(kDivideUnsigned, kDivideUnsigned, f.size, f.smode);
        case DIVS: return Lookup(kDivideSigned, kDivideSigned, f.size, f.smode);
        case CHK: return Lookup(kChkW, kChkL, f.size, f.smode);
        default: return -1;
    }
}

TEST_F(ArithmeticTest, EveryFormReturnsItsTableCount) {
    // This array holds per-family form counts, indexed by Family.
    int rows[5] = {};
    for (const uint16_t opcode : kFormOpcodes) {
        const DecodedOpcode f = DecodeOpcode(opcode);
        const Family family = FamilyOf(f.mnemonic);
        if (family == kNotOurs) continue;
        ++rows[family];
        const int expected = ExpectedCount(opcode, f);
        // A form that decodes into one of these families but whose mode has no table entry stops
        // the test here, before it is run.
        ASSERT_NE(expected, -1) << "no count for form " << std::hex << opcode;

        ResetDevice();
        // Even addresses everywhere, nonzero operands, a divisor of 2 in D0.
        for (int i = 0; i < 8; ++i) regs.reg[i] = 0x00020002;
        // A0 to A6 point at 0x3000. A7, index 15, keeps the stack pointer set by the reset.
        for (int i = 8; i < 15; ++i) regs.reg[i] = 0x3000;
        FlatGlue::Poke16(kCode, opcode);
        // The words after the opcode all read 0x2000, which covers the longest form's extension
        // words. Every displacement, absolute address and immediate then comes from the same word.
        for (uint32_t a = kCode + 2; a < kCode + 12; a += 2) FlatGlue::Poke16(a, 0x2000);
        // These two windows, around 0x2000 and 0x3000, hold 0x0003. Memory reads near the
        // extension-word addresses and near the address registers then see nonzero operands.
        for (uint32_t a = 0x1FF0; a < 0x2010; a += 2) FlatGlue::Poke16(a, 0x0003);
        for (uint32_t a = 0x2FF0; a < 0x3010; a += 2) FlatGlue::Poke16(a, 0x0003);
        // Step returns the count of the instruction it ran.
        EXPECT_EQ(FlatGlue::Step(), static_cast<uint32_t>(expected))
            << kMnemonicNames[f.mnemonic] << " form " << std::hex << opcode;
    }
    // These family totals catch a form that is missing from kFormOpcodes or decodes to the wrong
    // mnemonic, which the per-form checks alone would not notice.
    EXPECT_EQ(rows[kAddSubtract], 260);
    EXPECT_EQ(rows[kExtended], 60);
    EXPECT_EQ(rows[kCompare], 127);
    EXPECT_EQ(rows[kMultiplyDivide], 66);
}

// ---- Cases -------------------------------------------------------------------------------

struct Reg {
    int index;  // 0-7 D0-D7, 8-15 A0-A7
    uint32_t value;
};
struct Word {
    uint32_t address;
    uint16_t value;
};
// These index constants follow the Reg layout: data registers 0 to 7, address registers 8 to 15.
constexpr int d0 = 0, d1 = 1, d2 = 2, a0 = 8, a1 = 9, a2 = 10, a3 = 11, a7 = 15;

struct Case {
    const char* name;
    std::vector<uint16_t> code;  // at kCode
    std::vector<Reg> in;
    // ccrIn is a mask of the C, V, Z, N and X bits, loaded with SetCcr before the step.
    uint32_t ccrIn;
    std::vector<Word> memoryIn;
    std::vector<Reg> out;  // registers that change; a trap's frame lowers A7 by 6 besides
    uint32_t ccrOut;
    std::vector<Word> memoryOut;
    uint32_t length;  // the PC's advance; with a trap, the stacked PC's distance from kCode
    int32_t vector;   // the trap raised, or -1
    // count is the value Step must return. Trapping cases expect the same count as their form's
    // table entry.
    uint32_t count;
};

// Inputs are applied in this order: code, registers, memory, then condition codes. The snapshot is
// taken after that, so every register not named in `out` must come back unchanged.
void RunCase(const Case& c) {
    SCOPED_TRACE(c.name);
    ResetDevice();
    for (size_t i = 0; i < c.code.size(); ++i) FlatGlue::Poke16(kCode + 2 * i, c.code[i]);
    for (const Reg& r : c.in) regs.reg[r.index] = r.value;
    for (const Word& w : c.memoryIn) FlatGlue::Poke16(w.address, w.value);
    SetCcr(c.ccrIn);
    uint32_t expected[16];
    for (int i = 0; i < 16; ++i) expected[i] = regs.reg[i];
    // A trap pushes a 6-byte frame: the status word at the new A7 and the 32-bit PC two bytes
    // above it. The checks further down read the frame at exactly those offsets.
    if (c.vector >= 0) expected[15] -= 6;
    for (const Reg& r : c.out) expected[r.index] = r.value;

    EXPECT_EQ(FlatGlue::Step(), c.count);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(regs.reg[i], expected[i]) << (i < 8 ? "D" : "A") << (i & 7);
    }
    for (const Word& w : c.memoryOut) EXPECT_EQ(FlatGlue::Peek16(w.address), w.value) << std::hex << w.address;
    // Without a trap, nothing may be recorded, and the PC must sit exactly `length` bytes past
    // kCode.
    if (c.vector < 0) {
        EXPECT_TRUE(FlatGlue::exceptions.empty());
        EXPECT_EQ(Ccr(), c.ccrOut);
        EXPECT_EQ(regs.pc, kCode + c.length);
    } else {
        // Exactly one exception must be recorded, and it must be the expected vector.
        ASSERT_EQ(FlatGlue::exceptions, std::vector<int32_t>{c.vector});
        // Only vectors 5 and 6 are wired. Any vector other than 5 is therefore expected at the CHK
        // handler.
        EXPECT_EQ(regs.pc, c.vector == 5 ? kDivideHandler : kChkHandler);
        // The low five bits of the stacked status word must equal the final CCR. A trapping case's
        // ccrOut therefore describes both the stacked and the live flags.
        EXPECT_EQ(FlatGlue::Peek16(regs.reg[15]) & 0x1F, c.ccrOut) << "stacked condition codes";
        EXPECT_EQ(Ccr(), c.ccrOut);
        EXPECT_EQ(FlatGlue::Peek32(regs.reg[15] + 2), kCode + c.length) << "stacked PC";
    }
}

TEST_F(ArithmeticTest, AddAndSubtract) {
    // For example, ADDA.W #$8000,A0 sign-extends the word to 0xFFFF8000, and 0x10000 + 0xFFFF8000
    // wraps to 0x8000 with the flags untouched. SUBQ.W #8,D1 takes 0x0005 - 8 to 0xFFFD in the low
    // word only and borrows, so X, N and C are set.
    const Case cases[] = {
        {"ADDQ.B #8,D0", {0x5000}, {{d0, 0x11223344}}, 0, {}, {{d0, 0x1122334C}}, 0, {}, 2, -1, 2},
        {"SUBQ.W #8,D1", {0x5141}, {{d1, 0x00010005}}, 0, {}, {{d1, 0x0001FFFD}}, X | N | C, {}, 2, -1, 2},
        {"ADDQ.W #1,A0 is 32 bits, flags kept", {0x5248}, {{a0, 0xFFFF}}, X | N | Z | V | C, {},
         {{a0, 0x10000}}, X | N | Z | V | C, {}, 2, -1, 2},
        {"SUBQ.L #1,A1", {0x5389}, {{a1, 0}}, Z | V, {}, {{a1, 0xFFFFFFFF}}, Z | V, {}, 2, -1, 2},
        {"ADDA.W #$8000,A0 sign-extends", {0xD0FC, 0x8000}, {{a0, 0x10000}}, 0, {}, {{a0, 0x8000}}, 0, {}, 4, -1, 4},
        {"ADDA.W A0,A0 adds the low word", {0xD0C8}, {{a0, 0x2FFFF}}, 0, {}, {{a0, 0x2FFFE}}, 0, {}, 2, -1, 2},
        {"ADDA.L (A0)+,A0 adds to the incremented A0", {0xD1D8}, {{a0, 0x2000}}, 0,
         {{0x2000, 0x0000}, {0x2002, 0x0100}}, {{a0, 0x2104}}, 0, {}, 2, -1, 6},
        {"SUBA.W -(A0),A0", {0x90E0}, {{a0, 0x2002}}, 0, {{0x2000, 0xFFFE}}, {{a0, 0x2002}}, 0, {}, 2, -1, 4},
        {"ADD.B carries out of the low byte", {0xD401}, {{d1, 0xFF}, {d2, 0x12345601}}, 0, {},
         {{d2, 0x12345600}}, X | Z | C, {}, 2, -1, 2},
        {"ADD.W overflows into the sign", {0xD441}, {{d1, 1}, {d2, 0x7FFF}}, 0, {}, {{d2, 0x8000}}, N | V, {}, 2, -1, 2},
        {"SUB.L D0,D0", {0x9080}, {{d0, 0x1234}}, X | N | V | C, {}, {{d0, 0}}, Z, {}, 2, -1, 2},
        {"SUB.B borrows", {0x9401}, {{d1, 1}, {d2, 0}}, 0, {}, {{d2, 0xFF}}, X | N | C, {}, 2, -1, 2},
        {"SUB.B overflows", {0x9401}, {{d1, 1}, {d2, 0x80}}, 0, {}, {{d2, 0x7F}}, V, {}, 2, -1, 2},
        {"ADD.B (A7)+ steps 2", {0xD01F}, {{a7, 0x7000}}, 0, {{0x7000, 0x0500}}, {{a7, 0x7002}, {d0, 5}}, 0, {}, 2, -1, 4},
        {"SUB.B -(A7) steps 2", {0x9027}, {{a7, 0x7002}, {d0, 7}}, 0, {{0x7000, 0x0500}},
         {{a7, 0x7000}, {d0, 2}}, 0, {}, 2, -1, 4},
        {"ADD.B (A3)+ steps 1", {0xD01B}, {{a3, 0x7000}}, 0, {{0x7000, 0x0500}}, {{a3, 0x7001}, {d0, 5}}, 0, {}, 2, -1, 4},
        {"ADDI.B reads only the immediate's low byte", {0x0600, 0xFF01}, {{d0, 0x10}}, 0, {}, {{d0, 0x11}}, 0, {}, 4, -1, 4},
        {"ADDI.L #imm,abs.L", {0x06B9, 0x0102, 0x0304, 0x0000, 0x2000}, {}, 0, {{0x2000, 0x0001}, {0x2002, 0x0001}},
         {}, 0, {{0x2000, 0x0103}, {0x2002, 0x0305}}, 10, -1, 18},
        {"SUBI.L #1,8(A0) fetches the displacement after the immediate", {0x04A8, 0x0000, 0x0001, 0x0008},
         {{a0, 0x2000}}, 0, {{0x2008, 0x0000}, {0x200A, 0x0000}}, {}, X | N | C,
         {{0x2008, 0xFFFF}, {0x200A, 0xFFFF}}, 8, -1, 16},
        {"ADD.W d16(PC),D0 is relative to the extension word", {0xD07A, 0x0002, 0x0030}, {{d0, 1}}, 0, {},
         {{d0, 0x31}}, 0, {}, 4, -1, 6},
        {"ADD.W D0,(A1)+", {0xD159}, {{d0, 2}, {a1, 0x2000}}, 0, {{0x2000, 0x0003}}, {{a1, 0x2002}}, 0,
         {{0x2000, 0x0005}}, 2, -1, 6},
    };
    // Each case starts from a fresh reset inside RunCase, so their order does not matter.
    for (const Case& c : cases) RunCase(c);
}

TEST_F(ArithmeticTest, ExtendedArithmeticAndNegation) {
    // ADDX, SUBX and NEGX clear Z on a nonzero result but leave it as found on a zero result; the
    // paired cases cover both starting states. For example, SUBX.B 0 - 0 - X gives 0xFF in the low
    // byte, making D2 0x123456FF with X, N and C set and Z cleared.
    const Case cases[] = {
        {"ADDX.L keeps Z set", {0xD581}, {{d1, 0xFFFFFFFF}, {d2, 0}}, X | Z, {}, {}, X | Z | C, {}, 2, -1, 2},
        {"ADDX.L keeps Z clear", {0xD581}, {{d1, 0xFFFFFFFF}, {d2, 0}}, X, {}, {}, X | C, {}, 2, -1, 2},
        {"SUBX.B borrows X", {0x9501}, {{d1, 0}, {d2, 0x12345600}}, X | Z, {}, {{d2, 0x123456FF}}, X | N | C, {}, 2, -1, 2},
        {"SUBX.W zero keeps Z set", {0x9541}, {{d1, 0x1234}, {d2, 0x1234}}, Z, {}, {{d2, 0}}, Z, {}, 2, -1, 2},
        {"SUBX.W zero keeps Z clear", {0x9541}, {{d1, 0x1234}, {d2, 0x1234}}, 0, {}, {{d2, 0}}, 0, {}, 2, -1, 2},
        {"ADDX.W -(A0),-(A0)", {0xD148}, {{a0, 0x2004}}, 0, {{0x2002, 0x0001}, {0x2000, 0x0002}},
         {{a0, 0x2000}}, 0, {{0x2000, 0x0003}, {0x2002, 0x0001}}, 2, -1, 8},
        {"ADDX.B -(A7),-(A7) steps 2 each", {0xDF0F}, {{a7, 0x7004}}, 0, {{0x7002, 0x0100}, {0x7000, 0x0200}},
         {{a7, 0x7000}}, 0, {{0x7000, 0x0300}}, 2, -1, 8},
        {"ADDX.B -(A3),-(A3) steps 1 each", {0xD70B}, {{a3, 0x7002}}, 0, {{0x7000, 0x0201}},
         {{a3, 0x7000}}, 0, {{0x7000, 0x0301}}, 2, -1, 8},
        {"ADDX.L -(A1),-(A2)", {0xD589}, {{a1, 0x2004}, {a2, 0x3004}}, X,
         {{0x2000, 0x0000}, {0x2002, 0x0001}, {0x3000, 0x0000}, {0x3002, 0x0002}}, {{a1, 0x2000}, {a2, 0x3000}}, 0,
         {{0x3000, 0x0000}, {0x3002, 0x0004}}, 2, -1, 14},
        {"NEG.B of $80", {0x4400}, {{d0, 0x80}}, 0, {}, {}, X | N | V | C, {}, 2, -1, 2},
        {"NEG.L of $80000000", {0x4480}, {{d0, 0x80000000}}, Z, {}, {}, X | N | V | C, {}, 2, -1, 2},
        {"NEG.W of 0", {0x4440}, {{d0, 0xABCD0000}}, X | N | V | C, {}, {}, Z, {}, 2, -1, 2},
        {"NEGX.B of 0 with X", {0x4000}, {{d0, 0}}, X | Z, {}, {{d0, 0xFF}}, X | N | C, {}, 2, -1, 2},
        {"NEGX.B of 0 without X keeps Z", {0x4000}, {{d0, 0}}, Z | V | N, {}, {}, Z, {}, 2, -1, 2},
        {"NEG.B -(A7) steps 2", {0x4427}, {{a7, 0x7002}}, 0, {{0x7000, 0x0100}}, {{a7, 0x7000}}, X | N | C,
         {{0x7000, 0xFF00}}, 2, -1, 6},
        {"NEG.W (A0)+", {0x4458}, {{a0, 0x2000}}, 0, {{0x2000, 0x0002}}, {{a0, 0x2002}}, X | N | C,
         {{0x2000, 0xFFFE}}, 2, -1, 6},
        {"NEG.L abs.L", {0x44B9, 0x0000, 0x2000}, {}, 0, {{0x2000, 0x8000}, {0x2002, 0x0000}}, {}, X | N | V | C,
         {{0x2000, 0x8000}, {0x2002, 0x0000}}, 6, -1, 14},
    };
    for (const Case& c : cases) RunCase(c);
}

TEST_F(ArithmeticTest, CompareAndTest) {
    // CMP.B 0x80 - 0x01 gives 0x7F, a signed overflow, so V is set while X stays as it was. CMPA.W
    // #$FFFF against A0 = 0x0000FFFF sign-extends the source to 0xFFFFFFFF first, so the 32-bit
    // subtraction borrows and sets C.
    const Case cases[] = {
        {"CMP.B keeps X", {0xB001}, {{d0, 0xFFFFFF80}, {d1, 0x01}}, X, {}, {}, X | V, {}, 2, -1, 2},
        {"CMPI.W #1,D0", {0x0C40, 0x0001}, {{d0, 0x12340000}}, 0, {}, {}, N | C, {}, 4, -1, 4},
        {"CMPA.W sign-extends to all ones", {0xB0FC, 0xFFFF}, {{a0, 0xFFFFFFFF}}, 0, {}, {}, Z, {}, 4, -1, 4},
        {"CMPA.W compares 32 bits", {0xB0FC, 0xFFFF}, {{a0, 0x0000FFFF}}, 0, {}, {}, C, {}, 4, -1, 4},
        {"CMP.W A1,D0 compares low words", {0xB049}, {{a1, 0x55551234}, {d0, 0x66661234}}, 0, {}, {}, Z, {}, 2, -1, 2},
        {"CMPM.B (A7)+,(A7)+", {0xBF0F}, {{a7, 0x7000}}, 0, {{0x7000, 0x0500}, {0x7002, 0x0300}},
         {{a7, 0x7004}}, N | C, {}, 2, -1, 6},
        {"CMPM.W (A2)+,(A2)+", {0xB54A}, {{a2, 0x7000}}, 0, {{0x7000, 0x0005}, {0x7002, 0x0005}},
         {{a2, 0x7004}}, Z, {}, 2, -1, 6},
        {"CMPI.B reads only the low byte", {0x0C00, 0xAB05}, {{d0, 5}}, 0, {}, {}, Z, {}, 4, -1, 4},
        {"CMPI.W #imm,d16(PC) takes the displacement after the immediate", {0x0C7A, 0x0007, 0x0002, 0x0007},
         {}, 0, {}, {}, Z, {}, 6, -1, 8},
        {"CMPI.L #imm,d16(PC)", {0x0CBA, 0x0000, 0x0007, 0x0002, 0x0000, 0x0007}, {}, 0, {}, {}, Z, {}, 8, -1, 12},
        {"TST.L A3", {0x4A8B}, {{a3, 0x80000000}}, X | Z | V | C, {}, {}, X | N, {}, 2, -1, 2},
        {"TST.W A3", {0x4A4B}, {{a3, 0x00010000}}, 0, {}, {}, Z, {}, 2, -1, 2},
        {"TST.B -(A7) steps 2", {0x4A27}, {{a7, 0x7002}}, 0, {{0x7000, 0x8000}}, {{a7, 0x7000}}, N, {}, 2, -1, 4},
    };
    for (const Case& c : cases) RunCase(c);
}

TEST_F(ArithmeticTest, MultiplyDivideAndBoundsCheck) {
    // For example, DIVU 100000 by 3 gives quotient 33333 = 0x8235 and remainder 1. They are packed
    // as remainder in the high word and quotient in the low word, 0x00018235; N comes from the
    // quotient's top bit, V, Z and C clear, and X is kept. DIVS -7 by 2 gives quotient -3 and
    // remainder -1, which packs to 0xFFFFFFFD.
    const Case cases[] = {
        {"DIVU #0 traps past the instruction, flags kept", {0x80FC, 0x0000}, {{d0, 1234}}, X | Z | C, {}, {},
         X | Z | C, {}, 4, 5, 72},
        {"DIVU (A0)+ by zero still increments A0", {0x82D8}, {{a0, 0x2000}, {d1, 77}}, N, {{0x2000, 0}},
         {{a0, 0x2002}}, N, {}, 2, 5, 72},
        {"DIVU overflow keeps Z set and Dn", {0x80C1}, {{d0, 65536}, {d1, 1}}, Z, {}, {}, N | Z | V, {}, 2, -1, 70},
        {"DIVU overflow keeps Z clear and X", {0x80C1}, {{d0, 65536}, {d1, 1}}, X | C, {}, {}, X | N | V, {}, 2, -1, 70},
        {"DIVU 100000 by 3", {0x80C1}, {{d0, 100000}, {d1, 3}}, X | Z | V | C, {}, {{d0, 0x00018235}}, X | N, {}, 2, -1, 70},
        {"DIVS -7 by 2", {0x81C1}, {{d0, 0xFFFFFFF9}, {d1, 2}}, 0, {}, {{d0, 0xFFFFFFFD}}, N, {}, 2, -1, 74},
        {"DIVS -65536 by 2", {0x81C1}, {{d0, 0xFFFF0000}, {d1, 2}}, 0, {}, {{d0, 0x00008000}}, N, {}, 2, -1, 74},
        {"DIVS 32768 by 1 overflows", {0x81C1}, {{d0, 32768}, {d1, 1}}, 0, {}, {}, N | V, {}, 2, -1, 74},
        {"DIVS $80000000 by -1 overflows", {0x81C1}, {{d0, 0x80000000}, {d1, 0xFFFF}}, Z | C, {}, {}, N | Z | V, {}, 2, -1, 74},
        {"DIVS #0 traps", {0x81FC, 0x0000}, {{d0, 0x80000000}}, V, {}, {}, V, {}, 4, 5, 76},
        {"MULU $FFFF by $FFFF", {0xC0C1}, {{d0, 0xFFFF}, {d1, 0xFFFF}}, V | C, {}, {{d0, 0xFFFE0001}}, N, {}, 2, -1, 34},
        {"MULS $FFFF by $FFFF", {0xC1C1}, {{d0, 0xFFFF}, {d1, 0xFFFF}}, 0, {}, {{d0, 1}}, 0, {}, 2, -1, 34},
        {"MULU #0 clears D0", {0xC0FC, 0x0000}, {{d0, 0xFFFFFFFF}}, X | N, {}, {{d0, 0}}, X | Z, {}, 4, -1, 36},
        {"CHK.W above the bound traps with N clear", {0x41BC, 0x000A}, {{d0, 11}}, N | Z | V | C, {}, {},
         Z | V | C, {}, 4, 6, 4},
        {"CHK.W negative traps with N set", {0x41BC, 0x000A}, {{d0, 0xFFFF}}, X, {}, {}, X | N, {}, 4, 6, 4},
        {"CHK.W at the bound changes nothing", {0x41BC, 0x000A}, {{d0, 10}}, N | C, {}, {}, N | C, {}, 4, -1, 4},
        {"CHK.W at 0 changes nothing", {0x41BC, 0x000A}, {{d0, 0}}, Z | V, {}, {}, Z | V, {}, 4, -1, 4},
        {"CHK.W ignores the high word", {0x41BC, 0x000A}, {{d0, 0xFFFF000A}}, 0, {}, {}, 0, {}, 4, -1, 4},
        {"CHK.W negative bound, negative value", {0x4181}, {{d0, 0xFFFE}, {d1, 0xFFF0}}, 0, {}, {}, N, {}, 2, 6, 2},
        {"CHK.L compares 32 bits", {0x413C, 0x0000, 0xFFFF}, {{d0, 65536}}, N, {}, {}, 0, {}, 6, 6, 6},
        {"CHK.L in bounds", {0x413C, 0x0001, 0x0000}, {{d0, 65536}}, Z, {}, {}, Z, {}, 6, -1, 6},
    };
    // These run from a fresh reset like the other suites. Vectors 5 and 6 point at the two
    // handlers, which the trap cases check through the PC.
    for (const Case& c : cases) RunCase(c);
}

// A word access at an odd address abandons the instruction at that access: the registers it
// has not updated yet, the condition codes and the PC stay, and the frame points at the opcode.
TEST_F(ArithmeticTest, AddressErrorStopsAtTheFaultingAccess) {
    // Each entry holds one opcode, with no extension words, and the registers that make its first
    // or second memory access odd.
    struct Fault {
        const char* name;
        uint16_t opcode;
        std::vector<Reg> in;
        std::vector<Reg> out;  // registers updated before the fault
    };
    const Fault faults[] = {
        {"ADD.W D0,(A1)+ with an odd A1", 0xD159, {{d0, 1}, {a1, 0x2001}}, {}},
        {"SUBX.W -(A1),-(A2) with an odd A1", 0x9549, {{a1, 0x2003}, {a2, 0x3004}}, {}},
        {"SUBX.W -(A1),-(A2) with an odd A2", 0x9549, {{a1, 0x2004}, {a2, 0x3003}}, {{a1, 0x2002}}},
        {"NEG.W (A0)+ with an odd A0", 0x4458, {{a0, 0x2001}}, {}},
        {"CMPM.W (A1)+,(A2)+ with an odd A2", 0xB549, {{a1, 0x2000}, {a2, 0x3001}}, {{a1, 0x2002}}},
        {"DIVU.W (A0)+,D1 with an odd A0", 0x82D8, {{a0, 0x2001}, {d1, 5}}, {}},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        ResetDevice();
        // The address error vector, number 3, is wired only inside this test, at 3 * 4.
        constexpr uint32_t kAddressErrorHandler = 0x3300;
        FlatGlue::Poke32(3 * 4, kAddressErrorHandler);
        FlatGlue::Poke16(kCode, f.opcode);
        for (const Reg& r : f.in) regs.reg[r.index] = r.value;
        // X and C are set before the step so that the stacked status word can show whether the
        // condition codes were left alone.
        SetCcr(X | C);
        uint32_t expected[16];
        for (int i = 0; i < 16; ++i) expected[i] = regs.reg[i];
        for (const Reg& r : f.out) expected[r.index] = r.value;
        // The address error frame is 14 bytes below the reset stack. The status word sits at
        // offset 8 and the PC at offset 10, as the checks below read them.
        expected[15] = kStack - 14;

        // The returned count is not checked here; only the state left behind by the fault matters.
        FlatGlue::Step();
        ASSERT_EQ(FlatGlue::exceptions, std::vector<int32_t>{3});
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(regs.reg[i], expected[i]) << (i < 8 ? "D" : "A") << (i & 7);
        }
        EXPECT_EQ(regs.pc, kAddressErrorHandler);
        EXPECT_EQ(FlatGlue::Peek16(regs.reg[15] + 8) & 0x1F, X | C) << "stacked condition codes";
        // The stacked PC is kCode itself, the opcode's address, not the address past it.
        EXPECT_EQ(FlatGlue::Peek32(regs.reg[15] + 10), kCode) << "stacked PC";
    }
}

}  // namespace
