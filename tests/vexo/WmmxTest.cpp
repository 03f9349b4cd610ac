// The iWMMXt unit through real instruction words: hand-computed results per family (saturation
// with wCSSF, wCASF per lane, shift counts beyond the lane, the multiplies and sums), the
// transfers and their refusals. Logic, align, unpack, compare and in-range shifts are also
// compared with qemu's pxa270 by the lockstep program "wmmx".
#include <gtest/gtest.h>

#include <string>

#include "ArmRig.h"
#include "FlatBus.h"
#include "vexo/Cp15.h"
#include "vexo/Wmmx.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

uint32_t Cdp(uint32_t cp, uint32_t op1, uint32_t crd, uint32_t crn, uint32_t crm, uint32_t op2) {
    return 0xEE000000 | op1 << 20 | crn << 16 | crd << 12 | cp << 8 | op2 << 5 | crm;
}

class WmmxTest : public testing::Test {
protected:
    void SetUp() override {
        cpu = CreateTestCpu(&bus, kMemModelMmu);
        cpu->coprocSlots[0] = {wmmxCp0Xfer, wmmxCp0Cdp, wmmxCp0LoadStore, wmmxTmcrrTmrrc, &s};
        cpu->coprocSlots[1] = {wmmxCp1Xfer, wmmxCp1Cdp, wmmxCp1LoadStore, wmmxCp1TwoRegRefuse, &s};
        cpu->cpAccess = 3;
    }
    void TearDown() override { cpuDestroy(cpu); }

    // True when the word was accepted (no undefined-instruction entry).
    bool Run(uint32_t word) {
        cpu->stopFlags = 0;
        CaptureStderr();
        RunWord(cpu, word, 0x1000, false);
        GetCapturedStderr();
        bool undefined = cpu->curMode == kModeUnd;
        if (undefined) cpuWriteCpsr(cpu, 0xD3);
        return !undefined;
    }
    // wR0 = op(wR1, wR2) from a fresh state.
    uint64_t Op(uint32_t word, uint64_t a, uint64_t b) {
        s = {};
        s.wR[1] = a;
        s.wR[2] = b;
        EXPECT_TRUE(Run(word)) << std::hex << word;
        return s.wR[0];
    }

    FlatBus bus{0x10000};
    WmmxState s{};
    ArmCpu* cpu = nullptr;
};

TEST_F(WmmxTest, AddAndSubtractWithSaturation) {
    struct Case {
        const char* name;
        uint32_t op2, op1;
        uint64_t a, b, result;
        uint32_t wCASF;
        uint8_t wCSSF;
    };
    // Lane flags: N 8, Z 4, C 2, V 1 in the lane's top nibble.
    const Case cases[] = {
        {"waddb", 4, 0, 0xF0, 0x20, 0x10, 0x44444442, 0},
        {"waddbus", 4, 1, 0xF0, 0x20, 0xFF, 0x4444444A, 0x01},
        {"waddbss", 4, 3, 0x000000000000807F, 0x000000000000FF01, 0x000000000000807F, 0x444444B1, 0x03},
        {"waddhss lane 1", 4, 7, 0x0000000070000000, 0x0000000020000000, 0x000000007FFF0000, 0x40401040, 0x04},
        {"waddwus", 4, 9, 0xFFFFFFFF00000001, 0x0000000100000001, 0xFFFFFFFF00000002, 0xA0000000, 0x10},
        {"waddw carry", 4, 8, 0xFFFFFFFF00000001, 0x0000000100000001, 0x0000000000000002, 0x60000000, 0},
        {"wsubbus", 5, 1, 0x10, 0x20, 0x00, 0x66666664, 0x01},
        {"wsubb borrow", 5, 0, 0x10, 0x20, 0xF0, 0x66666668, 0},
        {"wsubhss", 5, 7, 0x8000, 0x0001, 0x8000, 0x606060B0, 0x01},
        {"wsubwss lane 1", 5, 11, 0x7FFFFFFF00000000, 0xFFFFFFFF00000000, 0x7FFFFFFF00000000, 0x10006000, 0x10},
    };
    for (const Case& c : cases) {
        uint64_t result = Op(Cdp(1, c.op1, 0, 1, 2, c.op2), c.a, c.b);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(s.wCASF, c.wCASF) << c.name << std::hex << " 0x" << s.wCASF;
        EXPECT_EQ(s.wCSSF, c.wCSSF) << c.name;
        EXPECT_EQ(s.wCon, 3) << c.name;
    }
    // The saturation flags are sticky.
    s.wCSSF = 0x80;
    s.wR[1] = 0xF0;
    s.wR[2] = 0x20;
    ASSERT_TRUE(Run(Cdp(1, 1, 0, 1, 2, 4)));
    EXPECT_EQ(s.wCSSF, 0x81);
    // Kinds 2 and size 3 do not exist.
    EXPECT_FALSE(Run(Cdp(1, 2, 0, 1, 2, 4)));
    EXPECT_FALSE(Run(Cdp(1, 12, 0, 1, 2, 5)));
}

