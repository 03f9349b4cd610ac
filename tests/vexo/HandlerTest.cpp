// The handlers' own values where qemu-user cannot serve as the oracle: exception returns, mode
// switches, interworking writes of PC and the forms that qemu reads differently.
#include <gtest/gtest.h>

#include <memory>

#include "ArmRig.h"
#include "FlatBus.h"
#include "vexo/Decoder.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class HandlerTest : public testing::Test {
protected:
    void SetUp() override {
        cpu = CreateTestCpu(&bus, kMemModelMmu);
    }
    void TearDown() override { cpuDestroy(cpu); }

    void Run(uint32_t word, uint32_t address = 0x1000, bool thumb = false) { RunWord(cpu, word, address, thumb); }

    FlatBus bus{0x1000};
    ArmCpu* cpu = nullptr;
};

TEST_F(HandlerTest, PcOperandsPerInstance) {
    Run(0xE28F0000);                 // ADD R0, PC, #0
    EXPECT_EQ(cpu->gpr[0], 0x1008u);
    cpu->gpr[1] = 0;
    cpu->gpr[2] = 1;
    Run(0xE08F0211);                 // ADD R0, PC, R1, LSL R2
    EXPECT_EQ(cpu->gpr[0], 0x1008u);
    Run(0xE1A0000F, 0x1000, true);   // Thumb instance of MOV R0, PC
    EXPECT_EQ(cpu->gpr[0], 0x1004u);
    // PC as Rs: the low byte of the stored R15, instruction + 4.
    cpu->gpr[2] = 1;
    Run(0xE1A00F12, 0x10F8);         // MOV R0, R2, LSL PC
    EXPECT_EQ(cpu->gpr[0], 0u);      // shift by 0xFC: LSL by more than 32
    Run(0xE1A00F12, 0x1000);         // R15 = 0x1004: shift by 4
    EXPECT_EQ(cpu->gpr[0], 0x10u);
    // A multiply reads R15 as stored: instruction + 4.
    cpu->gpr[1] = 1;
    Run(0xE000019F);                 // MUL R0, PC, R1
    EXPECT_EQ(cpu->gpr[0], 0x1004u);
}

TEST_F(HandlerTest, WritingPcWithoutSInterworks) {
    cpu->gpr[0] = 0x2001;
    Run(0xE1A0F000);  // MOV PC, R0
    EXPECT_EQ(cpu->gpr[15], 0x2000u);
    EXPECT_EQ(cpu->flagT, 1);
    EXPECT_EQ(cpu->stopFlags, kStopRedispatch);

    cpu->flagT = 0;
    cpu->stopFlags = 0;
    cpu->gpr[0] = 0x2002;
    Run(0xE1A0F000);
    EXPECT_EQ(cpu->gpr[15], 0x2002u);  // bit 1 stays
    EXPECT_EQ(cpu->flagT, 0);
    EXPECT_EQ(cpu->stopFlags, 0u);

    // A compare with Rd = 15 only sets flags.
    cpu->gpr[1] = 5;
    cpu->gpr[2] = 5;
    Run(0xE151F002);  // CMP R1, R2 with Rd = PC
    EXPECT_EQ(cpu->gpr[15], 0x1004u);
    EXPECT_EQ(cpu->flagsNZCV, 0x60000000u);
}

