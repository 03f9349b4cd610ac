// ABCD, SBCD and NBCD, including the undefined N and V and operands with invalid digits,
// which this core defines.
#include <gtest/gtest.h>

#include "InstructionRunner.h"
#include "m68k/M68kHandlers.h"

namespace {

using namespace m68k;

class BcdTest : public FlatInstructionTest {};

//                                Dn An (An) +  -  d16 d8 absW absL
constexpr ModeCounts kNbcdCounts = {2, 0, 6, 6, 6, 8, 8, 8, 10, 0, 0, 0};

// ABCD and SBCD cost 2 in the register form and 8 in the -(Ay),-(Ax) form. NBCD is priced by mode
// from kNbcdCounts, where a zero entry marks a form with no count and fails the assert.
TEST_F(BcdTest, EveryRowReturnsTheCountOfItsForm) {
    size_t rows = 0;
    for (uint16_t opcode : kFormOpcodes) {
        const DecodedOpcode f = DecodeOpcode(opcode);
        uint32_t expected;
        if (f.mnemonic == ABCD || f.mnemonic == SBCD) expected = f.smode == Dreg ? 2 : 8;
        else if (f.mnemonic == NBCD) expected = kNbcdCounts[f.smode];
        else continue;
        ++rows;
        ASSERT_NE(expected, 0u) << std::hex << opcode;
        EXPECT_EQ(RunRow(opcode), expected) << std::hex << opcode;
    }
    // This checks the total of ABCD, SBCD and NBCD forms found in kFormOpcodes.
    EXPECT_EQ(rows, 12u);
}

// In all three opcodes D0 is the destination, and D1 is the source for ABCD and SBCD.
constexpr uint16_t kAbcdD1D0 = 0xC101;
constexpr uint16_t kSbcdD1D0 = 0x8101;
constexpr uint16_t kNbcdD0 = 0x4800;

TEST_F(BcdTest, Arithmetic) {
    struct Case {
        const char* what;
        uint16_t opcode;
        uint32_t d0, d1, ccr;  // D0 is the destination (NBCD's operand), D1 the source
        uint32_t wantD0, wantCcr;
    } cases[] = {
        {"ABCD $45+$38", kAbcdD1D0, 0x38, 0x45, 0x04, 0x83, 0x08},
        {"ABCD $01+$99 keeps Z", kAbcdD1D0, 0x99, 0x01, 0x04, 0x00, 0x17},
        {"ABCD $00+$00+X", kAbcdD1D0, 0x00, 0x00, 0x10, 0x01, 0x00},
        {"ABCD $FF+$FF+X", kAbcdD1D0, 0xFF, 0xFF, 0x10, 0x05, 0x00},
        {"ABCD $0A+$00", kAbcdD1D0, 0x0A, 0x00, 0x00, 0x10, 0x00},
        {"ABCD $09+$01", kAbcdD1D0, 0x09, 0x01, 0x00, 0x10, 0x00},
        {"ABCD $50+$50", kAbcdD1D0, 0x50, 0x50, 0x00, 0x00, 0x11},
        {"SBCD $00-$01", kSbcdD1D0, 0x00, 0x01, 0x00, 0x99, 0x19},
        {"SBCD $83-$38", kSbcdD1D0, 0x83, 0x38, 0x00, 0x45, 0x02},
        {"SBCD $00-$00-X", kSbcdD1D0, 0x00, 0x00, 0x10, 0x99, 0x19},
        {"SBCD $10-$01", kSbcdD1D0, 0x10, 0x01, 0x04, 0x09, 0x00},
        {"SBCD $0F-$00", kSbcdD1D0, 0x0F, 0x00, 0x00, 0x99, 0x19},
        {"NBCD $25", kNbcdD0, 0x25, 0, 0x00, 0x75, 0x11},
        {"NBCD $99 keeps V", kNbcdD0, 0x99, 0, 0x02, 0x01, 0x13},
        {"NBCD $00 keeps Z", kNbcdD0, 0x00, 0, 0x04, 0x00, 0x04},
        {"NBCD $00-X", kNbcdD0, 0x00, 0, 0x10, 0x99, 0x19},
        {"NBCD $0A", kNbcdD0, 0x0A, 0, 0x00, 0x90, 0x19},
    };
    for (const Case& c : cases) {
        FlatGlue::Reset();
        // The fixed upper bytes 0xABCD12 show that only the low byte of D0 is written.
        regs.reg[0] = 0xABCD1200 | c.d0;
        regs.reg[1] = c.d1;
        SetCcr(c.ccr);
        EXPECT_EQ(RunInstruction({c.opcode}), 2u) << c.what;
        EXPECT_EQ(regs.reg[0], 0xABCD1200 | c.wantD0) << c.what;
        EXPECT_EQ(Ccr(), c.wantCcr) << c.what;
        EXPECT_EQ(regs.pc, kRunAddress + 2) << c.what;
    }
}

TEST_F(BcdTest, MemoryFormStepsBothRegisters) {
    // A7 steps by 2 even for a byte, so two predecrements from 0x3004 reach the source at 0x3002
    // and the destination at 0x3000.
    A(7) = 0x3004;
    FlatGlue::Poke8(0x3002, 0x45);  // source, at A7 - 2
    FlatGlue::Poke8(0x3000, 0x38);  // destination, at A7 - 4
    EXPECT_EQ(RunInstruction({0xCF0F}), 8u);  // ABCD -(A7),-(A7)
    EXPECT_EQ(FlatGlue::Peek8(0x3000), 0x83u);
    EXPECT_EQ(A(7), 0x3000u);

    FlatGlue::Reset();
    // Other address registers step by 1, so the odd starting values land on 0x3010 and 0x3020.
    A(2) = 0x3011;
    A(3) = 0x3021;
    FlatGlue::Poke8(0x3010, 0x01);
    FlatGlue::Poke8(0x3020, 0x10);
    FlatGlue::recordAccesses = true;
    EXPECT_EQ(RunInstruction({0x870A}), 8u);  // SBCD -(A2),-(A3)
    EXPECT_EQ(FlatGlue::Peek8(0x3020), 0x09u);
    EXPECT_EQ(A(2), 0x3010u);
    EXPECT_EQ(A(3), 0x3020u);
    ASSERT_EQ(FlatGlue::accesses.size(), 4u);
    // Entries 1 and 2 are the source and destination reads in that order, and the last entry is
    // the write; entry 0 is not checked.
    EXPECT_EQ(FlatGlue::accesses[1].address, 0x3010u);
    EXPECT_EQ(FlatGlue::accesses[2].address, 0x3020u);
    EXPECT_EQ(FlatGlue::accesses[3].kind, FlatAccess::kWrite);
}

// NBCD of 0 with X clear gives 0, and the byte is still written back. Z stays set because it was
// set on entry.
TEST_F(BcdTest, NbcdInMemoryWritesEvenAnUnchangedByte) {
    A(0) = 0x3000;
    FlatGlue::recordAccesses = true;
    SetCcr(0x04);
    EXPECT_EQ(RunInstruction({0x4818}), 6u);  // NBCD (A0)+
    EXPECT_EQ(A(0), 0x3001u);
    ASSERT_EQ(FlatGlue::accesses.size(), 3u);
    EXPECT_EQ(FlatGlue::accesses[2].kind, FlatAccess::kWrite);
    EXPECT_EQ(FlatGlue::accesses[2].value, 0u);
    EXPECT_EQ(Ccr(), 0x04u);
}

}  // namespace