TEST_F(WmmxTest, LogicAlignCompareAndAverages) {
    struct Case {
        const char* name;
        uint32_t word;
        uint64_t a, b, result;
        uint32_t wCASF;
    };
    const uint64_t x = 0x0706050403020100, y = 0x0F0E0D0C0B0A0908;
    const Case cases[] = {
        {"wor", Cdp(0, 0, 0, 1, 2, 0), 0x8000000000000001, 0x2, 0x8000000000000003, 0x80000000},
        {"wxor zero", Cdp(0, 1, 0, 1, 2, 0), x, x, 0, 0x40000000},
        {"wand", Cdp(0, 2, 0, 1, 2, 0), x, y, x & y, 0},
        {"wandn", Cdp(0, 3, 0, 1, 2, 0), 0xFFFFFFFFFFFFFFFF, 0x0123456789ABCDEF, 0xFEDCBA9876543210, 0x80000000},
        {"waligni 3", Cdp(0, 3, 0, 1, 2, 1), x, y, 0x0A09080706050403, 0x1234},
        {"waligni 0", Cdp(0, 0, 0, 1, 2, 1), x, y, x, 0x1234},
        {"waligni 7", Cdp(0, 7, 0, 1, 2, 1), x, y, 0x0E0D0C0B0A090807, 0x1234},
        {"wcmpeqh", Cdp(0, 4, 0, 1, 2, 3), 0x0001000200030004, 0x0001FFFF00030000, 0xFFFF0000FFFF0000, 0x80408040},
        {"wcmpgtsb", Cdp(0, 3, 0, 1, 2, 3), 0x00000000000080FF, 0x0000000000000080, 0x00000000000000FF, 0x44444448},
        {"wcmpgtuw", Cdp(0, 9, 0, 1, 2, 3), 0x80000000FFFFFFFF, 0x7FFFFFFFFFFFFFFF, 0xFFFFFFFF00000000, 0x80004000},
        {"wavg2b", Cdp(0, 8, 0, 1, 2, 0), 0x00000000000001FF, 0x0000000000000001, 0x0000000000000080, 0x44444440},
        {"wavg2br", Cdp(0, 9, 0, 1, 2, 0), 0x0000000000000001, 0x0000000000000000, 0x0000000000000001, 0x44444440},
        {"wavg2hr", Cdp(0, 13, 0, 1, 2, 0), 0x000000000000FFFF, 0x000000000000FFFF, 0x000000000000FFFF, 0x40404000},
    };
    for (const Case& c : cases) {
        s = {};
        s.wCASF = 0x1234;
        s.wR[1] = c.a;
        s.wR[2] = c.b;
        ASSERT_TRUE(Run(c.word)) << c.name;
        EXPECT_EQ(s.wR[0], c.result) << c.name << std::hex << " 0x" << s.wR[0];
        EXPECT_EQ(s.wCASF, c.wCASF) << c.name << std::hex << " 0x" << s.wCASF;
    }
    // WALIGNR takes its offset from wCGR(op1 & 3), bits 2-0.
    s = {};
    s.wR[1] = x;
    s.wR[2] = y;
    s.wCGR[1] = 0xFB;
    ASSERT_TRUE(Run(0xEE910022));  // WALIGNR1 wR0, wR1, wR2
    EXPECT_EQ(s.wR[0], 0x0A09080706050403u);
    EXPECT_EQ(s.wCon, 2);
}

