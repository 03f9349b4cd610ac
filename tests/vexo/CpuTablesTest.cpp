/*
 * Checks the tables that cpuBuildTables fills against plain reference rules. The condition table
 * is checked against one pass mask per condition. Every immediate and register shift entry is run
 * through cpuShift and compared with a 64-bit model of the shifter operand. A few special-amount
 * entries are then checked field by field. The tables are shared by every test and are built once
 * for the suite.
 */
#include <gtest/gtest.h>

#include "vexo/CPU.h"

namespace {

class CpuTablesTest : public testing::Test {
protected:
    // Built once, before the first test of the suite.
    static void SetUpTestSuite() { cpuBuildTables(); }
};

TEST_F(CpuTablesTest, ConditionTableMatchesTheArchitecture) {
    // Bit i of a mask: the condition passes with NZCV = i (N = 8, Z = 4, C = 2, V = 1).
    const uint16_t passes[16] = {
        0xF0F0, 0x0F0F, 0xCCCC, 0x3333, 0xFF00, 0x00FF, 0xAAAA, 0x5555,  // EQ NE CS CC MI PL VS VC
        0x0C0C, 0xF3F3, 0xAA55, 0x55AA, 0x0A05, 0xF5FA, 0xFFFF, 0xFFFF,  // HI LS GE LT GT LE AL NV
    };
    for (unsigned nzcv = 0; nzcv < 16; ++nzcv) {
        for (unsigned cond = 0; cond < 16; ++cond) {
            bool pass = (passes[cond] >> nzcv) & 1;
            // Entries are indexed by nzcv << 4 | cond, and nonzero means the condition fails. For
            // EQ, 0xF0F0 sets the bits of every nzcv with Z (4) set: 4 to 7 and 12 to 15.
            EXPECT_EQ(condFailTable[nzcv << 4 | cond] != 0, !pass) << "nzcv " << nzcv << " cond " << cond;
        }
    }
}

// The shifter operand as the ARM reference manual defines it, in 64-bit arithmetic.
struct Shifted { uint32_t value; uint32_t carry; };

// An amount of 0 returns rm and the incoming carry for every type, as a register shift by 0 does.
Shifted ReferenceShift(unsigned type, uint32_t amount, uint32_t rm, uint32_t carryIn) {
    uint64_t x = rm;
    switch (type) {
        case 0:  // LSL
            if (amount == 0) return {rm, carryIn};
            if (amount > 32) return {0, 0};
            // The carry is bit 32 of the 64-bit shift. Amount 32 gives value 0 with rm bit 0 as
            // carry; above 32 both are 0.
            return {uint32_t(x << amount), uint32_t((x << amount) >> 32) & 1};
        case 1:  // LSR
            if (amount == 0) return {rm, carryIn};
            if (amount > 32) return {0, 0};
            return {uint32_t(x >> amount), uint32_t(x >> (amount - 1)) & 1};
        case 2: {  // ASR
            if (amount == 0) return {rm, carryIn};
            int64_t s = int32_t(rm);
            // At 32 or more, every bit and the carry become the sign bit.
            if (amount >= 32) return {uint32_t(s >> 63), rm >> 31};
            return {uint32_t(s >> amount), uint32_t(s >> (amount - 1)) & 1};
        }
        default: {  // ROR
            if (amount == 0) return {rm, carryIn};
            uint32_t r = amount % 32;
            // Multiples of 32, such as 64, leave rm unchanged and carry out bit 31.
            if (r == 0) return {rm, rm >> 31};
            uint32_t value = rm >> r | rm << (32 - r);
            return {value, value >> 31};
        }
    }
}

// Values at the edges of bit 0, bit 31 and bit 30, plus alternating patterns.
const uint32_t kValues[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF,
                            0xFFFFFFFE, 0x12345678, 0x55555555, 0xAAAAAAAA, 0x40000000};

TEST_F(CpuTablesTest, ImmediateShiftsMatchTheReference) {
    for (unsigned type = 0; type < 4; ++type) {
        for (uint32_t imm = 0; imm < 32; ++imm) {
            for (uint32_t rm : kValues) {
                for (uint32_t carryIn : {0u, 1u}) {
                    // Immediate 0 encodes LSR #32, ASR #32 and RRX.
                    Shifted want;
                    // RRX puts the carry into bit 31 and shifts bit 0 out as the new carry.
                    if (imm == 0 && type == 3) want = {carryIn << 31 | rm >> 1, rm & 1};
                    else want = ReferenceShift(type, imm == 0 && (type == 1 || type == 2) ? 32 : imm, rm, carryIn);
                    uint32_t carry = carryIn;
                    // The carry is passed in and read back, so an entry may leave it unchanged or
                    // replace it.
                    uint32_t value = cpuShift(immShiftTable[type << 5 | imm], rm, carry);
                    EXPECT_EQ(value, want.value) << type << " #" << imm << " " << std::hex << rm;
                    EXPECT_EQ(carry, want.carry) << type << " #" << imm << " " << std::hex << rm;
                }
            }
        }
    }
}

TEST_F(CpuTablesTest, RegisterShiftsMatchTheReference) {
    for (unsigned type = 0; type < 4; ++type) {
        // Every low byte of Rs is covered, so amounts above 32 are checked too.
        for (uint32_t rs = 0; rs < 256; ++rs) {
            for (uint32_t rm : kValues) {
                for (uint32_t carryIn : {0u, 1u}) {
                    Shifted want = ReferenceShift(type, rs, rm, carryIn);
                    uint32_t carry = carryIn;
                    uint32_t value = cpuShift(regShiftTable[type << 8 | rs], rm, carry);
                    EXPECT_EQ(value, want.value) << type << " by " << rs << " " << std::hex << rm;
                    EXPECT_EQ(carry, want.carry) << type << " by " << rs << " " << std::hex << rm;
                }
            }
        }
    }
}

TEST_F(CpuTablesTest, EncodingsOfTheSpecialAmounts) {
    // LSR #32 is encoded as a zero result with its carry taken from bit 31.
    EXPECT_EQ(immShiftTable[1 << 5].kind, uint32_t(kShiftZero));
    EXPECT_EQ(immShiftTable[1 << 5].carryMask, 0x80000000u);
    // ASR #32 is encoded as ASR by 31, which gives the same sign-filled value.
    EXPECT_EQ(immShiftTable[2 << 5].kind, uint32_t(kShiftAsr));
    EXPECT_EQ(immShiftTable[2 << 5].amount, 31);
    EXPECT_EQ(immShiftTable[3 << 5].kind, uint32_t(kShiftRrx));
    // LSL and LSR by 33 or more give 0 with a carry of 0.
    for (uint32_t rs = 33; rs < 256; ++rs) {
        for (unsigned type : {0u, 1u}) {
            EXPECT_EQ(regShiftTable[type << 8 | rs].kind, uint32_t(kShiftZero));
            EXPECT_EQ(regShiftTable[type << 8 | rs].carryMask, 0u);
        }
    }
    // ROR by 32 is encoded as no rotation, with the carry taken from bit 31.
    EXPECT_EQ(regShiftTable[3 << 8 | 32].amount, 0);
    EXPECT_EQ(regShiftTable[3 << 8 | 32].carryMask, 0x80000000u);
}

}  // namespace
