// SWI with the semihosting console, BKPT, the coprocessor dispatch, the XScale accumulator and
// the Thumb-only handlers: the values qemu-user cannot show (exception entries, privileged
// reads, refusals) and the edges of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArmRig.h"
#include "FlatBus.h"
#include "vexo/Cp15.h"
#include "vexo/Decoder.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"
#include "vexo/Thumb.h"
#include "vexo/XScaleAccumulator.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Every test starts from an MMU-model CPU with high vectors, and FAR/FSR preset to 0x11 and 0x22
// so that a test can tell whether an exception wrote them.
class ExceptionTest : public testing::Test {
protected:
    void SetUp() override { Create(kMemModelMmu); }
    void TearDown() override { cpuDestroy(cpu); }

    // Any existing CPU is destroyed first, so a test may call this again to switch memory model;
    // TearDown then destroys whichever CPU is current.
    void Create(uint8_t model) {
        if (cpu) cpuDestroy(cpu);
        cpu = CreateTestCpu(&bus, model);
        cpu->excVectorBase = 0xFFFF0000;
        cpu->cp15->far = 0x11;
        cpu->cp15->fsr = 0x22;
    }

    void Run(uint32_t word, uint32_t address = 0x1000, bool thumb = false) { RunWord(cpu, word, address, thumb); }
    // A Thumb halfword through the Thumb decoder, as the run loop would.
    void RunThumb(uint16_t halfword, uint32_t address) {
        // R15 holds the address + 2 as the run loop leaves it; the PC-relative cases below show
        // the handlers reading the PC as the address + 4.
        cpu->flagT = 1;
        cpu->instrAddr = address;
        cpu->gpr[15] = address + 2;
        uint32_t word;
        // The decoder returns the handler and writes the word it must be called with, which is
        // what the handler receives next.
        ArmInstrHandler handler = cpuPrvDecodeThumbMmu(halfword, &word);
        handler(cpu, word);
    }
    void PutString(uint32_t address, const std::string& text) {
        // The loop runs to i == size to store a terminating zero, since the console string op
        // reads up to a zero byte.
        for (size_t i = 0; i <= text.size(); ++i) bus.memory[address + i] = uint8_t(i < text.size() ? text[i] : 0);
    }

    // 2 MiB, so 0x200000 is the first address off the bus, which the failure cases rely on.
    FlatBus bus{0x200000};
    ArmCpu* cpu = nullptr;
};

TEST_F(ExceptionTest, SemihostingWritesWithoutRaisingAnything) {
    struct Case {
        const char* name;
        uint32_t word;
        bool thumb;
        uint32_t op;
        uint32_t address;
        std::string err;
    } cases[] = {
        {"ARM string", 0xEF123456, false, 4, 0x2000, "hi"},
        {"ARM character", 0xEF123456, false, 3, 0x2000, "h"},
        {"ARM zero character", 0xEF123456, false, 3, 0x2002, ""},
        {"Thumb string", 0xEF0000AB, true, 4, 0x2000, "hi"},
        {"a string into an unmapped page", 0xEF123456, false, 4, 0x1FFFFE, "ab"
         "R of 1 bytes to 0x00200000 failed!\n"},
        // The guest's bytes reach the terminal escaped; its line ends and tabs stay.
        {"a string with escape sequences", 0xEF123456, false, 4, 0x3000,
         "\\x1b]0;owned\\x07\tline\r\n\\x9b2J\\x5c"},
        {"an escape character", 0xEF123456, false, 3, 0x3000, "\\x1b"},
    };
    PutString(0x2000, "hi");
    // The literal is split after \x9b because a hex escape would otherwise swallow the following
    // 2. ESC, BEL, 0x9B and the backslash come back as \xNN escapes.
    PutString(0x3000, "\x1b]0;owned\x07\tline\r\n\x9b" "2J\\");
    // These two bytes end the bus with no terminator after them. The read prints "ab", then
    // reports the failed one-byte read at 0x200000, still without an abort.
    bus.memory[0x1FFFFE] = 'a';
    bus.memory[0x1FFFFF] = 'b';
    for (const Case& c : cases) {
        ASSERT_TRUE(cpuWriteCpsr(cpu, 0x10));  // user mode: the reads are privileged anyway
        // R2-R14 get known values so a stray write by the handler shows up; R14 = 0x100 + 14 =
        // 0x10E is checked below.
        for (uint32_t i = 2; i < 15; ++i) cpu->gpr[i] = 0x100 + i;
        cpu->gpr[0] = c.op;
        cpu->gpr[1] = c.address;
        CaptureStderr();
        Run(c.word, 0x1000, c.thumb);
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.name;
        EXPECT_EQ(cpu->curMode, kModeUsr) << c.name;
        EXPECT_EQ(cpu->gpr[0], c.op) << c.name;
        EXPECT_EQ(cpu->gpr[1], c.address) << c.name;
        EXPECT_EQ(cpu->gpr[14], 0x10Eu) << c.name;
        EXPECT_EQ(cpu->cp15->far, 0x11u) << c.name;
        EXPECT_EQ(cpu->cp15->fsr, 0x22u) << c.name;
    }
}

