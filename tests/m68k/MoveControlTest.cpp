// Moves, MOVEM/MOVEP, address and register instructions, program control and status register
// instructions on the flat test device: the count of every row against the timing tables, the
// order of accesses, and the edge cases where this core's results are its own (the cases the
// qemu harness leaves out).
#include <gtest/gtest.h>

#include <vector>

#include "InstructionRunner.h"
#include "m68k/InstructionDefinitions.h"
#include "m68k/M68kHandlers.h"

namespace {

using namespace m68k;

// Matches kRunAddress.
constexpr uint32_t kCode = 0x1000;
// Top of the supervisor stack; exception frames are built below it.
constexpr uint32_t kStack = 0x8000;
constexpr uint32_t kData = 0x4000;

// Each vector gets its own handler address (vector 3 maps to 0x20300), so a loaded PC names the
// vector taken.
uint32_t VectorAddress(uint32_t v) { return 0x20000 + 0x100 * v; }

// Reset leaves VBR at 0, so the 64 longs fill the vector table at 0 through 0xFF.
void ResetDevice() {
    ResetIntoSupervisor(kCode, kStack);
    for (uint32_t v = 0; v < 64; ++v) FlatGlue::Poke32(4 * v, VectorAddress(v));
}

// Writes at the current PC, so tests that move regs.pc place their code there.
void Program(std::initializer_list<uint16_t> words) {
    uint32_t a = regs.pc;
    for (uint16_t w : words) {
        FlatGlue::Poke16(a, w);
        a += 2;
    }
}

// SetUp also installs supervisor mode and the vector table, which FlatInstructionTest's plain
// Reset does not.
class MoveControlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildFlatDispatch(); }
    void SetUp() override { ResetDevice(); }
};

// ---- Counts of every row -------------------------------------------------------------------

enum Category { kRegister, kIndirect, kDisplaced, kAbsLong, kPcRelative, kImmediate };

// Groups modes by their cost. Immd and any other mode fall to the default.
Category CategoryOf(Mode m) {
    switch (m) {
        case Dreg: case Areg: return kRegister;
        case Aind: case Aipi: case Apdi: return kIndirect;
        case Ad16: case Ad8r: case absw: return kDisplaced;
        case absl: return kAbsLong;
        case PC16: case PC8r: return kPcRelative;
        default: return kImmediate;
    }
}

// MOVE's operand costs, byte/word and long.
int MoveCost(Mode m, Size z, bool source) {
    // Returns -1 for PC-relative or immediate destinations, which MOVE cannot encode. For example,
    // MOVE.L d16(An),abs.L totals 2 + 6 + 8 = 16.
    const bool l = z == kLong;
    switch (CategoryOf(m)) {
        case kRegister: return 0;
        case kIndirect: return l ? 4 : 2;
        case kDisplaced: return l ? 6 : 4;
        case kAbsLong: return l ? 8 : 6;
        case kPcRelative: return source ? (l ? 6 : 4) : -1;
        case kImmediate: return source ? (l ? 4 : 2) : -1;
    }
    return -1;
}

// 2 / 4 / 6 / 8 by category: the status register and Scc tables.
int ByCategory(Mode m, int reg, int indirectOrImmediate, int displacedOrPc, int absLong) {
    switch (CategoryOf(m)) {
        case kRegister: return reg;
        case kIndirect: return indirectOrImmediate;
        case kDisplaced: case kPcRelative: return displacedOrPc;
        case kAbsLong: return absLong;
        case kImmediate: return indirectOrImmediate;
    }
    return -1;
}

// Bytes of extension words: 2 for displaced, abs.W and PC-relative modes, 4 for abs.L.
int Length(Mode m) {
    switch (CategoryOf(m)) {
        case kDisplaced: case kPcRelative: return 2;
        case kAbsLong: return 4;
        default: return 0;
    }
}

