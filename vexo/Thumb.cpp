/*
 * Builds a 65536-entry table that maps every Thumb halfword to one ARM word, so that decoding a
 * Thumb instruction is one table load followed by the ARM decoder. A table entry of 0 means the
 * halfword has no such word. cpuPrvClassifyThumb sends those halfwords to Dedicated, which names a
 * dedicated form and key, and Decode takes their handler from cpuPrvThumbDedicatedHandler.
 * cpuPrvBuildThumbTable must run before any classification, because the zero-initialised table
 * would otherwise mark every halfword dedicated.
 */
#include "vexo/Thumb.h"

uint32_t thumbToArmTable[65536];

namespace {

constexpr uint32_t kUndefinedArm = 0xE7F000F0;

// Sign-extends the low `bits` bits and keeps only the low 24 bits for the word's offset field:
// 0x7FF with 11 bits gives 0xFFFFFF.
inline uint32_t SignExtend(uint32_t value, unsigned bits) {
    return uint32_t(int32_t(value << (32 - bits)) >> (32 - bits)) & 0x00FFFFFF;
}

// The halfword's ranges are tested in rising order, so each test implies every bound before it. A
// return of 0 marks a dedicated form, and every other return carries nonzero top bits, so it can
// never be mistaken for one.
uint32_t Translate(uint32_t h) {
    uint32_t rd = h & 7, rs = (h >> 3) & 7, rn6 = (h >> 6) & 7, r8 = (h >> 8) & 7;
    uint32_t imm5 = (h >> 6) & 31, imm8 = h & 0xFF, load = (h >> 11) & 1;
    // Halfwords with neither an ARM word nor a dedicated form run as this undefined word, which
    // keeps the halfword's bits 4-15 in word bits 8-19 and its bits 0-3 in bits 0-3.
    uint32_t undefined = kUndefinedArm | (h >> 4) << 8 | (h & 15);

    if (h < 0x1800) return 0xE1B00000 | rd << 12 | imm5 << 7 | ((h >> 11) & 3) << 5 | rs;
    if (h < 0x2000) {
        uint32_t word = (h & 0x200) ? 0xE0500000 : 0xE0900000;
        if (h & 0x400) word |= 0x02000000;
        return word | rs << 16 | rd << 12 | rn6;
    }
    if (h < 0x2800) return 0xE3B00000 | r8 << 12 | imm8;
    if (h < 0x3000) return 0xE3500000 | r8 << 16 | imm8;
    if (h < 0x3800) return 0xE2900000 | r8 << 16 | r8 << 12 | imm8;
    if (h < 0x4000) return 0xE2500000 | r8 << 16 | r8 << 12 | imm8;
    if (h < 0x4400) {
        static constexpr uint32_t kAlu[16] = {
            0xE0100000, 0xE0300000, 0xE1B00010, 0xE1B00030, 0xE1B00050, 0xE0B00000, 0xE0D00000, 0xE1B00070,
            0xE1100000, 0xE2700000, 0xE1500000, 0xE1700000, 0xE1900000, 0xE0100090, 0xE1D00000, 0xE1F00000,
        };
        uint32_t op = (h >> 6) & 15, base = kAlu[op];
        switch (op) {
            case 2: case 3: case 4: case 7: return base | rd << 12 | rs << 8 | rd;  // shifts by register
            case 8: case 10: case 11: return base | rd << 16 | rs;                  // TST, CMP, CMN
            case 9: return base | rs << 16 | rd << 12;                              // NEG
            case 13: return base | rd << 16 | rd << 8 | rs;                         // MUL
            case 15: return base | rd << 12 | rs;                                   // MVN
            default: return base | rd << 16 | rd << 12 | rs;
        }
    }
    if (h < 0x4500 || (h >= 0x4600 && h < 0x5000)) return 0;
    if (h < 0x4600) return 0xE1500000 | (rd | ((h >> 7) & 1) << 3) << 16 | ((h >> 3) & 15);
    if (h < 0x6000) {
        static constexpr uint32_t kRegisterOffset[8] = {
            0xE7800000, 0xE18000B0, 0xE7C00000, 0xE19000D0, 0xE7900000, 0xE19000B0, 0xE7D00000, 0xE19000F0,
        };
        return kRegisterOffset[(h >> 9) & 7] | rs << 16 | rd << 12 | rn6;
    }
    if (h < 0x7000) return (load ? 0xE5900000 : 0xE5800000) | rs << 16 | rd << 12 | imm5 << 2;
    if (h < 0x8000) return (load ? 0xE5D00000 : 0xE5C00000) | rs << 16 | rd << 12 | imm5;
    if (h < 0x9000) {
        // Immediate offsets are scaled by the access size: imm5 << 2 for words, unscaled for
        // bytes, << 1 for halfwords. The halfword offset is split into high and low nibble fields,
        // so imm5 9 gives offset 18, nibbles 1 and 2.
        uint32_t offset = imm5 << 1;
        return (load ? 0xE1D000B0 : 0xE1C000B0) | rs << 16 | rd << 12 | (offset >> 4) << 8 | (offset & 15);
    }
    if (h < 0xA000) return (load ? 0xE59D0000 : 0xE58D0000) | r8 << 12 | imm8 << 2;
    if (h < 0xB000) return 0;
    if (h < 0xB080) return 0xE28DDF00 | (h & 0x7F);
    if (h < 0xB100) return 0xE24DDF00 | (h & 0x7F);
    if (h >= 0xB400 && h < 0xB600) return 0xE92D0000 | imm8 | ((h >> 8) & 1) << 14;
    if (h >= 0xBC00 && h < 0xBE00) return 0xE8BD0000 | imm8 | ((h >> 8) & 1) << 15;
    if (h >= 0xBE00 && h < 0xBF00) return 0xE1200070 | ((h >> 4) & 15) << 8 | (h & 15);
    if (h < 0xC000) return undefined;
    if (h < 0xC800) return 0xE8A00000 | r8 << 16 | imm8;
    if (h < 0xD000) {
        // Write-back is dropped when the base register is itself in the list: r8 2 with imm8 0x04
        // writes nothing back.
        uint32_t writeback = (imm8 >> r8) & 1 ? 0 : 0x00200000;
        return 0xE8900000 | writeback | r8 << 16 | imm8;
    }
    if (h < 0xDE00) return ((h >> 8) & 15) << 28 | 0x0A000000 | SignExtend(imm8, 8);
    if (h < 0xDF00) return undefined;
    if (h < 0xE000) return 0xEF000000 | imm8;
    if (h < 0xE800) return 0xEA000000 | SignExtend(h & 0x7FF, 11);
    return 0;
}

ThumbForm Dedicated(uint32_t h) {
    // The key packs "first register is PC" into bit 1 and "second register is PC" into bit 0. rmPc
    // needs bits 3-6 to be 15, and rdPc needs bits 0-2 and bit 7 all set. For kBx and kBlx the key
    // is set only by register 15 in bits 3-6.
    uint8_t rmPc = ((h >> 3) & 15) == 15;
    uint8_t rdPc = (h & 0x87) == 0x87;
    if (h < 0x4500) return {ThumbDedicated::kAddHigh, uint8_t(rdPc << 1 | rmPc), {}};
    if (h < 0x4700) return {ThumbDedicated::kMovHigh, uint8_t(rdPc << 1 | rmPc), {}};
    if (h < 0x4780) return {ThumbDedicated::kBx, uint8_t(h >= 0x4778), {}};
    if (h < 0x4800) return {ThumbDedicated::kBlx, uint8_t(h >= 0x47F8), {}};
    if (h < 0x5000) return {ThumbDedicated::kLdrPc, 0, {}};
    if (h < 0xA800) return {ThumbDedicated::kAddPc, 0, {}};
    if (h < 0xB000) return {ThumbDedicated::kAddSp, 0, {}};
    if (h < 0xF000) return {ThumbDedicated::kBlxSuffix, 0, {}};
    if (h < 0xF800) return {ThumbDedicated::kBlPrefix, 0, {}};
    return {ThumbDedicated::kBlSuffix, 0, {}};
}

template <uint8_t kModel>
ArmInstrHandler Decode(uint16_t halfword, uint32_t* word) {
    ThumbForm form = cpuPrvClassifyThumb(halfword, word);
    if (form.dedicated == ThumbDedicated::kNone) {
        return kModel == kMemModelMmu ? cpuPrvDecodeArmWordThumbMmu(*word) : cpuPrvDecodeArmWordThumbMpu(*word);
    }
    return cpuPrvThumbDedicatedHandler<kModel>(form);
}

}  // namespace

void cpuPrvBuildThumbTable() {
    for (uint32_t h = 0; h < 65536; ++h) thumbToArmTable[h] = Translate(h);
}

ThumbForm cpuPrvClassifyThumb(uint16_t halfword, uint32_t* word) {
    uint32_t translated = thumbToArmTable[halfword];
    // A nonzero entry is the ARM word itself. For 0 the handler receives the raw halfword, and
    // Dedicated, which expects only halfwords with a 0 entry, picks the form.
    if (translated) {
        *word = translated;
        return {ThumbDedicated::kNone, 0, cpuPrvClassifyArm(translated)};
    }
    *word = halfword;
    return Dedicated(halfword);
}

ArmInstrHandler cpuPrvDecodeThumbMmu(uint16_t halfword, uint32_t* word) {
    return Decode<kMemModelMmu>(halfword, word);
}
ArmInstrHandler cpuPrvDecodeThumbMpu(uint16_t halfword, uint32_t* word) {
    return Decode<kMemModelMpu>(halfword, word);
}