TEST_F(WmmxTest, ShiftCounts) {
    struct Case {
        const char* name;
        uint32_t op1;
        uint64_t a;
        uint32_t count;
        uint64_t result;
    };
    const Case cases[] = {
        {"wsrlh 20", 0x6, 0xFFFF8000FFFF1234, 20, 0},
        {"wsrlh 36", 0x6, 0xFFFF8000FFFF1234, 36, 0x0FFF08000FFF0123},
        {"wsrah 20", 0x4, 0x7FFF8000FFFF1234, 20, 0x0000FFFFFFFF0000},
        {"wsllh 16", 0x5, 0x0001000100010001, 16, 0},
        {"wrorh 20", 0x7, 0x0000000000001234, 20, 0x0000000000004123},
        {"wsraw 40", 0x8, 0x8000000001000000, 40, 0xFF80000000010000},
        {"wsllw 32", 0x9, 0x0000000100000001, 32, 0x0000000100000001},
        {"wrorw 33", 0xB, 0x0000000000000003, 33, 0x0000000080000001},
        {"wsrld 70", 0xE, 0x8000000000000000, 70, 0x0200000000000000},
        {"wrord 64", 0xF, 0x0123456789ABCDEF, 64, 0x0123456789ABCDEF},
        {"count low byte", 0x6, 0x00000000000000F0, 0x104, 0x000000000000000F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Op(Cdp(0, c.op1, 0, 1, 2, 2), c.a, c.count), c.result) << c.name;
        // The G form counts by wCGR: CRm 8-11 as the instruction set encodes them, and 0-3.
        for (uint32_t crm : {9u, 1u}) {
            s = {};
            s.wR[1] = c.a;
            s.wCGR[1] = c.count;
            ASSERT_TRUE(Run(Cdp(1, c.op1, 0, 1, crm, 2))) << c.name;
            EXPECT_EQ(s.wR[0], c.result) << c.name << " G " << crm;
        }
    }
    EXPECT_EQ(Op(Cdp(0, 0x6, 0, 1, 2, 2), 0x8000000000000000, 63), 0u);
    EXPECT_EQ(s.wCASF, 0x40404040u);  // Z of every halfword lane
    EXPECT_FALSE(Run(Cdp(0, 0x2, 0, 1, 2, 2)));   // byte lanes do not shift
    EXPECT_FALSE(Run(Cdp(1, 0x6, 0, 1, 4, 2)));   // CRm 4 names no wCGR
    EXPECT_FALSE(Run(Cdp(1, 0x6, 0, 1, 12, 2)));
}

