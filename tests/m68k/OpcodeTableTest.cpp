/*
 * Checks the flat dispatch table that BuildFlatDispatch fills for all 65536 opcodes. The table is
 * built once for the suite, then checked five ways: its statistics, that its representative rows
 * match the generated form list, that opcodes share their representative's handler, that illegal
 * opcodes raise their vector at the opcode, and that a rebuild gives an identical table.
 */
#include <gtest/gtest.h>

#include "FlatDevice.h"
#include "m68k/InstructionDefinitions.h"
#include "m68k/M68kHandlers.h"

namespace {

class OpcodeTableTest : public ::testing::Test {
protected:
    // The table is built once for the whole suite, and every test reads the same global table;
    // `stats` keeps the counts returned by that single build.
    static void SetUpTestSuite() { stats = BuildFlatDispatch(); }
    static inline DispatchTableStats stats;
};

TEST_F(OpcodeTableTest, StatisticsOfTheDefinitions) {
    EXPECT_EQ(m68k::kInstructionSources.size(), 166u);
    EXPECT_EQ(stats.decoded, 47856u);
    EXPECT_EQ(stats.doubleMatches, 0u);
    EXPECT_EQ(stats.level0, 46335u);
    EXPECT_EQ(stats.representatives, 1584u);
    EXPECT_EQ(stats.withHandler, 46334u);
    EXPECT_EQ(stats.illegal, 19202u);
}

TEST_F(OpcodeTableTest, RowsAreExactlyTheRepresentatives) {
    const std::vector<uint16_t> reps = Level0Representatives();
    // A size mismatch means the generated form list is out of date, so the message names the file
    // to regenerate.
    ASSERT_EQ(reps.size(), m68k::kFormCount)
        << "regenerate m68k/FormOpcodes.inc from Level0Representatives()";
    // The index is printed so a mismatch points to the exact form entry.
    for (size_t i = 0; i < reps.size(); ++i) EXPECT_EQ(reps[i], m68k::kFormOpcodes[i]) << i;
}

TEST_F(OpcodeTableTest, OpcodesRunTheirRepresentativesHandler) {
    // Each opcode must share the handler of its row, whatever its register or immediate fields.
    // For example, 0x7E05 (MOVEQ #5,D7) runs the row of 0x7000.
    struct Case { uint16_t opcode; uint16_t row; } cases[] = {
        {0x7E05, 0x7000},  // MOVEQ #5,D7
        {0x6002, 0x6001},  // BRA.B
        {0x4E4F, 0x4E40},  // TRAP #15
        {0x5048, 0x5048},  // ADDQ.W #8,A0
        {0x4300, 0x4100},  // CHK.L D0,D1
        {0x2E3C, 0x203C},  // MOVE.L #imm,D7
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gFlatDispatch[c.opcode], gFlatDispatch[c.row]) << std::hex << c.opcode;
    }
    // A BRA displacement byte of 0x00 selects a word displacement and 0xFF a long one, so each
    // gets a row apart from the byte-displacement row 0x6001.
    EXPECT_NE(gFlatDispatch[0x6000], gFlatDispatch[0x6001]);  // BRA.W
    EXPECT_NE(gFlatDispatch[0x60FF], gFlatDispatch[0x6001]);  // BRA.L
    EXPECT_NE(gFlatDispatch[0x60FF], gFlatDispatch[0x6000]);
    EXPECT_NE(gFlatDispatch[0x48C0], gFlatDispatch[0x49C0]);  // EXT.L, EXTB.L
    // 0x4300 decodes as CHK with a long size, which is why it cannot share the word-CHK row.
    EXPECT_EQ(m68k::DecodeOpcode(0x4300).mnemonic, m68k::CHK);
    EXPECT_EQ(m68k::DecodeOpcode(0x4300).size, m68k::kLong);
}

TEST_F(OpcodeTableTest, IllegalOpcodesRaiseTheirVectorAtTheOpcode) {
    const OpcodeHandler illegal = &m68k::IllegalOpcode<FlatGlue>;
    struct Case { uint16_t opcode; int32_t vector; } cases[] = {
        {0x4AFC, 4},  // ILLEGAL
        {0x4E7A, 4},  // MOVEC: a 68010 form
        {0x42C0, 4},  // MOVE from CCR: a 68010 form
        {0x5008, 4},  // ADDQ.B to an address register
        {0xA123, 10},
        {0xF200, 11},
    };
    // In each case the exception frame goes to a supervisor stack at 0x1000, and the vector's
    // table entry at 4 × vector points to 0x2000. For example, vector 10 is read from 0x28.
    for (const auto& c : cases) {
        EXPECT_EQ(gFlatDispatch[c.opcode], illegal) << std::hex << c.opcode;
        FlatGlue::Reset();
        regs.s = 1;
        regs.reg[15] = 0x1000;
        regs.pc = 0x400;
        FlatGlue::Poke16(0x400, c.opcode);
        FlatGlue::Poke32(4 * c.vector, 0x2000);
        EXPECT_EQ(FlatGlue::Step(), 2u);
        ASSERT_EQ(FlatGlue::exceptions.size(), 1u);
        EXPECT_EQ(FlatGlue::exceptions[0], c.vector);
        // The stacked PC is 0x400, the address of the opcode itself, not the address after it.
        EXPECT_EQ(FlatGlue::Peek32(0x1000 - 4), 0x400u) << "stacked PC";
        EXPECT_EQ(regs.pc, 0x2000u);
    }
    // NOP is the contrast case: it decodes and gets a real handler, not the illegal one.
    EXPECT_EQ(m68k::DecodeOpcode(0x4E71).mnemonic, m68k::NOP);
    EXPECT_NE(gFlatDispatch[0x4E71], illegal);
}

TEST_F(OpcodeTableTest, SecondBuildGivesTheSameTable) {
    // Copies all 65536 entries before rebuilding, so the comparison is against the first build.
    std::vector<OpcodeHandler> first(gFlatDispatch, gFlatDispatch + 65536);
    BuildFlatDispatch();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), gFlatDispatch));
}

}  // namespace
