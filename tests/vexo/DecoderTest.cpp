/*
 * Checks the ARM classifier and the per-model decoders on single words, with no CPU behind them.
 * Chosen edge words must land in their expected family, and exactly eight words of the 0xFFF9
 * block must be hypercalls. The form key must carry the PC and LDR pattern bits, and the condition
 * field must never change a word's form or handler. Each call takes only a word, so its result
 * depends on nothing else.
 */
#include <gtest/gtest.h>

#include <random>

#include "vexo/Decoder.h"

namespace {

using F = ArmFamily;

// One row: the word, the family it must get, and a label printed with the word in hex when the
// check fails.
struct Case {
    uint32_t word;
    ArmFamily family;
    const char* what;
};

// Many rows pair a valid word with a neighbour that differs in one field, such as bits 11-8, bits
// 15-12, W or Rd, so a classifier that ignores that field fails one of the two.
TEST(DecoderTest, EdgeWordsClassify) {
    const Case cases[] = {
        {0xE7F000F0, F::kUndefined, "permanently undefined"},
        {0xE7FABCFD, F::kUndefined, "register offset with bit 4 set"},
        {0xF5D0F000, F::kPld, "PLD [R0]"},
        {0xF7D0F000, F::kPld, "PLD register offset"},
        {0xF5D00000, F::kUndefined, "PLD without 1111 in bits 15-12"},
        {0xF5F0F000, F::kUndefined, "PLD with W"},
        {0xFFF9ACE3, F::kUndefined, "next to a PACE word"},
        {0xFFF9EE8F, F::kUndefined, "below the division words"},
        {0xFFF9EE95, F::kUndefined, "above the division words"},
        {0xE1000150, F::kUndefined, "QADD with bits 11-8 set"},
        {0xE1601080, F::kUndefined, "SMULBB with bits 15-12 set"},
        {0xE12FFE10, F::kUndefined, "BX with a wrong should-be-one field"},
        {0xE16F0F30, F::kClz, "CLZ"},
        {0xE1000070, F::kBkpt, "BKPT"},
        {0xE1C010D0, F::kExtraTransfer, "LDRD with an odd Rd"},
        {0xE1C0F0D0, F::kUndefined, "LDRD into R15 and beyond"},
        {0xE1C0F0F0, F::kUndefined, "STRD from R15 and beyond"},
        {0xE3000000, F::kUndefined, "TST immediate without S"},
        {0xE3400000, F::kUndefined, "CMP immediate without S"},
        {0xE329F001, F::kMsrImm, "MSR CPSR_fc, #1"},
        {0xE369F001, F::kMsrImm, "MSR SPSR_fc, #1"},
        {0xE10F0000, F::kMrs, "MRS R0, CPSR"},
        {0xE14F0000, F::kMrs, "MRS R0, SPSR"},
        {0xE129F000, F::kMsrReg, "MSR CPSR_fc, R0"},
        {0xE12FFF11, F::kBx, "BX R1"},
        {0xE12FFF31, F::kBlxReg, "BLX R1"},
        {0xE12FFF21, F::kUndefined, "BXJ"},
        {0xE0000291, F::kMul, "MUL"},
        {0xE0200291, F::kMla, "MLA"},
        {0xE0400291, F::kUndefined, "UMAAL space 010"},
        {0xE0600291, F::kUndefined, "multiply space 011"},
        {0xE0810392, F::kMull, "UMULL"},
        {0xE0C10392, F::kMull, "SMULL"},
        {0xE0A10392, F::kMlal, "UMLAL"},
        {0xE0E10392, F::kMlal, "SMLAL"},
        {0xE1010092, F::kSwap, "SWP"},
        {0xE1410092, F::kSwap, "SWPB"},
        {0xE1210092, F::kUndefined, "swap space with other bits"},
        {0xE1020051, F::kQadd, "QADD"},
        {0xE1620051, F::kQadd, "QDSUB"},
        {0xE1000281, F::kSmlaxy, "SMLABB"},
        {0xE1200281, F::kSmlawy, "SMLAWB"},
        {0xE12002A1, F::kSmlawy, "SMULWB with bits 15-12 = 0"},
        {0xE12012A1, F::kUndefined, "SMULWB with bits 15-12 set"},
        {0xE1410281, F::kSmlalxy, "SMLALBB"},
        {0xE1600281, F::kSmulxy, "SMULBB"},
        {0xE0810002, F::kDataProc, "ADD register"},
        {0xE2810001, F::kDataProc, "ADD immediate"},
        {0xE1100002, F::kDataProc, "TST register with S"},
        {0xE1A0F00E, F::kDataProc, "MOV PC, LR"},
        {0xE1D000B0, F::kExtraTransfer, "LDRH"},
        {0xE1000FB1, F::kUndefined, "STRH register offset with bits 11-8 set"},
        {0xE5901000, F::kLoadStore, "LDR"},
        {0xE8BD8000, F::kBlockTransfer, "LDMIA SP!"},
        {0xEA000000, F::kBranch, "B"},
        {0xEB000000, F::kBranch, "BL"},
        {0xFA000000, F::kBlxImm, "BLX immediate"},
        {0xFB000000, F::kBlxImm, "BLX immediate with H"},
        {0xED900100, F::kCoprocMem, "LDC"},
        {0xFD900100, F::kCoproc2Mem, "LDC2"},
        {0xEE010F10, F::kCoproc, "MCR"},
        {0xFE010F10, F::kCoproc2, "MCR2"},
        {0xEF000000, F::kSwi, "SWI"},
    };
    for (const Case& c : cases) {
        // The families are cast to int so that EXPECT_EQ can print them on a failure.
        EXPECT_EQ(int(cpuPrvClassifyArm(c.word).family), int(c.family)) << std::hex << c.word << " " << c.what;
    }
}

// Counting over the whole 0xFFF9xxxx block catches a range matched too widely, and naming the
// eight words afterwards catches a range that is the right size but shifted.
TEST(DecoderTest, ExactlyEightHypercallWords) {
    int hypercalls = 0;
    // low is uint32_t so the loop can stop at 0x10000; a 16-bit counter would wrap and the loop
    // would never end.
    for (uint32_t low = 0; low <= 0xFFFF; ++low) {
        uint32_t word = 0xFFF90000 | low;
        if (cpuPrvClassifyArm(word).family == F::kHypercall) ++hypercalls;
    }
    EXPECT_EQ(hypercalls, 8);
    // Two runs of adjacent words, three and five; the edge rows above (0xFFF9ACE3, 0xFFF9EE8F,
    // 0xFFF9EE95) bracket them from outside.
    for (uint32_t word : {0xFFF9ACE0u, 0xFFF9ACE1u, 0xFFF9ACE2u, 0xFFF9EE90u, 0xFFF9EE91u,
                          0xFFF9EE92u, 0xFFF9EE93u, 0xFFF9EE94u}) {
        EXPECT_EQ(int(cpuPrvClassifyArm(word).family), int(F::kHypercall)) << std::hex << word;
    }
}

TEST(DecoderTest, FormKeysFixTheRightFields) {
    // Data processing: opcode, S, Rn = PC, Rd = PC.
    EXPECT_EQ(cpuPrvClassifyArm(0xE09FF00E).key, 4u << 3 | 1u << 2 | 1u << 1 | 1u);  // ADDS PC, PC, LR
    // ADD R0, R1, R2 has no S and no PC operand, so only the opcode part remains: key 32.
    EXPECT_EQ(cpuPrvClassifyArm(0xE0810002).key, 4u << 3);
    // LDR's system-call patterns replace the PC bits.
    ArmForm tableLoad = cpuPrvClassifyArm(0xE599C004);  // LDR R12, [R9, #4]
    ArmForm tableCall = cpuPrvClassifyArm(0xE59CF008);  // LDR PC, [R12, #8]
    ArmForm plain = cpuPrvClassifyArm(0xE598C004);      // LDR R12, [R8, #4]
    // tableLoad and plain differ only in Rn (R9 against R8), so the low pattern bits alone tell
    // them apart.
    EXPECT_EQ(tableLoad.key & 3, 1u);
    EXPECT_EQ(tableCall.key & 3, 2u);
    EXPECT_EQ(plain.key & 3, 0u);
    EXPECT_NE(tableLoad, plain);
    // A post-indexed extra transfer ignores W.
    EXPECT_EQ(cpuPrvClassifyArm(0xE0D010B2), cpuPrvClassifyArm(0xE0F010B2));
}

// Condition 15 is skipped because that space holds other instructions here, such as PLD, BLX
// immediate and the hypercalls.
TEST(DecoderTest, TheConditionFieldNeverChangesTheForm) {
    // The fixed seed makes a failure replay with the same words.
    std::mt19937 rng(24);
    for (int i = 0; i < 1000000; ++i) {
        uint32_t word = rng();
        uint32_t cond = word >> 28;
        if (cond == 15) continue;
        // rng() % 15 gives 0-14, so the replacement condition is never 15 either. It may equal the
        // original, which only makes that round trivially pass.
        uint32_t other = (word & 0x0FFFFFFF) | uint32_t(rng() % 15) << 28;
        // ASSERT stops at the first mismatch, so a broken decoder prints one word instead of many
        // thousands.
        ASSERT_EQ(cpuPrvClassifyArm(word), cpuPrvClassifyArm(other)) << std::hex << word;
        ASSERT_EQ(cpuPrvDecodeArmMmu(word), cpuPrvDecodeArmMmu(other)) << std::hex << word;
    }
}

TEST(DecoderTest, InstancesShareWhatCannotDiffer) {
    // MOV ignores Rn, compares ignore Rd: their forms run one body.
    EXPECT_EQ(cpuPrvDecodeArmMmu(0xE1A00001), cpuPrvDecodeArmMmu(0xE1AF0001));
    EXPECT_EQ(cpuPrvDecodeArmMmu(0xE1500001), cpuPrvDecodeArmMmu(0xE150F001));
    EXPECT_NE(cpuPrvDecodeArmMmu(0xE0800001), cpuPrvDecodeArmMmu(0xE08F0001));
    // PC operands differ between the ARM and Thumb instances.
    EXPECT_NE(cpuPrvDecodeArmMmu(0xE08F0001), cpuPrvDecodeArmWordThumbMmu(0xE08F0001));
    // An ADD with no PC operand gets the same handler from the MMU and the MPU decoders.
    EXPECT_EQ(cpuPrvDecodeArmMmu(0xE0800001), cpuPrvDecodeArmMpu(0xE0800001));
}

}  // namespace