TEST_F(ExceptionTest, SwiBkptAndFailedConditions) {
    struct Case {
        const char* name;
        uint32_t word;
        bool thumb;
        uint32_t r0;
        uint8_t mode;
        uint32_t lr, pc;
    } cases[] = {
        {"SWI 0", 0xEF000000, false, 4, kModeSvc, 0x1004, 0xFFFF0008},
        {"SWI 0x123456 with R0 = 5", 0xEF123456, false, 5, kModeSvc, 0x1004, 0xFFFF0008},
        {"the ARM console number in Thumb", 0xEF123456, true, 4, kModeSvc, 0x1002, 0xFFFF0008},
        {"Thumb SWI 0x01", 0xEF000001, true, 4, kModeSvc, 0x1002, 0xFFFF0008},
        {"BKPT", 0xE1200070, false, 0, kModeAbt, 0x1004, 0xFFFF000C},
        {"Thumb BKPT", 0xE1200070, true, 0, kModeAbt, 0x1004, 0xFFFF000C},
    };
    // SWI enters SVC with LR = the next instruction (+4 ARM, +2 Thumb) and PC = base + 8. BKPT
    // enters Abort with LR = the address + 4 in both states and PC = base + 0xC. R0 = 5 and the
    // swapped console numbers are not console calls, so they raise SWI.
    for (const Case& c : cases) {
        ASSERT_TRUE(cpuWriteCpsr(cpu, 0x10));
        cpu->gpr[0] = c.r0;
        cpu->gpr[1] = 0x2000;
        CaptureStderr();
        Run(c.word, 0x1000, c.thumb);
        EXPECT_EQ(GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(cpu->curMode, c.mode) << c.name;
        EXPECT_EQ(cpu->gpr[14], c.lr) << c.name;
        EXPECT_EQ(cpu->gpr[15], c.pc) << c.name;
    }
    // With CPSR 0x10 the Z flag is clear, so EQ fails for both words below: no output, and the
    // mode stays user.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0x10));
    cpu->gpr[0] = 4;
    CaptureStderr();
    Run(0x0F123456);  // SWIEQ with Z clear
    Run(0x01200070);  // BKPTEQ
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(cpu->curMode, kModeUsr);
    // An unknown word raises the exception whatever its condition.
    CaptureStderr();
    Run(0x07F000F0);
    // The message gives the word, its address and the CPSR, each as eight hex digits.
    EXPECT_EQ(GetCapturedStderr(), "Invalid instr 0x07f000f0 seen at 0x00001000 with CPSR 0x00000010\n");
    EXPECT_EQ(cpu->curMode, kModeUnd);
    EXPECT_EQ(cpu->gpr[14], 0x1004u);
}

// What the dispatch passes to the callbacks, recorded by a double.
struct CoprocCall {
    char kind;  // 'm' MCR/MRC, 'c' CDP, 'l' LDC/STC, 'r' MCRR/MRRC
    // Copied from the callback's own argument; the MCRR/MRRC callback has none, so its calls
    // always record false.
    bool two;
    // The field arguments in call order, widened to int so that negative LDC/STC offsets compare
    // as given.
    std::vector<int> args;
};
// The slots pass nullptr as context, so the doubles record into globals that each test clears or
// resets.
std::vector<CoprocCall> gCalls;
// What every double returns; false makes the dispatch treat the access as refused.
bool gAccept = true;

bool McrMrc(ArmCpu*, void*, bool two, uint8_t l, uint8_t op1, uint8_t rd, uint8_t crn, uint8_t crm, uint8_t op2) {
    gCalls.push_back({'m', two, {l, op1, rd, crn, crm, op2}});
    return gAccept;
}
bool Cdp(ArmCpu*, void*, bool two, uint8_t op1, uint8_t crd, uint8_t crn, uint8_t crm, uint8_t op2) {
    gCalls.push_back({'c', two, {op1, crd, crn, crm, op2}});
    return gAccept;
}
bool LdcStc(ArmCpu*, void*, bool two, uint8_t n, uint8_t store, uint8_t crd, uint8_t rn, int32_t offset,
            int32_t writeback, uint8_t option) {
    gCalls.push_back({'l', two, {n, store, crd, rn, offset, writeback, option}});
    return gAccept;
}
bool McrrMrrc(ArmCpu*, void*, uint8_t l, uint8_t opcode, uint8_t rd, uint8_t rn, uint8_t crm) {
    gCalls.push_back({'r', false, {l, opcode, rd, rn, crm}});
    return gAccept;
}

TEST_F(ExceptionTest, CoprocessorDispatchPassesTheFields) {
    // Only slot 1 has callbacks, and bit 1 of cpAccess opens coprocessor 1.
    cpu->coprocSlots[1] = {McrMrc, Cdp, LdcStc, McrrMrrc, nullptr};
    cpu->cpAccess = 1u << 1;
    struct Case {
        const char* name;
        uint32_t word;
        char kind;
        bool two;
        std::vector<int> args;
    } cases[] = {
        {"MCR p1, 2, R3, c4, c5, 6", 0xEE4431D5, 'm', false, {0, 2, 3, 4, 5, 6}},
        {"MRC p1, 0, R3, c4, c5, 0", 0xEE143115, 'm', false, {1, 0, 3, 4, 5, 0}},
        {"MCR2 p1, 0, R3, c4, c5, 0", 0xFE043115, 'm', true, {0, 0, 3, 4, 5, 0}},
        {"CDP p1, 3, c2, c4, c5, 1", 0xEE342125, 'c', false, {3, 2, 4, 5, 1}},
        {"LDC p1, c0, [R2, #-8]", 0xED120102, 'l', false, {0, 0, 0, 2, -2, 0, 0}},
        {"LDC p1, c0, [R2, #8]!", 0xEDB20102, 'l', false, {0, 0, 0, 2, 2, 2, 0}},
        {"LDC p1, c0, [R2], #8", 0xECB20102, 'l', false, {0, 0, 0, 2, 0, 2, 0}},
        {"STCL p1, c3, [R2], {5}", 0xECC23105, 'l', false, {1, 1, 3, 2, 0, 0, 0}},
        {"LDC2 p1, c0, [R2, #-8]!", 0xFD320102, 'l', true, {0, 0, 0, 2, -2, -2, 0}},
        {"MCRR p1, 7, R3, R4, c5", 0xEC443175, 'r', false, {0, 7, 3, 4, 5}},
        {"MRRC2 p1, 7, R3, R4, c5", 0xFC543175, 'r', false, {1, 7, 3, 4, 5}},
    };
    // LDC offsets arrive in words, so #-8 is -2. Pre-indexed without W passes the offset and
    // writeback 0, with W both of them, and post-indexed offset 0 with the writeback.
    for (const Case& c : cases) {
        gCalls.clear();
        Run(c.word);
        ASSERT_EQ(gCalls.size(), 1u) << c.name;
        EXPECT_EQ(gCalls[0].kind, c.kind) << c.name;
        EXPECT_EQ(gCalls[0].two, c.two) << c.name;
        EXPECT_EQ(gCalls[0].args, c.args) << c.name;
        // No case raises Undefined: the CPU stays in SVC, as created.
        EXPECT_EQ(cpu->curMode, kModeSvc) << c.name;
    }
}

TEST_F(ExceptionTest, RefusedCoprocessorAccessesAreUndefined) {
    // Slot 1 has no CDP callback, so its CDP is refused. Slot 14 has all four callbacks, so its
    // CP14 rows test only the mode rule.
    cpu->coprocSlots[1] = {McrMrc, nullptr, LdcStc, McrrMrrc, nullptr};
    cpu->coprocSlots[14] = {McrMrc, Cdp, LdcStc, McrrMrrc, nullptr};
    struct Case {
        const char* name;
        uint8_t mode;
        uint16_t cpAccess;
        bool accept;
        uint32_t word;
        bool undefined;
    } cases[] = {
        {"access bit clear", kModeSvc, 0, true, 0xEE4431D5, true},
        {"access bit set", kModeSvc, 2, true, 0xEE4431D5, false},
        {"callback refuses", kModeSvc, 2, false, 0xEE4431D5, true},
        {"CDP without a callback", kModeSvc, 2, true, 0xEE342125, true},
        {"CP14 from user mode", kModeUsr, 0xFFFF, true, 0xEE143E15, true},
        {"CP14 privileged", kModeSvc, 0, true, 0xEE143E15, false},
        {"MCRR with the bit clear", kModeSvc, 0, true, 0xEC443175, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(cpuWriteCpsr(cpu, 0xC0 | c.mode));
        cpu->cpAccess = c.cpAccess;
        gAccept = c.accept;
        CaptureStderr();
        Run(c.word);
        std::string err = GetCapturedStderr();
        // A refusal must both enter Undefined and print the invalid-instruction message; an
        // accepted call does neither.
        EXPECT_EQ(cpu->curMode == kModeUnd, c.undefined) << c.name;
        EXPECT_EQ(!err.empty(), c.undefined) << c.name;
    }
    // Restores the shared default so that later tests' doubles accept.
    gAccept = true;
}

TEST_F(ExceptionTest, XScaleAccumulator) {
    XScaleAccumulator acc{};
    // MIA runs through the MCR/MRC slot and MAR/MRA through the MCRR/MRRC slot of coprocessor 0.
    // &acc is the context both callbacks receive.
    cpu->coprocSlots[0] = {xscaleAccMia, nullptr, nullptr, xscaleAccMarMra, &acc};
    cpu->cpAccess = 1;
    // MIAxy R0, R1, R2 (Rs = R2 in the Rd field, Rm = R1 in CRm) with CRn selecting the form.
    auto mia = [](uint32_t crn) { return 0xEE202010u | crn << 16 | 1; };
    constexpr uint32_t kMar = 0xEC412000;  // MAR acc0, R2, R1
    constexpr uint32_t kMra = 0xEC512000;  // MRA R2, R1, acc0
    struct Case {
        const char* name;
        uint32_t low, high;  // accumulator before
        uint32_t crn, rm, rs;
        uint32_t wantLow, wantHigh;
    } cases[] = {
        {"MIA 2^62 vanishes", 0, 0, 0, 0x80000000, 0x80000000, 0, 0},
        {"MIA carries into bit 39", 0xFFFFFFFF, 0x7F, 0, 1, 1, 0, 0x80},
        {"MIA of -1 x 1", 0, 0, 0, 0xFFFFFFFF, 1, 0xFFFFFFFF, 0xFF},
        {"MIAPH", 0, 0, 8, 0xFFFF0001, 0xFFFF0001, 2, 0},
        {"MIABB", 0, 0, 12, 0x00030004, 0x00050006, 24, 0},
        {"MIATB", 0, 0, 14, 0x00030004, 0x00050006, 18, 0},
        {"MIABT", 0, 0, 13, 0x00030004, 0x00050006, 20, 0},
        {"MIATT", 0, 0, 15, 0xFFFD0004, 0x00050006, 0xFFFFFFF1, 0xFF},
    };
    // MAR loads the accumulator from R2 (low) and R1 (high), one MIA form runs, and MRA reads it
    // back into R2 and R1. The high part is bits 39-32. For example, MIATT gives 0xFFFD × 0x0005 =
    // -3 × 5 = -15, which reads back as low 0xFFFFFFF1 and high 0xFF. MIAPH gives (-1)(-1) + 1 × 1
    // = 2.
    for (const Case& c : cases) {
        cpu->gpr[2] = c.low;
        cpu->gpr[1] = c.high;
        Run(kMar);
        cpu->gpr[1] = c.rm;
        cpu->gpr[2] = c.rs;
        Run(mia(c.crn));
        Run(kMra);
        EXPECT_EQ(cpu->gpr[2], c.wantLow) << c.name;
        EXPECT_EQ(cpu->gpr[1], c.wantHigh) << c.name;
        EXPECT_EQ(cpu->curMode, kModeSvc) << c.name;
    }
    // acc1, CRn 4-7, MRC and the unconditional form are refused.
    for (uint32_t word : {mia(0) | 1u << 5, mia(4), 0xEE302010u | 1, 0xFE202011u}) {
        // 0xD3 returns to SVC before each word, because the previous word left the CPU in
        // Undefined.
        ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
        CaptureStderr();
        Run(word);
        // The invalid-instruction message is captured only to keep the test output quiet.
        GetCapturedStderr();
        EXPECT_EQ(cpu->curMode, kModeUnd) << std::hex << word;
    }
    // MRA into PC interworks.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0xD3));
    // MRA PC takes the low word 0x3001: bit 0 selects Thumb and is cleared from the PC.
    acc = {0x3001, 0};
    // Cleared so that the check below sees only this instruction's flag.
    cpu->stopFlags = 0;
    Run(0xEC51F000);  // MRA PC, R1, acc0
    EXPECT_EQ(cpu->gpr[15], 0x3000u);
    EXPECT_EQ(cpu->flagT, 1);
    EXPECT_EQ(cpu->stopFlags, kStopRedispatch);
}

TEST_F(ExceptionTest, ThumbOnlyHandlers) {
    struct Case {
        const char* name;
        uint16_t halfword;
        uint32_t address;
        uint32_t r3, lr;
        uint32_t pc;        // R15 afterwards (0: unchanged)
        uint8_t thumb;
        uint32_t wantLr;    // 0: not checked
    } cases[] = {
        {"MOV PC, R3 keeps Thumb", 0x469F, 0x1000, 0x2001, 0, 0x2000, 1, 0},
        {"BX R3 to Thumb", 0x4718, 0x1000, 0x2001, 0, 0x2000, 1, 0},
        {"BX R3 to ARM", 0x4718, 0x1000, 0x2000, 0, 0x2000, 0, 0},
        {"BX PC at a word", 0x4778, 0x1000, 0, 0, 0x1004, 0, 0},
        {"BX PC at a halfword", 0x4778, 0x1002, 0, 0, 0x1004, 0, 0},
        {"BLX LR", 0x47F0, 0x3000, 0, 0x4000, 0x4000, 0, 0x3003},
        {"ADD PC, PC", 0x44FF, 0x1000, 0, 0, 0x2008, 1, 0},
        {"BL suffix without a prefix", 0xF800, 0x1000, 0, 0x2001, 0x2003, 1, 0x1003},
    };
    for (const Case& c : cases) {
        cpu->stopFlags = 0;
        cpu->gpr[3] = c.r3;
        cpu->gpr[14] = c.lr;
        RunThumb(c.halfword, c.address);
        EXPECT_EQ(cpu->gpr[15], c.pc) << c.name;
        EXPECT_EQ(cpu->flagT, c.thumb) << c.name;
        // Leaving Thumb must raise kStopRedispatch; a handler that stays in Thumb leaves stopFlags
        // at 0.
        EXPECT_EQ(cpu->stopFlags, c.thumb ? 0u : kStopRedispatch) << c.name;
        if (c.wantLr) {
            EXPECT_EQ(cpu->gpr[14], c.wantLr) << c.name;
        }
    }

    // BL pairs: the prefix's LR, then the suffix's target and link.
    RunThumb(0xF000, 0x1000);          // high part 0
    EXPECT_EQ(cpu->gpr[14], 0x1002u);
    RunThumb(0xF880, 0x1002);          // off11 = 0x80
    EXPECT_EQ(cpu->gpr[15], 0x1104u);
    EXPECT_EQ(cpu->gpr[14], 0x1005u);
    RunThumb(0xF7FF, 0x1000);          // high part 0x7FF, off11 = 0x7FE: to the prefix itself
    RunThumb(0xFFFE, 0x1002);
    EXPECT_EQ(cpu->gpr[15], 0x1000u);
    // 0x1004 + 0x100 × 2 + 2 = 0x1206, aligned down to 0x1204 in ARM state; LR = 0x1006 | 1.
    RunThumb(0xF000, 0x1002);          // BLX pair, off11 = 0x100
    RunThumb(0xE900, 0x1004);
    EXPECT_EQ(cpu->gpr[15], 0x1204u);
    EXPECT_EQ(cpu->flagT, 0);
    EXPECT_EQ(cpu->gpr[14], 0x1007u);

    // PC- and SP-relative forms.
    bus.Put32(0x1008, 0xFEEDF00D);
    // The PC is 0x1006, aligned down to 0x1004, + 4 = 0x1008. The load at 0x1000 reads the same
    // word, and SP + 0x3FC = 0x83FC.
    RunThumb(0xA001, 0x1002);          // ADD R0, PC, #4
    EXPECT_EQ(cpu->gpr[0], 0x1008u);
    RunThumb(0x4801, 0x1002);          // LDR R0, [PC, #4]
    EXPECT_EQ(cpu->gpr[0], 0xFEEDF00Du);
    cpu->gpr[0] = 0;
    RunThumb(0x4801, 0x1000);
    EXPECT_EQ(cpu->gpr[0], 0xFEEDF00Du);
    cpu->gpr[13] = 0x8000;
    RunThumb(0xA9FF, 0x1000);          // ADD R1, SP, #1020
    EXPECT_EQ(cpu->gpr[1], 0x83FCu);

    // A failing PC-relative load keeps Rd and aborts with LR = the halfword + 8.
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0xF3));
    cpu->gpr[0] = 0x55;
    CaptureStderr();
    RunThumb(0x4800, 0x1FFFFC);        // LDR R0, [PC, #0]: 0x200000 is off the bus
    EXPECT_EQ(GetCapturedStderr(), "R of 4 bytes to 0x00200000 failed!\n");
    EXPECT_EQ(cpu->gpr[0], 0x55u);
    EXPECT_EQ(cpu->curMode, kModeAbt);
    EXPECT_EQ(cpu->gpr[14], 0x200004u);
    EXPECT_EQ(cpu->cp15->fsr, 10u);
}