// The count the tables give each row of the five families; -1 for rows of other families.
int ExpectedCount(const DecodedOpcode& f) {
    // For example, MOVE.W (A0),D1 gives 2 + 2 + 0 = 4, CLR.L abs.L gives 6 + 4 = 10, and PEA
    // d16(An) gives 2 + 2 + 4 = 8.
    switch (f.mnemonic) {
        case MOVE:
            // MOVEQ decodes as MOVE with an immi source and has a fixed cost.
            if (f.smode == immi) return 2;  // MOVEQ
            return 2 + MoveCost(f.smode, f.size, true) + MoveCost(f.dmode, f.size, false);
        case MOVEA: return 2 + MoveCost(f.smode, f.size, true);
        case MVMEL: case MVMLE: return 4 + Length(f.dmode);
        case MVPMR: case MVPRM: return 4;
        case LEA: return 2 + Length(f.smode);
        case PEA: return 2 + Length(f.smode) + 4;
        case LINK: return 8;
        case UNLK: return 6;
        case EXG: case SWAP: case EXT: return 2;
        case CLR:
            if (f.smode == Dreg) return 2;
            return (f.size == kLong ? 6 : 4) + Length(f.smode);
        // Byte, word and long displacements cost 2, 4 and 6.
        case Bcc: case BSR: return f.size == kByte ? 2 : f.size == kWord ? 4 : 6;
        case DBcc: return 4;
        case Scc: return ByCategory(f.smode, 2, 4, 6, 8);
        case JMP: case JSR: return 2 + Length(f.smode);
        case RTS: return 2;
        case RTR: case RTE: case RTD: return 8;
        case TRAP: case TRAPV: case NOP: case RESET: return 2;
        case STOP: return 4;
        case MVSR2: return ByCategory(f.smode, 2, 4, 6, 8);
        case MV2SR: return ByCategory(f.smode, 2, 4, 6, 8);
        case ORSR: case ANDSR: case EORSR: return 4;
        case MVR2USP: case MVUSP2R: return 2;
        default: return -1;
    }
}

// Each row starts from a fresh device with zeroed extension words, so every row's count is
// measured alone.
TEST_F(MoveControlTest, CountOfEveryRow) {
    int rows = 0;
    for (uint16_t op : kFormOpcodes) {
        const DecodedOpcode f = DecodeOpcode(op);
        const int expected = ExpectedCount(f);
        if (expected < 0) continue;
        ++rows;
        ResetDevice();
        // All address registers point at kData, and then A7 gets the stack back.
        for (int i = 0; i < 8; ++i) regs.reg[8 + i] = kData;
        regs.reg[15] = kStack;
        // Extension words: zero displacements and index D0.W = 0, absolute addresses in the
        // data area, and the stack holding a return address for the returns.
        for (uint32_t a = kCode + 2; a < kCode + 12; a += 2) FlatGlue::Poke16(a, 0);
        // Every extension word becomes 0x4000. An abs.L operand then reads 0x40004000, which the
        // 24-bit mask turns into 0x004000, inside the data area.
        if (f.smode == absw || f.smode == absl || f.dmode == absw || f.dmode == absl) {
            FlatGlue::Poke16(kCode + 2, kData);
            FlatGlue::Poke16(kCode + 4, kData);
            FlatGlue::Poke16(kCode + 6, kData);
            FlatGlue::Poke16(kCode + 8, kData);
        }
        // Returns pop even addresses from these longs.
        FlatGlue::Poke32(kStack, 0x3000);
        FlatGlue::Poke32(kStack + 4, 0x3000);
        FlatGlue::Poke16(kCode, op);
        EXPECT_EQ(FlatGlue::Step(), static_cast<uint32_t>(expected))
            << std::hex << op << " " << kMnemonicNames[f.mnemonic];
    }
    // The sum, 637, must equal the number of rows ExpectedCount accepts.
    EXPECT_EQ(rows, 305 + 32 + 47 + 215 + 38);
}

// ---- Access order ----------------------------------------------------------------------------

struct SameRegisterCase {
    const char* text;
    uint16_t opcode;
    uint32_t readAt;   // 0: no memory read
    uint32_t writeAt;  // 0: no memory write
    // A0 after the instruction.
    uint32_t a0After;
};

