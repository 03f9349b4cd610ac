// BTST, BCHG, BCLR, BSET and TAS.
#include <gtest/gtest.h>

#include "InstructionRunner.h"
#include "m68k/M68kHandlers.h"

namespace {

using namespace m68k;

class BitTest : public FlatInstructionTest {};

//                                  Dn An (An) +  -  d16 d8 absW absL PC16 PC8 #
constexpr ModeCounts kBtstDynamic = {2, 0, 4, 4, 4, 6, 6, 6, 8, 6, 6, 4};
// The static forms read an extra extension word for the bit number. They cost 2 more than the
// dynamic forms in every mode.
constexpr ModeCounts kBtstStatic = {4, 0, 6, 6, 6, 8, 8, 8, 10, 8, 8, 6};
constexpr ModeCounts kChangeDynamic = {2, 0, 6, 6, 6, 8, 8, 8, 10, 8, 8, 0};
constexpr ModeCounts kChangeStatic = {4, 0, 8, 8, 8, 10, 10, 10, 12, 10, 10, 0};
constexpr ModeCounts kTas = {2, 0, 6, 6, 6, 8, 8, 8, 10, 0, 0, 0};

// A form is static when its source decodes as imm1. BCHG, BCLR and BSET share one pair of tables,
// and all four tables are indexed by destination mode.
TEST_F(BitTest, EveryRowReturnsTheCountOfItsForm) {
    size_t rows = 0;
    for (uint16_t opcode : kFormOpcodes) {
        const DecodedOpcode f = DecodeOpcode(opcode);
        uint32_t expected;
        if (f.mnemonic == TAS) {
            expected = kTas[f.smode];
        } else if (f.mnemonic == BTST || f.mnemonic == BCHG || f.mnemonic == BCLR || f.mnemonic == BSET) {
            const bool isStatic = f.smode == imm1;
            expected = (f.mnemonic == BTST ? (isStatic ? kBtstStatic : kBtstDynamic)
                                           : (isStatic ? kChangeStatic : kChangeDynamic))[f.dmode];
        } else {
            continue;
        }
        ++rows;
        ASSERT_NE(expected, 0u) << std::hex << opcode;
        EXPECT_EQ(RunRow(opcode), expected) << std::hex << opcode;
    }
    // This checks the total of bit and TAS forms in kFormOpcodes.
    EXPECT_EQ(rows, 90u);
}

// With a register destination the bit number is taken modulo 32. For example, 33 selects bit 1;
// #$FF29 is 41 and selects bit 9; #39 selects bit 7, so BCLR turns 0xFF into 0x7F. wantZ is 1 when
// the selected bit was clear before any change.
TEST_F(BitTest, RegisterBitNumbersAreModulo32) {
    struct Case {
        const char* what;
        std::initializer_list<uint16_t> words;
        uint32_t d0, d1;
        uint32_t wantD0, wantZ;
    } cases[] = {
        {"BTST D1,D0 with 33", {0x0300}, 0x00000002, 33, 0x00000002, 0},
        {"BTST D1,D0 with 33, bit clear", {0x0300}, 0xFFFFFFFD, 33, 0xFFFFFFFD, 1},
        {"BTST #$FF29,D0 tests bit 9", {0x0800, 0xFF29}, 0x00000200, 0, 0x00000200, 0},
        {"BSET #31,D0", {0x08C0, 0x001F}, 0x00000000, 0, 0x80000000, 1},
        {"BCLR #39,D0", {0x0880, 0x0027}, 0x000000FF, 0, 0x0000007F, 0},
        {"BCHG D1,D0", {0x0340}, 0x00010000, 16, 0x00000000, 0},
    };
    for (const Case& c : cases) {
        FlatGlue::Reset();
        regs.reg[0] = c.d0;
        regs.reg[1] = c.d1;
        SetCcr(0x1B);  // X, N, V and C survive every bit instruction
        RunInstruction(c.words);
        EXPECT_EQ(regs.reg[0], c.wantD0) << c.what;
        // Z is bit 2 of the CCR. Every other flag must come back as 0x1B left it.
        EXPECT_EQ(Ccr(), 0x1B | c.wantZ << 2) << c.what;
        EXPECT_EQ(regs.pc, kRunAddress + 2 * c.words.size()) << c.what;
    }
}

// With a memory destination the bit number is taken modulo 8. So 9 and #$FF29 both select bit 1,
// 15 selects bit 7, and 8 selects bit 0.
TEST_F(BitTest, MemoryBitNumbersAreModulo8) {
    struct Case {
        const char* what;
        std::initializer_list<uint16_t> words;
        uint32_t d1;
        uint8_t byte;
        uint8_t wantByte;
        uint32_t wantZ;
    } cases[] = {
        {"BTST D1,(A0) with 9", {0x0310}, 9, 0x02, 0x02, 0},
        {"BTST #$FF29,(A0) tests bit 1", {0x0810, 0xFF29}, 0, 0x02, 0x02, 0},
        {"BCHG #0,(A0) of $01", {0x0850, 0x0000}, 0, 0x01, 0x00, 0},
        {"BCHG #0,(A0) of $00", {0x0850, 0x0000}, 0, 0x00, 0x01, 1},
        {"BSET D1,(A0) with 15", {0x03D0}, 15, 0x00, 0x80, 1},
        {"BCLR D1,(A0) with 8", {0x0390}, 8, 0xFF, 0xFE, 0},
    };
    for (const Case& c : cases) {
        FlatGlue::Reset();
        // The byte sits at an odd address, which these byte-sized accesses may use.
        A(0) = 0x3001;
        regs.reg[1] = c.d1;
        FlatGlue::Poke8(0x3001, c.byte);
        SetCcr(0x1B);
        RunInstruction(c.words);
        EXPECT_EQ(FlatGlue::Peek8(0x3001), c.wantByte) << c.what;
        EXPECT_EQ(Ccr(), 0x1B | c.wantZ << 2) << c.what;
    }
}

TEST_F(BitTest, PostincrementAndPredecrementWorkOnOneByte) {
    // D1 is 0, so both instructions act on bit 0. A7 steps by 2 for a byte, while A3 steps by 1.
    A(7) = 0x3000;
    regs.reg[1] = 0;
    FlatGlue::Poke8(0x3000, 0x01);
    RunInstruction({0x039F});  // BCLR D1,(A7)+
    EXPECT_EQ(FlatGlue::Peek8(0x3000), 0x00u);
    EXPECT_EQ(A(7), 0x3002u);

    A(3) = 0x3011;
    RunInstruction({0x03E3});  // BSET D1,-(A3)
    EXPECT_EQ(FlatGlue::Peek8(0x3010), 0x01u);
    EXPECT_EQ(A(3), 0x3010u);
}

// Beyond the 68000: these forms run on this core, so their behaviour is pinned here rather
// than against a recording.
TEST_F(BitTest, PcRelativeDestinationIsWritten) {
    struct Case {
        const char* what;
        std::initializer_list<uint16_t> words;
        uint32_t target;  // the byte the instruction changes
        uint8_t byte, wantByte;
        uint32_t wantLength, wantCount;
    } cases[] = {
        {"BSET D1,$20(PC)", {0x03FA, 0x0020}, kRunAddress + 2 + 0x20, 0x00, 0x08, 4, 8},
        {"BCHG #3,$20(PC)", {0x087A, 0x0003, 0x0020}, kRunAddress + 4 + 0x20, 0x08, 0x00, 6, 10},
        {"BCLR D1,$10(PC,D0.W)", {0x03BB, 0x0010}, kRunAddress + 2 + 0x10 + 4, 0xFF, 0xF7, 4, 8},
        {"BSET #3,$10(PC,D0.W)", {0x08FB, 0x0003, 0x0010}, kRunAddress + 4 + 0x10 + 4, 0x00, 0x08, 6, 10},
    };
    for (const Case& c : cases) {
        FlatGlue::Reset();
        regs.reg[0] = 4;
        regs.reg[1] = 3;
        FlatGlue::Poke8(c.target, c.byte);
        EXPECT_EQ(RunInstruction(c.words), c.wantCount) << c.what;
        EXPECT_EQ(FlatGlue::Peek8(c.target), c.wantByte) << c.what;
        EXPECT_EQ(regs.pc, kRunAddress + c.wantLength) << c.what;
    }
}

// The immediate operand is a whole word, but only its low byte is tested, with the bit number
// taken modulo 8. For example, bit 1 of 0xFD02 tests 0x02 and finds it set, so Z is 0. Bit 1 of
// 0x02FD tests 0xFD and finds it clear, so Z is 1.
TEST_F(BitTest, BtstOfAnImmediateTestsTheLowByteOfItsWord) {
    struct Case {
        const char* what;
        std::initializer_list<uint16_t> words;
        uint32_t d1;
        uint32_t wantZ, wantLength, wantCount;
    } cases[] = {
        {"BTST #1,#$FD02", {0x083C, 0x0001, 0xFD02}, 0, 0, 6, 6},
        {"BTST #0,#$FF02", {0x083C, 0x0000, 0xFF02}, 0, 1, 6, 6},
        {"BTST #9,#$FD02 (modulo 8)", {0x083C, 0x0009, 0xFD02}, 0, 0, 6, 6},
        {"BTST D1,#$FD02", {0x033C, 0xFD02}, 1, 0, 4, 4},
        {"BTST D1,#$02FD", {0x033C, 0x02FD}, 1, 1, 4, 4},
    };
    for (const Case& c : cases) {
        FlatGlue::Reset();
        regs.reg[1] = c.d1;
        FlatGlue::recordAccesses = true;
        EXPECT_EQ(RunInstruction(c.words), c.wantCount) << c.what;
        EXPECT_EQ(flagZ, c.wantZ) << c.what;
        EXPECT_EQ(regs.pc, kRunAddress + c.wantLength) << c.what;
        // The last recorded access must be a 1-byte read of the immediate's low byte, the byte
        // just before the new PC.
        const FlatAccess& last = FlatGlue::accesses.back();
        EXPECT_EQ(last.size, 1) << c.what;
        EXPECT_EQ(last.address, kRunAddress + c.wantLength - 1) << c.what;
    }
}

// Z and N come from the byte before bit 7 is set. For example, 0x00 becomes 0x80 with CCR 0x14,
// meaning X kept and Z set. 0x7F becomes 0xFF with only X left.
TEST_F(BitTest, TasSetsBit7AfterTesting) {
    struct Case { uint8_t byte, wantByte; uint32_t wantCcr; } cases[] = {
        {0x00, 0x80, 0x14},
        {0x80, 0x80, 0x18},
        {0x7F, 0xFF, 0x10},
    };
    for (const Case& c : cases) {
        FlatGlue::Reset();
        A(0) = 0x3000;
        FlatGlue::Poke8(0x3000, c.byte);
        SetCcr(0x13);  // X survives, C and V are cleared
        EXPECT_EQ(RunInstruction({0x4AD0}), 6u);  // TAS (A0)
        EXPECT_EQ(FlatGlue::Peek8(0x3000), c.wantByte);
        EXPECT_EQ(Ccr(), c.wantCcr);
    }
    FlatGlue::Reset();
    regs.reg[0] = 0x12345601;
    // The register form costs 2 and changes only bit 7 of the low byte, so 0x01 becomes 0x81.
    EXPECT_EQ(RunInstruction({0x4AC0}), 2u);  // TAS D0
    EXPECT_EQ(regs.reg[0], 0x12345681u);
}

}  // namespace