TEST_F(WmmxTest, PackAndUnpack) {
    struct Case {
        const char* name;
        uint32_t word;
        uint64_t a, b, result;
        uint8_t wCSSF;
    };
    const Case cases[] = {
        {"wpackhus", 0xEE510082, 0x0100FFFF007F0080, 0x0000000100020003, 0x00010203FF007F80, 0x0C},
        {"wpackhss", Cdp(0, 7, 0, 1, 2, 4), 0x0100FFFF007F0080, 0x0000000100020003, 0x000102037FFF7F7F, 0x09},
        {"wpackwss", 0xEEB10082, 0x0001000080000000, 0x7FFFFFFFFFFFFFFF, 0x7FFFFFFF7FFF8000, 0x45},
        {"wpackdus", 0xEED10082, 0x0000000100000000, 0x00000000FFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x01},
        {"wunpckehub", Cdp(0, 0, 0, 1, 0, 6), 0x80FF000100000000, 0, 0x008000FF00000001, 0},
        {"wunpckelsb", Cdp(0, 2, 0, 1, 0, 7), 0x0000000080FF0001, 0, 0xFF80FFFF00000001, 0},
        {"wunpckelsw", Cdp(0, 10, 0, 1, 0, 7), 0x0000000080000000, 0, 0xFFFFFFFF80000000, 0},
        {"wunpckihh", Cdp(0, 5, 0, 1, 2, 6), 0x1111222200000000, 0x3333444400000000, 0x3333111144442222, 0},
        {"wunpckilb", Cdp(0, 1, 0, 1, 2, 7), 0x0000000004030201, 0x0000000008070605, 0x0804070306020501, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Op(c.word, c.a, c.b), c.result) << c.name << std::hex << " 0x" << s.wR[0];
        EXPECT_EQ(s.wCSSF, c.wCSSF) << c.name;
    }
    // Extend unsigned reports Z only; extend signed N and Z.
    Op(Cdp(0, 8, 0, 1, 0, 7), 0x0000000080000000, 0);
    EXPECT_EQ(s.wCASF, 0u);
    Op(Cdp(0, 10, 0, 1, 0, 7), 0x0000000080000000, 0);
    EXPECT_EQ(s.wCASF, 0x80000000u);
    Op(Cdp(0, 0, 0, 1, 0, 7), 0x0000000080000000, 0);
    EXPECT_EQ(s.wCASF, 0x00404040u);
    EXPECT_FALSE(Run(Cdp(0, 3, 0, 1, 0, 7)));   // kind 3
    EXPECT_FALSE(Run(Cdp(0, 12, 0, 1, 0, 6)));  // size 3
    EXPECT_FALSE(Run(Cdp(0, 4, 0, 1, 2, 4)));   // unsaturated pack
    EXPECT_FALSE(Run(Cdp(0, 0, 0, 1, 2, 5)));   // op2 5 on coprocessor 0
}

TEST_F(WmmxTest, MultipliesAndSums) {
    struct Case {
        const char* name;
        uint32_t word;
        uint64_t a, b, d, result;
    };
    const uint64_t a = 0xFFFF000280000003, b = 0xFFFF7FFF00040005;
    const Case cases[] = {
        {"wmulul", Cdp(1, 0, 0, 1, 2, 0), a, b, 0, 0x0001FFFE0000000F},
        {"wmulum", Cdp(1, 1, 0, 1, 2, 0), a, b, 0, 0xFFFE000000020000},
        {"wmulsm", 0xEE310102, a, b, 0, 0x00000000FFFE0000},
        {"wmacu", 0xEE410102, a, b, 10, 10 + 0xFFFE0001ull + 0xFFFE + 0x20000 + 0xF},
        {"wmacsz", Cdp(1, 7, 0, 1, 2, 0), a, b, 10, uint64_t(1 + 0xFFFE - 0x20000 + 15)},
        {"wmaddu", 0xEE810102, a, b, 0, uint64_t(0xFFFE0001u + 0xFFFEu) << 32 | 0x2000F},
        {"wmadds", Cdp(1, 10, 0, 1, 2, 0), a, b, 0, uint64_t(uint32_t(1 + 0xFFFE)) << 32 | uint32_t(-0x20000 + 15)},
        {"wsadb", Cdp(1, 0, 0, 1, 2, 1), 0x00000000000010FF, 0x0000000000002000, 0xFFFFFFFF00000005, 5 + 0xFF + 0x10},
        {"wsadbz", 0xEE110122, 0x00000000000010FF, 0x0000000000002000, 0xFFFFFFFF00000005, 0xFF + 0x10},
        {"wsadh", Cdp(1, 4, 0, 1, 2, 1), 0x0000000000000001, 0x000000000000FFFF, 1, 1 + 0xFFFE},
        {"wmaxsh", 0xEE610162, 0x8000000100020003, 0x7FFF0002FFFF0003, 0, 0x7FFF000200020003},
        {"wminub", 0xEE110162, 0x00000000000080FF, 0x0000000000007F01, 0, 0x0000000000007F01},
        {"wmaxuw", Cdp(1, 8, 0, 1, 2, 3), 0x80000000FFFFFFFF, 0x7FFFFFFF00000000, 0, 0x80000000FFFFFFFF},
        {"waccb", 0xEE0101C0, 0xFFFFFFFFFFFFFFFF, 0, 0, 8 * 0xFF},
        {"wacch", Cdp(1, 4, 0, 1, 0, 6), 0xFFFF0001FFFF0001, 0, 0, 2 * 0xFFFF + 2},
        {"wshufh", 0xEE1101EB, 0x4444333322221111, 0, 0, 0x1111222233334444},
    };
    for (const Case& c : cases) {
        s = {};
        s.wR[0] = c.d;
        s.wR[1] = c.a;
        s.wR[2] = c.b;
        s.wCASF = 0x5555;
        ASSERT_TRUE(Run(c.word)) << c.name;
        EXPECT_EQ(s.wR[0], c.result) << c.name << std::hex << " 0x" << s.wR[0];
        EXPECT_EQ(s.wCASF, std::string(c.name) == "wshufh" ? 0u : 0x5555u) << c.name;
        EXPECT_EQ(s.wCon, std::string(c.name) == "wshufh" ? 3 : 2) << c.name;
    }
    EXPECT_FALSE(Run(Cdp(1, 9, 0, 1, 2, 0)));
    EXPECT_FALSE(Run(Cdp(1, 2, 0, 1, 2, 1)));
    EXPECT_FALSE(Run(Cdp(1, 12, 0, 1, 2, 3)));
    EXPECT_FALSE(Run(Cdp(1, 1, 0, 1, 0, 6)));
    EXPECT_FALSE(Run(Cdp(1, 0, 0, 1, 2, 0) | 0xF0000000));  // CDP2
}