// The read and write addresses show when the shared register's update takes effect. For example,
// MOVE.L (A0)+,-(A0) reads at a, steps to a + 4, comes back to a and writes at a.
TEST_F(MoveControlTest, SameRegisterInBothOperands) {
    constexpr uint32_t a = 0x4100;
    const SameRegisterCase cases[] = {
        {"MOVE.W (A0)+,(A0)+", 0x30D8, a, a + 2, a + 4},
        {"MOVE.W -(A0),-(A0)", 0x3120, a - 2, a - 4, a - 4},
        {"MOVE.L (A0)+,-(A0)", 0x2118, a, a, a},
        {"MOVE.L -(A0),(A0)+", 0x20E0, a - 4, a - 4, a},
        {"MOVE.L A0,-(A0)", 0x2108, 0, a - 4, a - 4},
        {"MOVE.W A0,(A0)+", 0x30C8, 0, a, a + 2},
    };
    for (const auto& c : cases) {
        ResetDevice();
        regs.reg[8] = a;
        FlatGlue::Poke32(a - 4, 0x11112222);
        FlatGlue::Poke32(a, 0x33334444);
        Program({c.opcode});
        FlatGlue::accesses.clear();
        FlatGlue::recordAccesses = true;
        FlatGlue::Step();
        std::vector<FlatAccess> data;
        // Drops the accesses in the code window, so only operand accesses remain.
        for (const auto& x : FlatGlue::accesses) {
            if (x.address < kCode || x.address >= kCode + 0x100) data.push_back(x);
        }
        size_t i = 0;
        if (c.readAt) {
            ASSERT_LT(i, data.size()) << c.text;
            EXPECT_EQ(data[i].kind, FlatAccess::kRead) << c.text;
            EXPECT_EQ(data[i].address, c.readAt) << c.text;
            ++i;
        }
        ASSERT_LT(i, data.size()) << c.text;
        EXPECT_EQ(data[i].kind, FlatAccess::kWrite) << c.text;
        EXPECT_EQ(data[i].address, c.writeAt) << c.text;
        if (!c.readAt) {
            // The value written is A0 from before the predecrement: the full a for the long form,
            // and 0x4100 for the word form.
            EXPECT_EQ(data[i].value, c.opcode == 0x2108 ? a : (a & 0xFFFF)) << c.text;
        }
        // Nothing beyond the expected read and write.
        EXPECT_EQ(data.size(), i + 1) << c.text;
        EXPECT_EQ(regs.reg[8], c.a0After) << c.text;
    }
}

// The loaded value replaces the stepped A0, and the word form sign-extends 0x8001 to 0xFFFF8001.
TEST_F(MoveControlTest, MoveaFromItsOwnRegister) {
    regs.reg[8] = 0x4100;
    FlatGlue::Poke32(0x4100, 0x12345678);
    Program({0x2058});  // MOVEA.L (A0)+,A0
    FlatGlue::Step();
    EXPECT_EQ(regs.reg[8], 0x12345678u);
    ResetDevice();
    regs.reg[8] = 0x4100;
    FlatGlue::Poke16(0x40FE, 0x8001);
    Program({0x3060});  // MOVEA.W -(A0),A0
    FlatGlue::Step();
    EXPECT_EQ(regs.reg[8], 0xFFFF8001u);
}

TEST_F(MoveControlTest, MovepUsesEveryOtherByte) {
    regs.reg[8] = 0x4100;
    regs.reg[0] = 0x11223344;
    Program({0x01C8, 0x0000});  // MOVEP.L D0,0(A0)
    FlatGlue::recordAccesses = true;
    FlatGlue::Step();
    std::vector<uint32_t> writes;
    for (const auto& x : FlatGlue::accesses) {
        if (x.kind == FlatAccess::kWrite) {
            EXPECT_EQ(x.size, 1);
            writes.push_back(x.address << 8 | x.value);
        }
    }
    // Each entry packs address << 8 | value. D0's bytes go, high byte first, to 0x4100, 0x4102,
    // 0x4104 and 0x4106.
    EXPECT_EQ(writes, (std::vector<uint32_t>{0x410011, 0x410222, 0x410433, 0x410644}));
    EXPECT_EQ(FlatGlue::Peek8(0x4101), 0u);

    ResetDevice();
    regs.reg[8] = 0x4101;  // odd: bytes have no alignment rule
    regs.reg[0] = 0x12345678;
    FlatGlue::Poke8(0x4101, 0xAB);
    FlatGlue::Poke8(0x4103, 0xCD);
    Program({0x0108, 0x0000});  // MOVEP.W 0(A0),D0
    FlatGlue::Step();
    EXPECT_EQ(regs.reg[0], 0x1234ABCDu);
    EXPECT_TRUE(FlatGlue::exceptions.empty());
}