TEST_F(HandlerTest, ExceptionReturnsRestoreTheCpsr) {
    struct Case {
        const char* name;
        uint8_t mode;
        uint32_t spsr;
        uint32_t word;
        uint32_t lr;
        uint32_t pc;
        uint8_t newMode;
        uint8_t thumb;
    } cases[] = {
        {"MOVS PC, LR from svc to usr", kModeSvc, 0x60000010, 0xE1B0F00E, 0x3000, 0x3000, kModeUsr, 0},
        {"SUBS PC, LR, #4 from irq to Thumb svc", kModeIrq, 0x00000033, 0xE25EF004, 0x3006, 0x3002, kModeSvc, 1},
        {"MOVS PC, LR from sys to usr", kModeSys, 0x80000010, 0xE1B0F00E, 0x3000, 0x3000, kModeUsr, 0},
        {"MOVS PC, LR from svc to fiq", kModeSvc, 0x000000D1, 0xE1B0F00E, 0x3002, 0x3002, kModeFiq, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(cpuWriteCpsr(cpu, 0xC0 | c.mode));
        for (int i = 8; i < 13; ++i) cpu->gpr[i] = 0x800 + i;
        for (int i = 0; i < 5; ++i) cpu->fiqSwapRegs[i] = 0xF08 + i;
        cpu->modeBanks[kBankUsr] = {0x1113, 0x1114, 0};
        cpu->modeBanks[kBankFiq] = {0xF13, 0xF14, 0xF5};
        cpu->gpr[13] = 0x5513;
        cpu->gpr[14] = c.lr;
        cpu->spsr = c.spsr;
        cpu->stopFlags = 0;
        Run(c.word);
        EXPECT_EQ(cpu->curMode, c.newMode) << c.name;
        EXPECT_EQ(cpu->gpr[15], c.pc) << c.name;
        EXPECT_EQ(cpu->flagT, c.thumb) << c.name;
        EXPECT_EQ(cpu->stopFlags & kStopRedispatch, c.thumb ? kStopRedispatch : 0u) << c.name;
        EXPECT_EQ(cpu->flagsNZCV, c.spsr & 0xF0000000) << c.name;
        EXPECT_EQ(cpu->privileged, c.newMode != kModeUsr) << c.name;
        if (c.mode == kModeSys) {
            EXPECT_EQ(cpu->gpr[13], 0x5513u) << c.name;  // usr and sys share their bank
        } else if (c.newMode == kModeUsr) {
            EXPECT_EQ(cpu->gpr[13], 0x1113u) << c.name;
            EXPECT_EQ(cpu->modeBanks[kBankSvc].r13, 0x5513u) << c.name;
            EXPECT_EQ(cpu->modeBanks[kBankSvc].spsr, c.spsr) << c.name;
        }
        if (c.newMode == kModeFiq) {
            EXPECT_EQ(cpu->gpr[8], 0xF08u) << c.name;
            EXPECT_EQ(cpu->gpr[13], 0xF13u) << c.name;
            EXPECT_EQ(cpu->spsr, 0xF5u) << c.name;
        }
    }
}

TEST_F(HandlerTest, ReturnToAReservedModeIsUndefinedAndSwitchesNothing) {
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
    cpu->spsr = 0x00000015;
    cpu->gpr[14] = 0x3000;
    CaptureStderr();
    Run(0xE1B0F00E, 0x2000);  // MOVS PC, LR
    std::string err = GetCapturedStderr();
    EXPECT_EQ(err, "Invalid mode passed to cpuPrvModeToBankedRegsPtr()\n");
    EXPECT_EQ(cpu->curMode, kModeUnd);
    EXPECT_EQ(cpu->gpr[14], 0x2004u);
    EXPECT_EQ(cpu->spsr, 0xD3u);  // the CPSR of the refused instruction
    EXPECT_EQ(cpu->modeBanks[kBankSvc].r14, 0x3000u);
}

TEST_F(HandlerTest, FailedConditionChangesNothing) {
    cpu->flagsNZCV = 0;  // EQ fails
    cpu->gpr[0] = 0x2001;
    Run(0x01A0F000);     // MOVEQ PC, R0
    EXPECT_EQ(cpu->gpr[15], 0x1004u);
    EXPECT_EQ(cpu->flagT, 0);
    Run(0x01B0F00E);     // MOVSEQ PC, LR
    EXPECT_EQ(cpu->curMode, kModeSvc);
}

TEST_F(HandlerTest, LongMultiplyIntoOneRegisterKeepsTheHighWord) {
    cpu->gpr[1] = 0xFFFFFFFF;
    cpu->gpr[2] = 0xFFFFFFFF;
    Run(0xE0844291);  // UMULL R4, R4, R1, R2
    EXPECT_EQ(cpu->gpr[4], 0xFFFFFFFEu);
    cpu->flagsNZCV = 0x30000000;
    cpu->gpr[1] = 0x10000;
    cpu->gpr[2] = 0x10000;
    Run(0xE0954291);  // UMULLS R4, R5, R1, R2: 2^32
    EXPECT_EQ(cpu->gpr[5], 1u);
    EXPECT_EQ(cpu->gpr[4], 0u);
    EXPECT_EQ(cpu->flagsNZCV, 0x30000000u);  // N and Z clear, C and V kept
}

// MSR SPSR writes the bytes its field mask names (f: 31-24, s: 23-16, x: 15-8, c: 7-0) and
// keeps the others, in every form.
TEST_F(HandlerTest, MsrSpsrWritesTheFieldsOfItsMask) {
    struct Case {
        uint32_t word;
        const char* text;
        uint32_t expected;
    };
    const Case cases[] = {
        {0xE160F003, "MSR SPSR_, R3 (no field)", 0x12345678},
        {0xE161F003, "MSR SPSR_c, R3", 0x123456D7},
        {0xE162F003, "MSR SPSR_x, R3", 0x1234E178},
        {0xE164F003, "MSR SPSR_s, R3", 0x12C35678},
        {0xE168F003, "MSR SPSR_f, R3", 0xA5345678},
        {0xE169F003, "MSR SPSR_fc, R3", 0xA53456D7},
        {0xE16FF003, "MSR SPSR_fsxc, R3", 0xA5C3E1D7},
        {0xE368F20F, "MSR SPSR_f, #0xF0000000", 0xF0345678},
        {0xE361F0D3, "MSR SPSR_c, #0xD3", 0x123456D3},
        {0xE36CF4FF, "MSR SPSR_fs, #0xFF000000", 0xFF005678},
        {0xE161F00F, "MSR SPSR_c, PC (instruction + 8)", 0x12345608},
        {0xE16FF00F, "MSR SPSR_fsxc, PC", 0x00001008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        cpu->spsr = 0x12345678;
        cpu->gpr[3] = 0xA5C3E1D7;
        cpu->stopFlags = 0;
        Run(c.word);
        EXPECT_EQ(cpu->spsr, c.expected);
        EXPECT_EQ(cpu->curMode, kModeSvc);  // the CPSR is not touched
        EXPECT_EQ(cpu->stopFlags, 0u);
    }
}

TEST_F(HandlerTest, UndefinedWordsLogAndTrap) {
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0x600000D3));
    CaptureStderr();
    Run(0xE7F000F0, 0x2000);
    EXPECT_EQ(GetCapturedStderr(), "Invalid instr 0xe7f000f0 seen at 0x00002000 with CPSR 0x600000d3\n");
    EXPECT_EQ(cpu->curMode, kModeUnd);
    EXPECT_EQ(cpu->gpr[14], 0x2004u);
    EXPECT_EQ(cpu->gpr[15], 4u);
    CaptureStderr();
    Run(0xE7F000F0, 0x2000, true);
    GetCapturedStderr();
    EXPECT_EQ(cpu->gpr[14], 0x2002u);
}