TEST_F(WmmxTest, TransfersAndMultiplyAccumulate) {
    // wCID, and TMCR clearing the register it names.
    cpu->gpr[3] = 0;
    ASSERT_TRUE(Run(0xEE103110));  // TMRC R3, wCID
    EXPECT_EQ(cpu->gpr[3], kWmmxId);
    s.wCGR[0] = 0x77;
    cpu->gpr[3] = 0x12;
    ASSERT_TRUE(Run(0xEE083110));  // TMCR wCGR0, R3
    EXPECT_EQ(s.wCGR[0], 0u);
    EXPECT_FALSE(Run(0xEE003110));  // TMCR wCID
    s.wCASF = 0xA0000000;
    ASSERT_TRUE(Run(0xEE13F110));   // TMRC R15, wCASF: flags only
    EXPECT_EQ(cpu->flagsNZCV, 0xA0000000u);
    EXPECT_EQ(cpu->gpr[15], 0x1004u);

    // TMCRR then TMRRC.
    cpu->gpr[4] = 0x89ABCDEF;
    cpu->gpr[5] = 0x01234567;
    ASSERT_TRUE(Run(0xEC454003));  // TMCRR wR3, R4, R5
    EXPECT_EQ(s.wR[3], 0x0123456789ABCDEFu);
    EXPECT_EQ(s.wCon & 2, 2);
    cpu->gpr[6] = cpu->gpr[7] = 0;
    ASSERT_TRUE(Run(0xEC576003));  // TMRRC R6, R7, wR3
    EXPECT_EQ(cpu->gpr[6], 0x89ABCDEFu);
    EXPECT_EQ(cpu->gpr[7], 0x01234567u);
    EXPECT_FALSE(Run(0xEC454103));  // MCRR of coprocessor 1
    EXPECT_FALSE(Run(0xEC454013));  // opcode 1

    // TMIA, TMIAPH, TMIAxy add to the full 64 bits, wR(op2 + 8 x coprocessor).
    s = {};
    s.wR[1] = 5;
    cpu->gpr[2] = 0xFFFFFFFF;
    cpu->gpr[3] = 3;
    ASSERT_TRUE(Run(0xEE203032));  // TMIA wR1, R2, R3
    EXPECT_EQ(s.wR[1], 2u);
    cpu->gpr[2] = 0x0002FFFF;
    cpu->gpr[3] = 0x00030004;
    ASSERT_TRUE(Run(0xEE283132));  // TMIAPH wR9, R2, R3
    EXPECT_EQ(s.wR[9], uint64_t(6 - 4));
    ASSERT_TRUE(Run(0xEE2E3052));  // TMIATB wR2, R2, R3: top of R2 x bottom of R3
    EXPECT_EQ(s.wR[2], 8u);
    EXPECT_EQ(s.wCon, 0);
    EXPECT_FALSE(Run(0xEE243032));  // CRn 4

    // The transfers the unit does not have are undefined.
    for (uint32_t word : {0xEE412010u, 0xEE612011u, 0xEE112071u, 0xEE112030u, 0xEE13F130u, 0xEE13F150u,
                          0xEE13F171u}) {
        EXPECT_FALSE(Run(word)) << std::hex << word;
    }
}