// Mask 0x0804 selects D2 (bit 2) and A3 (bit 11). Word loads sign-extend into both kinds of
// register.
TEST_F(MoveControlTest, MovemReadsOneAccessPerRegister) {
    regs.reg[8] = 0x4100;
    FlatGlue::Poke16(0x4100, 0x8001);
    FlatGlue::Poke16(0x4102, 0x7FFF);
    Program({0x4C90, 0x0804});  // MOVEM.W (A0),D2/A3
    FlatGlue::recordAccesses = true;
    FlatGlue::Step();
    int dataReads = 0;
    for (const auto& x : FlatGlue::accesses) {
        if (x.address >= 0x4000) {
            ++dataReads;
            EXPECT_EQ(x.size, 2);
            EXPECT_LT(x.address, 0x4104u) << "nothing beyond the last register";
        }
    }
    EXPECT_EQ(dataReads, 2);
    EXPECT_EQ(regs.reg[2], 0xFFFF8001u);
    EXPECT_EQ(regs.reg[11], 0x00007FFFu);
}

TEST_F(MoveControlTest, MovemPostincrementWithItsRegisterInTheList) {
    // Mask 0x0103 selects D0, D1 and A0. Three longs are read from 0x4000, and A0 ends at 0x400C
    // rather than the loaded 0xA2.
    regs.reg[8] = 0x1000 + 0x3000;
    for (uint32_t i = 0; i < 3; ++i) FlatGlue::Poke32(0x4000 + 4 * i, 0xA0 + i);
    Program({0x4CD8, 0x0103});  // MOVEM.L (A0)+,D0-D1/A0
    FlatGlue::Step();
    EXPECT_EQ(regs.reg[0], 0xA0u);
    EXPECT_EQ(regs.reg[1], 0xA1u);
    EXPECT_EQ(regs.reg[8], 0x400Cu) << "the final address replaces the loaded value";
}

// In predecrement the mask is reversed, so bit 15 is D0 and bit 0 is A7. The count 4 comes from
// the MVMLE row with no extension bytes.
TEST_F(MoveControlTest, MovemPredecrementStoresTheInitialRegister) {
    regs.reg[15] = 0x2000;
    regs.reg[0] = 0xD0D0D0D0;
    Program({0x48E7, 0x8001});  // MOVEM.L D0/A7,-(A7)
    EXPECT_EQ(FlatGlue::Step(), 4u);
    EXPECT_EQ(FlatGlue::Peek32(0x1FFC), 0x00002000u) << "A7 before the instruction";
    EXPECT_EQ(FlatGlue::Peek32(0x1FF8), 0xD0D0D0D0u);
    EXPECT_EQ(regs.reg[15], 0x1FF8u);
}

// LINK lowers A7 to 0x3FFC and pushes that value there; the zero displacement then leaves A7
// unchanged.
TEST_F(MoveControlTest, LinkAndUnlinkOnA7) {
    regs.reg[15] = 0x1000 + 0x3000;
    Program({0x4E57, 0x0000});  // LINK A7,#0
    EXPECT_EQ(FlatGlue::Step(), 8u);
    EXPECT_EQ(FlatGlue::Peek32(0x3FFC), 0x3FFCu) << "the lowered A7 is pushed";
    EXPECT_EQ(regs.reg[15], 0x3FFCu);

    ResetDevice();
    regs.reg[15] = 0x5000;
    FlatGlue::Poke32(0x5000, 0x00006000);
    Program({0x4E5F});  // UNLK A7
    // UNLK loads A7 from A7, and then the popped long becomes A7.
    EXPECT_EQ(FlatGlue::Step(), 6u);
    EXPECT_EQ(regs.reg[15], 0x6000u) << "the long read, not plus 4";
}

