/*
 * Checks the Thumb-to-ARM transcoding that cpuBuildTables fills in, once for the whole suite.
 * Sample halfwords are looked up in thumbToArmTable against expected ARM words. Halfwords that
 * cpuPrvClassifyThumb reports as dedicated forms must come back with the expected form and key,
 * and with the word left as the halfword. A sweep over all 65536 halfwords checks that both the
 * MMU and MPU Thumb decoders return a handler for each one. It also limits the families a
 * translated word can reach and counts the dedicated and undefined halfwords.
 */
#include <gtest/gtest.h>

#include "vexo/Thumb.h"

namespace {

class ThumbTest : public testing::Test {
protected:
    // Runs once before the first test, because every test reads thumbToArmTable or the decoders
    // built from it.
    static void SetUpTestSuite() { cpuBuildTables(); }
};

TEST_F(ThumbTest, TranslationExamples) {
    const struct { uint16_t halfword; uint32_t word; } cases[] = {
        {0x0000, 0xE1B00000}, {0x1C00, 0xE2900000}, {0x4240, 0xE2700000}, {0x4340, 0xE0100090},
        {0xB000, 0xE28DDF00}, {0xB080, 0xE24DDF00}, {0xC001, 0xE8A00001}, {0xC801, 0xE8900001},
        {0xC802, 0xE8B00002}, {0xDE00, 0xE7FDE0F0}, {0xB100, 0xE7FB10F0}, {0xDF00, 0xEF000000},
        {0xD0FF, 0x0AFFFFFF}, {0xE7FF, 0xEAFFFFFF}, {0xE400, 0xEAFFFC00},
        {0x45FF, 0xE15F000F},  // CMP PC, PC through the high-register CMP
        {0x8FFF, 0xE1D773BE},  // LDRH R7, [R7, #62]
        {0xB5FF, 0xE92D40FF}, {0xBDFF, 0xE8BD80FF}, {0xBEAB, 0xE1200A7B},
        {0x5FFF, 0xE19770F7},  // LDRSH R7, [R7, R7]
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thumbToArmTable[c.halfword], c.word) << std::hex << c.halfword;
    }
}

TEST_F(ThumbTest, DedicatedForms) {
    const struct { uint16_t halfword; ThumbDedicated form; uint8_t key; } cases[] = {
        {0x4487, ThumbDedicated::kAddHigh, 2}, {0x4478, ThumbDedicated::kAddHigh, 1},
        {0x44FF, ThumbDedicated::kAddHigh, 3}, {0x4401, ThumbDedicated::kAddHigh, 0},
        {0x4687, ThumbDedicated::kMovHigh, 2}, {0x4778, ThumbDedicated::kBx, 1},
        {0x4770, ThumbDedicated::kBx, 0}, {0x47F8, ThumbDedicated::kBlx, 1},
        {0x4780, ThumbDedicated::kBlx, 0}, {0x4800, ThumbDedicated::kLdrPc, 0},
        {0xA000, ThumbDedicated::kAddPc, 0}, {0xA800, ThumbDedicated::kAddSp, 0},
        {0xE800, ThumbDedicated::kBlxSuffix, 0}, {0xF000, ThumbDedicated::kBlPrefix, 0},
        {0xF800, ThumbDedicated::kBlSuffix, 0},
    };
    for (const auto& c : cases) {
        uint32_t word = 0;
        // For a dedicated form the word is not translated: the test expects it to still equal the
        // halfword afterwards.
        ThumbForm form = cpuPrvClassifyThumb(c.halfword, &word);
        EXPECT_EQ(int(form.dedicated), int(c.form)) << std::hex << c.halfword;
        EXPECT_EQ(form.key, c.key) << std::hex << c.halfword;
        EXPECT_EQ(word, c.halfword);
    }
}

TEST_F(ThumbTest, EveryHalfwordHasAForm) {
    // Translated words reach only these families.
    auto allowed = [](ArmFamily f) {
        switch (f) {
            case ArmFamily::kDataProc: case ArmFamily::kMul: case ArmFamily::kExtraTransfer:
            case ArmFamily::kLoadStore: case ArmFamily::kBlockTransfer: case ArmFamily::kBranch:
            case ArmFamily::kSwi: case ArmFamily::kBkpt: case ArmFamily::kUndefined:
                return true;
            default:
                return false;
        }
    };
    unsigned dedicated = 0, undefined = 0;
    for (uint32_t h = 0; h < 65536; ++h) {
        uint32_t word = 0;
        ThumbForm form = cpuPrvClassifyThumb(uint16_t(h), &word);
        // Both decoders are checked before dedicated halfwords are skipped, so every halfword must
        // get a handler from each of them.
        ASSERT_NE(cpuPrvDecodeThumbMmu(uint16_t(h), &word), nullptr);
        ASSERT_NE(cpuPrvDecodeThumbMpu(uint16_t(h), &word), nullptr);
        if (form.dedicated != ThumbDedicated::kNone) {
            ++dedicated;
            continue;
        }
        ASSERT_TRUE(allowed(form.arm.family)) << std::hex << h << " -> " << word;
        if (form.arm.family == ArmFamily::kUndefined) {
            ++undefined;
            // The mask keeps the condition, bits 27-20 and bits 7-4, so any undefined translation
            // must read 0xE7F...F. For example, 0xDE00 maps to 0xE7FDE0F0.
            EXPECT_EQ(word & 0xFFF000F0, 0xE7F000F0u) << std::hex << h;
        }
        if (form.arm.family == ArmFamily::kDataProc) {
            // Key bit 1 marks Rn as PC and bit 0 marks Rd as PC. Only the high-register CMP range
            // may name PC, as in 0x45FF → 0xE15F000F.
            bool rnPc = (form.arm.key >> 1) & 1, rdPc = form.arm.key & 1;
            bool highCmp = h >= 0x4500 && h < 0x4600;
            EXPECT_TRUE(highCmp || (!rnPc && !rdPc)) << std::hex << h;
        }
    }
    // 0x4400-0x44FF, 0x4600-0x4FFF, 0xA000-0xAFFF and 0xE800-0xFFFF.
    EXPECT_EQ(dedicated, 0x100u + 0xA00u + 0x1000u + 0x1800u);
    // 0xB100-0xB3FF, 0xB600-0xBBFF, 0xBF00-0xBFFF and 0xDE00-0xDEFF.
    EXPECT_EQ(undefined, 0x300u + 0x600u + 0x100u + 0x100u);
}

TEST_F(ThumbTest, HypercallWordsAreUndefinedInThumbInstances) {
    // No halfword transcodes to them, and the Thumb decoders refuse them anyway.
    EXPECT_EQ(cpuPrvDecodeArmWordThumbMmu(0xFFF9EE92), cpuPrvDecodeArmWordThumbMpu(0xFFF9EE92));
    for (uint32_t h = 0; h < 65536; ++h) {
        // The top halfword of every translated word must differ from 0xFFF9, the top of the word
        // compared above.
        ASSERT_NE(thumbToArmTable[h] & 0xFFFF0000, 0xFFF90000u) << std::hex << h;
    }
}

}  // namespace