TEST_F(ExceptionTest, AProtectionUnitDenialRecordsNothing) {
    // An enabled protection unit with no region refuses the store. It must abort with LR = the
    // instruction + 8, while FAR and FSR keep their presets.
    Create(kMemModelMpu);
    auto* mpu = static_cast<ArmMpuState*>(cpu->memProt);
    mpu->enabled = 1;  // no region: every write is refused
    cpu->gpr[1] = 0x2000;
    cpu->instrAddr = 0x1000;
    cpu->gpr[15] = 0x1004;
    CaptureStderr();
    // The handler is called directly, with instrAddr and R15 = the address + 4 set above.
    cpuPrvDecodeArmMpu(0xE5810000)(cpu, 0xE5810000);  // STR R0, [R1]
    EXPECT_EQ(GetCapturedStderr(), "W of 4 bytes to 0x00002000 failed!\n");
    EXPECT_EQ(cpu->curMode, kModeAbt);
    EXPECT_EQ(cpu->gpr[14], 0x1008u);
    EXPECT_EQ(cpu->cp15->far, 0x11u);
    EXPECT_EQ(cpu->cp15->fsr, 0x22u);
}

TEST_F(ExceptionTest, HypercallWordsAreUndefinedInThumb) {
    // Hypercall words decoded as ARM words in Thumb state must get the invalid-instruction handler
    // in both memory models, compared by function address.
    for (uint32_t word : {0xFFF9EE90u, 0xFFF9EE92u, 0xFFF9EE94u, 0xFFF9ACE0u, 0xFFF9ACE2u}) {
        EXPECT_EQ(cpuPrvDecodeArmWordThumbMmu(word), cpuPrvInvalidInstr<true>) << std::hex << word;
        EXPECT_EQ(cpuPrvDecodeArmWordThumbMpu(word), cpuPrvInvalidInstr<true>) << std::hex << word;
    }
}

}  // namespace