// ---- Program control and supervisor-only behaviour -------------------------------------------

TEST_F(MoveControlTest, LongBranchRaisesAddressErrorWhenTaken) {
    // When taken, a BEQ with byte displacement $FF raises vector 3 but still returns 6. The
    // frame's PC long sits 10 bytes above the final A7.
    flagZ = 1;
    Program({0x67FF});  // BEQ.L
    EXPECT_EQ(FlatGlue::Step(), 6u);
    EXPECT_EQ(FlatGlue::exceptions, std::vector<int32_t>{3});
    EXPECT_EQ(FlatGlue::Peek32(regs.reg[15] + 10), kCode + 2) << "stacked PC";
    ResetDevice();
    flagZ = 0;
    Program({0x67FF});
    FlatGlue::Step();
    EXPECT_TRUE(FlatGlue::exceptions.empty());
    // Not taken, the PC passes only the opcode word.
    EXPECT_EQ(regs.pc, kCode + 2);
}

// BSR with $FF does take a 32-bit displacement: 0x2002 + 0x10000 gives 0x12002, and 0x2006, the
// address past the displacement, is pushed.
TEST_F(MoveControlTest, BsrLongBranchesWithA32BitDisplacement) {
    regs.pc = 0x2000;
    Program({0x61FF, 0x0001, 0x0000});
    EXPECT_EQ(FlatGlue::Step(), 6u);
    EXPECT_EQ(regs.pc, 0x12002u);
    EXPECT_EQ(FlatGlue::Peek32(regs.reg[15]), 0x2006u);
}

// DBF decrements the low word only. 0x0000 wraps to 0xFFFF and falls through to kCode + 4, while
// 0x0001 becomes 0 and branches to kCode + 0x12.
TEST_F(MoveControlTest, DbfDecrementsTheLowWordOnly) {
    struct Case { uint32_t d0, after; uint32_t pc; } cases[] = {
        {0x00010000, 0x0001FFFF, kCode + 4},
        {0x00010001, 0x00010000, kCode + 2 + 0x10},
    };
    for (const auto& c : cases) {
        ResetDevice();
        regs.reg[0] = c.d0;
        Program({0x51C8, 0x0010});  // DBF D0
        FlatGlue::Step();
        EXPECT_EQ(regs.reg[0], c.after);
        EXPECT_EQ(regs.pc, c.pc);
    }
}

bool ServeJsr(uint32_t, uint32_t) { return true; }

// A hook that returns true leaves the PC on the JSR and pushes nothing.
TEST_F(MoveControlTest, JsrThroughA1ReachesTheHook) {
    regs.reg[9] = 0x3000;
    FlatGlue::jsrHook = &ServeJsr;
    Program({0x4E91});  // JSR (A1)
    EXPECT_EQ(FlatGlue::Step(), 2u);
    EXPECT_EQ(regs.pc, kCode);
    EXPECT_EQ(regs.reg[15], kStack);
}

// The target is taken from A7 before the push, so the PC becomes 0x6004 and kCode + 4 lands at
// 0x5FFC.
TEST_F(MoveControlTest, JsrComputesTheTargetBeforeThePush) {
    regs.reg[15] = 0x6000;
    Program({0x4EAF, 0x0004});  // JSR 4(A7)
    FlatGlue::Step();
    EXPECT_EQ(regs.pc, 0x6004u);
    EXPECT_EQ(FlatGlue::Peek32(0x5FFC), kCode + 4);
}

struct PrivilegedCase {
    const char* text;
    std::vector<uint16_t> words;
    uint32_t count;
};

