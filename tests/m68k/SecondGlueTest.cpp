// The complete dispatch table under the second glue (ArmSideDevice.h): the forms it replaces,
// its default handlers, recorded exceptions, and faults that restart their instruction; and the
// generated differential program, which must give the same results as on the flat device.
#include <gtest/gtest.h>

#include "ArmSideDevice.h"
#include "QemuCases.h"

namespace {

constexpr uint32_t kCode = 0x1000;

class SecondGlueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gStats = BuildArmSideDispatch();
        gFlatStats = BuildFlatDispatch();
    }
    void SetUp() override {
        ArmSideGlue::Reset();
        regs.pc = kCode;
        regs.reg[15] = 0x8000;
    }
    static void Program(std::initializer_list<uint16_t> words) {
        uint32_t a = kCode;
        for (uint16_t w : words) {
            ArmSideGlue::WriteWord(a, w);
            a += 2;
        }
    }
    static void Unmap(uint32_t address) { ArmSideGlue::unmapped.set(address >> ArmSideGlue::kPageBits); }
    static void MapAll() { ArmSideGlue::unmapped.reset(); }

    static inline DispatchTableStats gStats, gFlatStats;
};

TEST_F(SecondGlueTest, TableHoldsEveryFormOfTheFirst) {
    EXPECT_EQ(gStats.withHandler, gFlatStats.withHandler);
    EXPECT_EQ(gStats.representatives, gFlatStats.representatives);
    EXPECT_EQ(gStats.doubleMatches, 0u);
    // MOVE from SR is privileged only from the 68010 on: it keeps its handler.
    EXPECT_NE(gArmSideDispatch[0x40C0], gArmSideDispatch[0x46C0]);
    EXPECT_EQ(gArmSideDispatch[0x46C7], gArmSideDispatch[0x4E73]) << "every register of a replaced form";
}

// The replaced rows and the default handlers: the PC steps over the opcode, the vector is
// recorded, no frame is written and nothing else changes.
TEST_F(SecondGlueTest, PrivilegedFormsAndDefaultsRecordTheirVector) {
    const struct {
        uint16_t opcode;
        int32_t vector;
        const char* what;
    } cases[] = {
        {0x007C, 48, "ORI to SR"},     {0x027C, 48, "ANDI to SR"}, {0x0A7C, 48, "EORI to SR"},
        {0x46C0, 48, "MOVE D0,SR"},    {0x46FC, 48, "MOVE #,SR"},  {0x46D0, 48, "MOVE (A0),SR"},
        {0x4E60, 48, "MOVE A0,USP"},   {0x4E68, 48, "MOVE USP,A0"}, {0x4E70, 48, "RESET"},
        {0x4E72, 48, "STOP"},          {0x4E73, 48, "RTE"},        {0xA123, 10, "line 1010"},
        {0xF200, 11, "line 1111"},     {0x4AFC, 4, "ILLEGAL"},     {0x4E7A, 4, "MOVEC"},
    };
    for (const auto& c : cases) {
        SetUp();
        regs.s = 1;
        regs.reg[8] = 0x3000;
        Program({c.opcode, 0x2700});
        ArmSideGlue::Step();
        EXPECT_EQ(ArmSideGlue::pending, c.vector) << c.what;
        EXPECT_EQ(regs.pc, kCode + 2) << c.what;
        EXPECT_EQ(regs.reg[15], 0x8000u) << c.what;
        EXPECT_EQ(regs.intmask, 0u) << c.what << ": the status register is not touched";
        EXPECT_EQ(regs.stopped, 0) << c.what;
    }
}

TEST_F(SecondGlueTest, TrapsAreRecordedAndTrap15SkipsItsWord) {
    Program({0x4E4F, 0xA475});  // TRAP #15, system-call word
    ArmSideGlue::Step();
    EXPECT_EQ(ArmSideGlue::pending, 47);
    EXPECT_EQ(regs.pc, kCode + 4);
    EXPECT_EQ(regs.reg[15], 0x8000u) << "no frame";
    regs.pc = kCode;
    Program({0x4E40});  // TRAP #0
    ArmSideGlue::Step();
    EXPECT_EQ(ArmSideGlue::pending, 32);
    EXPECT_EQ(regs.pc, kCode + 2);
}

TEST_F(SecondGlueTest, DivideByZeroIsRecorded) {
    Program({0x83C1});  // DIVS D1,D1 with D1 = 0
    ArmSideGlue::Step();
    EXPECT_EQ(ArmSideGlue::pending, 5);
    EXPECT_EQ(regs.reg[1], 0u);
}

TEST_F(SecondGlueTest, ReturnToTheSentinelIsReported) {
    ArmSideGlue::WriteLong(0x8000, ArmSideGlue::kReturnSentinel);
    Program({0x4E75});  // RTS
    ArmSideGlue::Step();
    EXPECT_EQ(ArmSideGlue::pending, 50);
    regs.pc = kCode;
    regs.reg[8] = 0x2000;
    Program({0x4ED0});  // JMP (A0)
    ArmSideGlue::Step();
    EXPECT_EQ(ArmSideGlue::pending, 0);
    EXPECT_EQ(regs.pc, 0x2000u);
}