TEST_F(WmmxTest, LoadsAndStores) {
    cpu->gpr[2] = 0x100;
    bus.Put32(0x104, 0xCAFEF00D);
    bus.Put32(0x108, 0x12345678);
    bus.Put32(0x10C, 0xABCD0123);
    s.wR[1] = ~0ull;
    ASSERT_TRUE(Run(0xED921101));  // WLDRW wR1, [R2, #4]: the high word cleared
    EXPECT_EQ(s.wR[1], 0xCAFEF00Du);
    EXPECT_EQ(s.wCon, 2);
    cpu->gpr[2] = 0x110;
    ASSERT_TRUE(Run(0xED721102));  // WLDRD wR1, [R2, #-8]!
    EXPECT_EQ(s.wR[1], 0xABCD012312345678u);
    EXPECT_EQ(cpu->gpr[2], 0x108u);
    s.wR[3] = 0x1122334455667788;
    cpu->gpr[2] = 0x200;
    ASSERT_TRUE(Run(0xECA23005));  // WSTRB wR3, [R2], #5: offsets of bytes are not scaled
    EXPECT_EQ(bus.memory[0x200], 0x88);
    EXPECT_EQ(bus.memory[0x201], 0);
    EXPECT_EQ(cpu->gpr[2], 0x205u);
    cpu->gpr[2] = 0x100;
    ASSERT_TRUE(Run(0xEDD23006));  // WLDRH wR3, [R2, #6]
    EXPECT_EQ(s.wR[3], 0xCAFEu);

    // Control registers: the unconditional form with N = 0.
    cpu->gpr[2] = 0x104;
    ASSERT_TRUE(Run(0xFD928100));  // WLDRW wCGR0, [R2]
    EXPECT_EQ(s.wCGR[0], 0xCAFEF00Du);
    ASSERT_TRUE(Run(0xFD928000));  // the same on coprocessor 0
    ASSERT_TRUE(Run(0xFD921100));  // WLDRW wCon: bits 0-1 only
    EXPECT_EQ(s.wCon, 1);
    s.wCon = 0;
    s.wCSSF = 0x5A;
    cpu->gpr[2] = 0x300;
    ASSERT_TRUE(Run(0xFD822100));  // WSTRW wCSSF, [R2]
    EXPECT_EQ(bus.Get32(0x300), 0x5Au);
    EXPECT_EQ(s.wCon, 1);
    EXPECT_FALSE(Run(0xFDD28100));  // N = 1
    EXPECT_FALSE(Run(0xFD920100));  // WLDRW wCID
    EXPECT_FALSE(Run(0xFD924100));  // CRd 4 names no control register

    // An address that cannot be reached is an undefined instruction, not an abort.
    cpu->gpr[2] = 0x20000;
    EXPECT_FALSE(Run(0xED921101));
    EXPECT_EQ(cpu->cp15->far, 0u);
}

}  // namespace