// In user mode each form raises vector 8 and returns its row's count; the instruction's own
// effects do not occur.
TEST_F(MoveControlTest, PrivilegedFormsInUserModeChangeNothing) {
    const PrivilegedCase cases[] = {
        {"RTE", {0x4E73}, 8},
        {"STOP", {0x4E72, 0x2700}, 4},
        {"RESET", {0x4E70}, 2},
        {"MOVE -(A0),SR", {0x46E0}, 4},
        {"ORI #,SR", {0x007C, 0x0700}, 4},
        {"ANDI #,SR", {0x027C, 0x0000}, 4},
        {"EORI #,SR", {0x0A7C, 0x2000}, 4},
        {"MOVE A0,USP", {0x4E60}, 2},
        {"MOVE USP,A0", {0x4E68}, 2},
    };
    for (const auto& c : cases) {
        ResetDevice();
        regs.s = 0;
        regs.isp = kStack;
        regs.reg[15] = 0x6000;
        regs.reg[8] = 0x4100;
        // A dummy value that the user A7, 0x6000, must replace.
        regs.usp = 0x1234;
        uint32_t a = kCode;
        for (uint16_t w : c.words) {
            FlatGlue::Poke16(a, w);
            a += 2;
        }
        EXPECT_EQ(FlatGlue::Step(), c.count) << c.text;
        EXPECT_EQ(FlatGlue::exceptions, std::vector<int32_t>{8}) << c.text;
        // The supervisor stack starts at isp, so the frame's PC long is at kStack - 4 and holds
        // the instruction's own address.
        EXPECT_EQ(FlatGlue::Peek32(kStack - 4), kCode) << c.text << ": stacked PC at the instruction";
        EXPECT_EQ(regs.reg[8], 0x4100u) << c.text;
        EXPECT_EQ(regs.usp, 0x6000u) << c.text << ": the user A7, saved by the exception";
        EXPECT_FALSE(regs.stopped) << c.text;
        EXPECT_FALSE(FlatGlue::resetRequested) << c.text;
    }
}

TEST_F(MoveControlTest, SupervisorForms) {
    // RTE to user mode: A7 becomes the user stack pointer after the pops.
    regs.usp = 0x6000;
    // The popped SR 0x0000 clears S. After the pops, isp holds kStack and A7 takes usp.
    FlatGlue::Poke16(kStack - 6, 0x0000);
    FlatGlue::Poke32(kStack - 4, 0x3000);
    regs.reg[15] = kStack - 6;
    Program({0x4E73});
    FlatGlue::Step();
    EXPECT_EQ(regs.pc, 0x3000u);
    EXPECT_EQ(regs.s, 0);
    EXPECT_EQ(regs.reg[15], 0x6000u);
    EXPECT_EQ(regs.isp, kStack);

    ResetDevice();
    // The immediate sets a mask of 7 and stops, and the PC moves past the immediate word.
    Program({0x4E72, 0x2700});  // STOP #$2700
    FlatGlue::Step();
    EXPECT_TRUE(regs.stopped);
    EXPECT_EQ(regs.intmask, 7u);
    EXPECT_EQ(regs.pc, kCode + 4);

    ResetDevice();
    Program({0x4E70});  // RESET
    FlatGlue::Step();
    EXPECT_TRUE(FlatGlue::resetRequested);
    EXPECT_EQ(regs.pc, kCode + 2);

    ResetDevice();
    regs.reg[8] = 0x4444;
    // These run in supervisor mode, so both USP moves take effect.
    Program({0x4E60, 0x4E6F});  // MOVE A0,USP; MOVE USP,A7
    FlatGlue::Step();
    FlatGlue::Step();
    EXPECT_EQ(regs.usp, 0x4444u);
    EXPECT_EQ(regs.reg[15], 0x4444u);

    ResetDevice();
    regs.reg[15] = 0x6000;
    regs.usp = 0x5000;
    FlatGlue::Poke16(0x5FFE, 0x0000);
    regs.reg[15] = 0x5FFE;
    Program({0x46DF});  // MOVE (A7)+,SR: pops, then leaves supervisor mode
    FlatGlue::Step();
    EXPECT_EQ(regs.isp, 0x6000u);
    EXPECT_EQ(regs.reg[15], 0x5000u);
}