// A faulting access leaves the registers, the condition codes and the PC as the instruction
// found them, whatever the handler had changed before it; once the page is mapped the same
// instruction runs whole.
TEST_F(SecondGlueTest, FaultRestartsTheInstruction) {
    const struct {
        const char* what;
        std::initializer_list<uint16_t> code;
        uint32_t unmapped;  // the page the instruction faults in; 0: it reads past the memory
        bool write;
    } cases[] = {
        {"MOVE.L (A0)+,(A1)+", {0x22D8}, 0x5000, true},
        {"ADD.L D0,-(A2)", {0xD1A2}, 0x6000, false},
        {"MOVE.W (d16,A3),D0 past the memory", {0x302B, 0x0010}, 0, false},
        {"JSR (A0) pushing onto an unmapped stack", {0x4E90}, 0x8000, true},
        {"MOVEM.L D0-D3,-(A7) across a page", {0x48E7, 0xF000}, 0x7000, true},
    };
    for (const auto& c : cases) {
        SetUp();
        regs.reg[0] = 0x80000001;  // D0
        regs.reg[8] = 0x4000;      // A0
        regs.reg[9] = 0x5000;      // A1
        regs.reg[10] = 0x6004;     // A2
        regs.reg[11] = ArmSideGlue::kMemorySize - 0x10;  // A3
        regs.reg[15] = 0x8008;     // A7: MOVEM's first two longs land in the page above
        ArmSideGlue::WriteLong(0x4000, 0x11223344);
        ArmSideGlue::WriteLong(0x6000, 0x7FFFFFFF);
        flagX = flagC = 1;
        Program(c.code);
        M68kRestartPoint before;
        before.Take();
        if (c.unmapped) Unmap(c.unmapped);

        ArmSideGlue::Step();
        EXPECT_EQ(ArmSideGlue::fault.code, ArmSideFault::kTranslation) << c.what;
        EXPECT_EQ(ArmSideGlue::fault.write, c.write) << c.what;
        M68kRestartPoint after;
        after.Take();
        EXPECT_EQ(memcmp(&before, &after, sizeof before), 0) << c.what;
        if (!c.unmapped) continue;
        EXPECT_EQ(ArmSideGlue::fault.address >> ArmSideGlue::kPageBits, c.unmapped >> ArmSideGlue::kPageBits) << c.what;

        MapAll();
        ArmSideGlue::Step();
        EXPECT_EQ(ArmSideGlue::fault.code, ArmSideFault::kNone) << c.what;
        EXPECT_NE(regs.pc, kCode) << c.what;
    }
    // The retried MOVEM stored every register once, from the A7 it found.
    EXPECT_EQ(ArmSideGlue::ReadLong(0x7FF8), 0x80000001u);
}

TEST_F(SecondGlueTest, OddProgramCounterFaultsBeforeTheFetch) {
    regs.pc = kCode + 1;
    ArmSideGlue::Step();
    EXPECT_EQ(ArmSideGlue::fault.code, ArmSideFault::kMisaligned);
    EXPECT_EQ(ArmSideGlue::fault.address, kCode + 1);
    EXPECT_EQ(regs.pc, kCode + 1);
}

// The generated differential program on both tables: its TRAP #0 system calls are served by
// the run loop here, as quarvel-vexo serves host stubs; every result slot and the scratch
// memory must be identical.
TEST_F(SecondGlueTest, DifferentialProgramMatchesTheFlatDevice) {
    QemuCaseProgram program;
    ASSERT_TRUE(program.Load("68000"));
    std::vector<uint8_t> flat;
    ASSERT_EQ(RunCasesOnFlatDevice(program, flat), "");

    ArmSideGlue::Reset();
    for (size_t i = 0; i < program.image.size(); ++i) {
        ArmSideGlue::memory[QemuCaseProgram::kLoadAddress + i] = program.image[i];
    }
    regs.pc = program.Entry();
    std::vector<uint8_t> output;
    bool exited = false;
    for (uint64_t steps = 0; !exited; ++steps) {
        ASSERT_LT(steps, 10000000u) << "did not exit";
        ArmSideGlue::Step();
        ASSERT_EQ(ArmSideGlue::fault.code, ArmSideFault::kNone) << std::hex << ArmSideGlue::fault.address;
        if (ArmSideGlue::pending == 32) {
            exited = ServeCaseSyscall(output, [](uint32_t a) { return ArmSideGlue::memory[a]; });
        } else {
            ASSERT_EQ(ArmSideGlue::pending, 0) << "at pc " << std::hex << regs.pc;
        }
    }
    ASSERT_EQ(output.size(), flat.size());
    for (size_t c = 0; c < output.size(); c += QemuCaseProgram::kSlot) {
        const size_t slot = c / QemuCaseProgram::kSlot;
        ASSERT_EQ(0, memcmp(&output[c], &flat[c], std::min(QemuCaseProgram::kSlot, output.size() - c)))
            << (slot < program.names.size() ? program.names[slot] : "scratch memory");
    }
}

}  // namespace
