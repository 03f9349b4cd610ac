// ASL, ASR, LSL, LSR, ROL, ROR, ROXL and ROXR.
#include <gtest/gtest.h>

#include "InstructionRunner.h"
#include "m68k/M68kHandlers.h"

namespace {

using namespace m68k;

class ShiftTest : public FlatInstructionTest {};

// The enumerator values are the two-bit type field in bits 3-4 of a register shift opcode.
enum Kind : uint16_t { kAs = 0, kLs = 1, kRox = 2, kRo = 3 };
enum Direction : uint16_t { kRight = 0, kLeft = 1 };

// 1110 ccc d ss i tt rrr: the shift of D0, by an immediate count or by D1.
constexpr uint16_t ShiftImmediate(Kind kind, Direction d, Size z, uint16_t count) {
    // Only three bits hold the count, so a count of 8 is passed as 0. Worked example:
    // ShiftImmediate(kAs, kLeft, kWord, 1) = 0xE000 | 0x200 | 0x100 | 0x40 = 0xE340, which is
    // ASL.W #1,D0.
    return static_cast<uint16_t>(0xE000 | (count & 7) << 9 | d << 8 | z << 6 | kind << 3);
}
constexpr uint16_t ShiftByD1(Kind kind, Direction d, Size z) {
    // Bit 5 selects a register count, and the 1 in bits 9-11 names D1. For example, ShiftByD1(kLs,
    // kRight, kLong) gives 0xE2A8, which is LSR.L D1,D0.
    return static_cast<uint16_t>(0xE000 | 1 << 9 | d << 8 | z << 6 | 1 << 5 | kind << 3);
}

//                                  Dn An (An) +  -  d16 d8 absW absL
constexpr ModeCounts kMemoryCounts = {0, 0, 6, 6, 6, 8, 8, 8, 10, 0, 0, 0};

// Walks every form row and keeps only the shift mnemonics. The filter relies on ASR..ROXR and
// ASRW..ROXRW being contiguous in the mnemonic enumeration.
TEST_F(ShiftTest, EveryRowReturnsTheCountOfItsForm) {
    size_t registerRows = 0, memoryRows = 0;
    for (uint16_t opcode : kFormOpcodes) {
        const DecodedOpcode f = DecodeOpcode(opcode);
        if (!((f.mnemonic >= ASR && f.mnemonic <= ROXR) || (f.mnemonic >= ASRW && f.mnemonic <= ROXRW))) continue;
        if (f.dmode == Dreg) {
            ++registerRows;
            // The shift itself costs nothing, whatever the count: try the largest.
            FlatGlue::Reset();
            // Bits 9-11 name the count register in the register-count forms. In the immediate
            // forms the same write only sets an unused register, so one step covers both forms.
            regs.reg[(opcode >> 9) & 7] = 63;
            EXPECT_EQ(RunInstruction({opcode}), 2u) << std::hex << opcode;
            EXPECT_EQ(RunRow(opcode), 2u) << std::hex << opcode;
        } else {
            ++memoryRows;
            ASSERT_EQ(f.size, kWord);
            // Memory forms shift a word by one bit, so their count depends only on the addressing
            // mode, looked up in kMemoryCounts.
            EXPECT_EQ(RunRow(opcode), kMemoryCounts[f.smode]) << std::hex << opcode;
        }
    }
    // 48 register rows is 4 kinds × 2 directions × 3 sizes × immediate or register count. 56
    // memory rows is 8 shifts × 7 addressing modes.
    EXPECT_EQ(registerRows, 48u);
    EXPECT_EQ(memoryRows, 56u);
}

TEST_F(ShiftTest, RegisterShifts) {
    struct Case {
        const char* what;
        uint16_t opcode;
        uint32_t d0, d1, ccr;
        // CCR values use X=0x10, N=8, Z=4, V=2, C=1. For example, ASL.W #2 of $C000 gives 0. The
        // last bit out sets C and X, and the sign changes along the way, which sets V, so the
        // expected CCR is 0x17.
        uint32_t wantD0, wantCcr;
    } cases[] = {
        {"ASL.W #1 of $4000", ShiftImmediate(kAs, kLeft, kWord, 1), 0x4000, 0, 0x11, 0x8000, 0x0A},
        {"ASL.W #2 of $C000", ShiftImmediate(kAs, kLeft, kWord, 2), 0xC000, 0, 0, 0x0000, 0x17},
        {"ASL.W #2 of $E000", ShiftImmediate(kAs, kLeft, kWord, 2), 0xE000, 0, 0, 0x8000, 0x19},
        {"ASL.B by 8 of $01", ShiftByD1(kAs, kLeft, kByte), 0x01, 8, 0, 0x00, 0x17},
        {"ASL.L #8 of $00800000", ShiftImmediate(kAs, kLeft, kLong, 0), 0x00800000, 0, 0, 0x80000000, 0x0A},
        {"ASL.L by 40 of 0", ShiftByD1(kAs, kLeft, kLong), 0, 40, 0x11, 0, 0x04},
        {"ASR.B by 9 of $80", ShiftByD1(kAs, kRight, kByte), 0x80, 9, 0, 0xFF, 0x19},
        {"ASR.B by 9 of $7F", ShiftByD1(kAs, kRight, kByte), 0x7F, 9, 0x11, 0x00, 0x04},
        {"ASR.W #1 of $8001", ShiftImmediate(kAs, kRight, kWord, 1), 0x8001, 0, 0, 0xC000, 0x19},
        {"LSR.L by 32 of $80000000", ShiftByD1(kLs, kRight, kLong), 0x80000000, 32, 0, 0, 0x15},
        {"LSR.L by 33 of $80000000", ShiftByD1(kLs, kRight, kLong), 0x80000000, 33, 0x11, 0, 0x04},
        {"LSL.W by 64 is by 0", ShiftByD1(kLs, kLeft, kWord), 0x8001, 64, 0x13, 0x8001, 0x18},
        {"LSL.W by 65 is by 1", ShiftByD1(kLs, kLeft, kWord), 0x8001, 65, 0, 0x0002, 0x11},
        {"LSL.W by $FFFFFFC3 is by 3", ShiftByD1(kLs, kLeft, kWord), 0x8001, 0xFFFFFFC3, 0x11, 0x0008, 0x00},
        {"LSL.W by 16 of $0001", ShiftByD1(kLs, kLeft, kWord), 0x0001, 16, 0, 0x0000, 0x15},
        {"ROXL.B by 0 with X", ShiftByD1(kRox, kLeft, kByte), 0x42, 0, 0x10, 0x42, 0x11},
        {"ROXL.B by 9 with X", ShiftByD1(kRox, kLeft, kByte), 0x42, 9, 0x10, 0x42, 0x11},
        {"ROXL.W by 17 without X", ShiftByD1(kRox, kLeft, kWord), 0x8000, 17, 0x01, 0x8000, 0x08},
        {"ROXL.L by 33 with X", ShiftByD1(kRox, kLeft, kLong), 0x1, 33, 0x10, 0x1, 0x11},
        {"ROXL.B #1 of $80 with X", ShiftImmediate(kRox, kLeft, kByte, 1), 0x80, 0, 0x10, 0x01, 0x11},
        {"ROXR.B #3 of $81 with X", ShiftImmediate(kRox, kRight, kByte, 3), 0x81, 0, 0x10, 0x70, 0x00},
        {"ROXR.L by 32 of 1", ShiftByD1(kRox, kRight, kLong), 0x1, 32, 0, 0x2, 0x00},
        {"ROL.L by 32 of $80000001", ShiftByD1(kRo, kLeft, kLong), 0x80000001, 32, 0x10, 0x80000001, 0x19},
        {"ROR.B #8 of $81", ShiftImmediate(kRo, kRight, kByte, 0), 0x81, 0, 0, 0x81, 0x09},
        {"ROL.B #1 of $81", ShiftImmediate(kRo, kLeft, kByte, 1), 0x81, 0, 0x10, 0x03, 0x11},
        {"ROR.W by 0 keeps X", ShiftByD1(kRo, kRight, kWord), 0x0001, 0, 0x11, 0x0001, 0x10},
        {"LSL.B #1 keeps bits 8-31", ShiftImmediate(kLs, kLeft, kByte, 1), 0x12345680, 0, 0, 0x12345600, 0x15},
        {"LSR.W #8 keeps bits 16-31", ShiftImmediate(kLs, kRight, kWord, 0), 0xABCD00FF, 0, 0, 0xABCD0000, 0x15},
    };
    // Each case starts from a reset device, sets D0, D1 and the CCR, and expects the PC to step
    // over the single opcode word.
    for (const Case& c : cases) {
        FlatGlue::Reset();
        regs.reg[0] = c.d0;
        regs.reg[1] = c.d1;
        SetCcr(c.ccr);
        EXPECT_EQ(RunInstruction({c.opcode}), 2u) << c.what;
        EXPECT_EQ(regs.reg[0], c.wantD0) << c.what;
        EXPECT_EQ(Ccr(), c.wantCcr) << c.what;
        EXPECT_EQ(regs.pc, kRunAddress + 2) << c.what;
    }
}

// D0 is both the count and the operand. The result 3 << 3 = 24 shows the count was read before D0
// was overwritten.
TEST_F(ShiftTest, CountRegisterIsReadBeforeTheShift) {
    regs.reg[0] = 3;
    RunInstruction({0xE1A8});  // LSL.L D0,D0
    EXPECT_EQ(regs.reg[0], 24u);
}

// The X bit enters bit 15, so 0x0001 becomes 0x8000. The bit shifted out sets C and X, and the new
// sign sets N, giving 0x19.
TEST_F(ShiftTest, MemoryShiftRotatesXIn) {
    A(0) = 0x3000;
    FlatGlue::Poke16(0x3000, 0x0001);
    SetCcr(0x10);
    EXPECT_EQ(RunInstruction({0xE4D0}), 6u);  // ROXR.W (A0)
    EXPECT_EQ(FlatGlue::Peek16(0x3000), 0x8000u);
    EXPECT_EQ(Ccr(), 0x19u);
}

TEST_F(ShiftTest, MemoryShiftStepsItsRegisterBetweenReadAndWrite) {
    A(7) = 0x3002;
    FlatGlue::Poke16(0x3000, 0x8001);
    // -(A7) steps A7 down by 2 before the read, so the operand 0x8001 is read at 0x3000 and
    // becomes 0xC000.
    EXPECT_EQ(RunInstruction({0xE0E7}), 6u);  // ASR.W -(A7)
    EXPECT_EQ(A(7), 0x3000u);
    EXPECT_EQ(FlatGlue::Peek16(0x3000), 0xC000u);
    EXPECT_EQ(Ccr(), 0x19u);

    A(7) = 0x3000;
    FlatGlue::Poke16(0x3000, 0x4000);
    // (A7)+ reads and writes at 0x3000 and leaves A7 at 0x3002. Shifting 0x4000 gives 0x8000,
    // which sets only N.
    EXPECT_EQ(RunInstruction({0xE3DF}), 6u);  // LSL.W (A7)+
    EXPECT_EQ(A(7), 0x3002u);
    EXPECT_EQ(FlatGlue::Peek16(0x3000), 0x8000u);
    EXPECT_EQ(Ccr(), 0x08u);
}

}  // namespace
