// AND, OR, EOR, NOT and their immediate forms.
#include <gtest/gtest.h>

#include "InstructionRunner.h"
#include "m68k/M68kHandlers.h"

namespace {

using namespace m68k;

// The base fixture builds the dispatch once and resets the device before each test.
class LogicalTest : public FlatInstructionTest {};

//                                    Dn An (An) +  -  d16 d8 absW absL PC16 PC8 #
constexpr ModeCounts kImmediateBW = {4, 0, 8, 8, 8, 10, 10, 10, 12, 0, 0, 0};
// Indexed by destination mode. For example, ORI.L #,d16(An) expects 16, and the Dn column gives 6.
constexpr ModeCounts kImmediateL = {6, 0, 14, 14, 14, 16, 16, 16, 18, 0, 0, 0};
// Indexed by source mode. The # column gives 4 for byte and word, or 6 for long.
constexpr ModeCounts kToRegisterBW = {2, 0, 4, 4, 4, 6, 6, 6, 8, 6, 6, 4};
constexpr ModeCounts kToRegisterL = {2, 0, 6, 6, 6, 8, 8, 8, 10, 8, 8, 6};
// Indexed by NOT's single operand or by the memory destination of Dn-to-memory forms. The Dn
// column of 2 serves NOT Dn.
constexpr ModeCounts kToMemoryBW = {2, 0, 6, 6, 6, 8, 8, 8, 10, 0, 0, 0};
constexpr ModeCounts kToMemoryL = {2, 0, 10, 10, 10, 12, 12, 12, 14, 0, 0, 0};

TEST_F(LogicalTest, EveryRowReturnsTheCountOfItsForm) {
    size_t rows = 0;
    for (uint16_t opcode : kFormOpcodes) {
        const DecodedOpcode f = DecodeOpcode(opcode);
        if (f.mnemonic != AND && f.mnemonic != OR && f.mnemonic != EOR && f.mnemonic != NOT) continue;
        ++rows;
        const bool isLong = f.size == kLong;
        uint32_t expected;
        if (f.mnemonic == NOT) expected = (isLong ? kToMemoryL : kToMemoryBW)[f.smode];
        else if (f.dmode == Dreg) expected = (isLong ? kToRegisterL : kToRegisterBW)[f.smode];
        else if (f.smode == Immd) expected = (isLong ? kImmediateL : kImmediateBW)[f.dmode];
        else expected = (isLong ? kToMemoryL : kToMemoryBW)[f.dmode];
        // A zero means the tables have no entry for this combination, so the assertion stops the
        // test rather than comparing against 0.
        ASSERT_NE(expected, 0u) << std::hex << opcode;
        EXPECT_EQ(RunRow(opcode), expected) << std::hex << opcode;
    }
    // This is the number of AND, OR, EOR and NOT rows, and it moves if the decoding gains or loses
    // rows.
    EXPECT_EQ(rows, 228u);
}

// The CCR values use the bits X N Z V C. For example, NOT.W D0 with 0x14 (X and Z) leaves X, sets
// N for 0xFFFF and clears Z, giving 0x18.
TEST_F(LogicalTest, ResultsAndFlags) {
    struct Case {
        const char* what;
        std::initializer_list<uint16_t> words;
        uint32_t d0, d1, ccr;
        uint32_t wantD0, wantCcr;
    } cases[] = {
        // Byte immediates read only the low byte of their word.
        {"ORI.B #$FF01,D0", {0x0000, 0xFF01}, 0x00000010, 0, 0, 0x00000011, 0},
        {"ANDI.B #$FF0F,D0", {0x0200, 0xFF0F}, 0x123456F3, 0, 0, 0x12345603, 0},
        {"EORI.B #$FF80,D0", {0x0A00, 0xFF80}, 0x00000001, 0, 0, 0x00000081, 0x08},
        {"ANDI.B #0,D0", {0x0200, 0x0000}, 0x123456FF, 0, 0x1B, 0x12345600, 0x14},
        {"AND.B #0,D0", {0xC03C, 0x0000}, 0x123456FF, 0, 0x1B, 0x12345600, 0x14},
        {"EOR.L D0,D0", {0xB180}, 0x80000001, 0, 0x0B, 0, 0x04},
        {"NOT.B D0", {0x4600}, 0x000000FF, 0, 0x03, 0, 0x04},
        {"NOT.W D0", {0x4640}, 0xABCD0000, 0, 0x14, 0xABCDFFFF, 0x18},
        {"OR.L D1,D0", {0x8081}, 0x00000000, 0x80000000, 0, 0x80000000, 0x08},
        {"ORI.L #$12345678,D0", {0x0080, 0x1234, 0x5678}, 0, 0, 0x10, 0x12345678, 0x10},
    };
    // The PC check proves every extension word was consumed: the PC advances by 2 for each word.
    for (const Case& c : cases) {
        FlatGlue::Reset();
        regs.reg[0] = c.d0;
        regs.reg[1] = c.d1;
        SetCcr(c.ccr);
        RunInstruction(c.words);
        EXPECT_EQ(regs.reg[0], c.wantD0) << c.what;
        EXPECT_EQ(Ccr(), c.wantCcr) << c.what;
        EXPECT_EQ(regs.pc, kRunAddress + 2 * c.words.size()) << c.what;
    }
}

// A byte step on A7 is 2 so that the stack stays even, while A3 steps by 1.
TEST_F(LogicalTest, PostincrementAndPredecrementSteps) {
    struct Case { const char* what; uint16_t opcode; uint32_t reg; int32_t step; } cases[] = {
        {"OR.W (A7)+,D0", 0x805F, 7, 2},
        {"OR.B (A7)+,D0", 0x801F, 7, 2},
        {"OR.B -(A7),D0", 0x8027, 7, -2},
        {"OR.B (A3)+,D0", 0x801B, 3, 1},
        {"OR.L -(A3),D0", 0x80A3, 3, -4},
    };
    for (const Case& c : cases) {
        FlatGlue::Reset();
        A(c.reg) = 0x3000;
        RunInstruction({c.opcode});
        EXPECT_EQ(A(c.reg), 0x3000u + c.step) << c.what;
    }
}

// The (An)+ column of kImmediateBW gives 8. A2 advances only after a single read and write at
// 0x3000.
TEST_F(LogicalTest, ImmediateToPostincrementReadsAndWritesOneAddress) {
    A(2) = 0x3000;
    FlatGlue::Poke16(0x3000, 0x1200);
    FlatGlue::recordAccesses = true;
    EXPECT_EQ(RunInstruction({0x005A, 0x0034}), 8u);  // ORI.W #$34,(A2)+
    EXPECT_EQ(FlatGlue::Peek16(0x3000), 0x1234u);
    EXPECT_EQ(A(2), 0x3002u);
    EXPECT_EQ(regs.pc, kRunAddress + 4);
    ASSERT_EQ(FlatGlue::accesses.size(), 4u);  // opcode, immediate, operand read, write
    EXPECT_EQ(FlatGlue::accesses[2].kind, FlatAccess::kRead);
    EXPECT_EQ(FlatGlue::accesses[2].address, 0x3000u);
    EXPECT_EQ(FlatGlue::accesses[3].kind, FlatAccess::kWrite);
    EXPECT_EQ(FlatGlue::accesses[3].address, 0x3000u);
}

// The immediate is read as one byte at the odd address 0x1003, the low half of the extension word.
TEST_F(LogicalTest, ByteImmediateIsReadAsTheLowByteOfItsWord) {
    FlatGlue::recordAccesses = true;
    RunInstruction({0x0000, 0xFF01});  // ORI.B #1,D0
    ASSERT_EQ(FlatGlue::accesses.size(), 2u);
    EXPECT_EQ(FlatGlue::accesses[1].size, 1);
    EXPECT_EQ(FlatGlue::accesses[1].address, kRunAddress + 3);
}

// The displacement is added to 0x1002, the address of the extension word, so the byte is read from
// 0x1012.
TEST_F(LogicalTest, PcRelativeSourceIsRelativeToItsExtensionWord) {
    FlatGlue::Poke8(kRunAddress + 2 + 0x10, 0x5A);
    RunInstruction({0x803A, 0x0010});  // OR.B $10(PC),D0
    EXPECT_EQ(regs.reg[0], 0x5Au);
}

// The long immediate fills words 1 and 2 and the displacement sits in word 3. The target is
// therefore 0x3010, and the PC ends at 0x1008.
TEST_F(LogicalTest, LongImmediateComesBeforeTheDisplacement) {
    A(1) = 0x3000;
    RunInstruction({0x00A9, 0x0001, 0x0002, 0x0010});  // ORI.L #$10002,$10(A1)
    EXPECT_EQ(FlatGlue::Peek32(0x3010), 0x00010002u);
    EXPECT_EQ(regs.pc, kRunAddress + 8);
}

}  // namespace