// The popped 0x00FF sets all five flags, while S and the mask stay as they were.
TEST_F(MoveControlTest, ReturnFromSubroutineForms) {
    regs.reg[15] = 0x6000;
    FlatGlue::Poke16(0x6000, 0x00FF);
    FlatGlue::Poke32(0x6002, 0x3000);
    regs.sr = 0x2700;
    Program({0x4E77});  // RTR
    EXPECT_EQ(FlatGlue::Step(), 8u);
    EXPECT_EQ(flagX + flagN + flagZ + flagV + flagC, 5u);
    EXPECT_EQ(regs.intmask, 7u);
    EXPECT_EQ(regs.s, 1);
    EXPECT_EQ(regs.pc, 0x3000u);

    ResetDevice();
    // RTD pops 0x3000 and then adds 16: 0x6000 + 4 + 0x10 = 0x6014.
    regs.reg[15] = 0x6000;
    FlatGlue::Poke32(0x6000, 0x3000);
    Program({0x4E74, 0x0010});  // RTD #16
    EXPECT_EQ(FlatGlue::Step(), 8u);
    EXPECT_EQ(regs.pc, 0x3000u);
    EXPECT_EQ(regs.reg[15], 0x6014u);
}

TEST_F(MoveControlTest, StatusRegisterEdgeCases) {
    // In user mode with mask 0 the SR is 0, and only D0's low word is written, giving 0xFFFF0000.
    regs.reg[0] = 0xFFFFFFFF;
    regs.s = 0;
    regs.intmask = 0;
    Program({0x40C0});  // MOVE SR,D0 is not privileged on the 68000
    FlatGlue::Step();
    EXPECT_EQ(regs.reg[0], 0xFFFF0000u);
    EXPECT_TRUE(FlatGlue::exceptions.empty());

    ResetDevice();
    flagX = flagN = flagZ = flagV = flagC = 1;
    // Only the flags clear; S and the mask are kept.
    Program({0x023C, 0x0000});  // ANDI #0,CCR
    FlatGlue::Step();
    EXPECT_EQ(flagX + flagN + flagZ + flagV + flagC, 0u);
    EXPECT_EQ(regs.s, 1);
    EXPECT_EQ(regs.intmask, 7u);

    ResetDevice();
    Program({0x0A3C, 0x0001});  // EORI #1,CCR
    FlatGlue::Step();
    EXPECT_EQ(flagC, 1u);

    ResetDevice();
    // The CCR source is word-sized, so A0 advances by 2.
    regs.reg[8] = 0x4100;
    Program({0x44D8});  // MOVE (A0)+,CCR
    FlatGlue::Step();
    EXPECT_EQ(regs.reg[8], 0x4102u);
}

// The source is read as one byte at kCode + 3; nothing is read at kCode + 2.
TEST_F(MoveControlTest, ByteImmediateReadsOnlyItsLowByte) {
    Program({0x103C, 0xFF80});  // MOVE.B #$80,D0 (high byte ignored)
    FlatGlue::recordAccesses = true;
    FlatGlue::Step();
    EXPECT_EQ(regs.reg[0] & 0xFF, 0x80u);
    EXPECT_EQ(flagN, 1u);
    bool readHigh = false, readLow = false;
    for (const auto& x : FlatGlue::accesses) {
        if (x.address == kCode + 2) readHigh = true;
        if (x.address == kCode + 3 && x.size == 1) readLow = true;
    }
    EXPECT_FALSE(readHigh);
    EXPECT_TRUE(readLow);
}

TEST_F(MoveControlTest, MoveqAndMovea) {
    // MOVEQ sign-extends its 8 bits to 32, sets N and Z, and keeps X.
    struct Case { uint16_t opcode; uint32_t value; uint32_t n, z; } cases[] = {
        {0x76FF, 0xFFFFFFFF, 1, 0}, {0x767F, 0x7F, 0, 0}, {0x7600, 0, 0, 1}};
    for (const auto& c : cases) {
        ResetDevice();
        flagX = 1;
        Program({c.opcode});
        FlatGlue::Step();
        EXPECT_EQ(regs.reg[3], c.value);
        EXPECT_EQ(flagN, c.n);
        EXPECT_EQ(flagZ, c.z);
        EXPECT_EQ(flagX, 1u);
    }
    ResetDevice();
    // MOVEA.W sign-extends and leaves the flags alone.
    regs.reg[0] = 0x12348000;
    flagZ = 1;
    Program({0x3040});  // MOVEA.W D0,A0
    FlatGlue::Step();
    EXPECT_EQ(regs.reg[8], 0xFFFF8000u);
    EXPECT_EQ(flagZ, 1u);
}

}  // namespace