TEST_F(HandlerTest, BranchesPerInstance) {
    Run(0xEA000010);                     // B with offset 0x10
    EXPECT_EQ(cpu->gpr[15], 0x1048u);
    cpu->flagT = 1;
    Run(0xEA000010, 0x1000, true);       // the Thumb B of the same field
    EXPECT_EQ(cpu->gpr[15], 0x1024u);
    EXPECT_EQ(cpu->flagT, 1);
    cpu->flagT = 0;
    Run(0xEBFFFFFE);                     // BL to itself
    EXPECT_EQ(cpu->gpr[15], 0x1000u);
    EXPECT_EQ(cpu->gpr[14], 0x1004u);
    cpu->stopFlags = 0;
    Run(0xFB000000);                     // BLX with H: Thumb at + 10
    EXPECT_EQ(cpu->gpr[15], 0x100Au);
    EXPECT_EQ(cpu->flagT, 1);
    EXPECT_EQ(cpu->stopFlags, kStopRedispatch);
    cpu->flagT = 0;
    cpu->gpr[14] = 0x4001;
    Run(0xE12FFF3E);                     // BLX LR branches to the old LR
    EXPECT_EQ(cpu->gpr[15], 0x4000u);
    EXPECT_EQ(cpu->gpr[14], 0x1004u);
    EXPECT_EQ(cpu->flagT, 1);
}

}  // namespace
