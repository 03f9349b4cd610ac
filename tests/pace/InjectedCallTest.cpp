// Palm OS calls injected by the host into the fake PACE: the prepare marker, the call levels and
// their snapshots, time limits and progress, stubs and argument pushes.
#include <gtest/gtest.h>

#include <string>

#include "FakePace.h"
#include "common/Savestate.h"
#include "pace/SyscallDispatch.h"
#include "tests/common/SavestateBytes.h"
#include "vexo/CpuSavestate.h"

using namespace fakepace;

namespace {

constexpr uint32_t kArmRoutine = kPvRamBase + 0x9000;  // a syscall callout in RAM
constexpr uint32_t kInnerBlock = kPvRamBase + 0xA000;
constexpr uint32_t kInnerCode = kPvRamBase + 0xB000;
constexpr uint32_t kInnerStackTop = kPvRamBase + 0xC000;
constexpr uint32_t kStubAddress = kPvRamBase + 0xD000;
constexpr uint32_t kUnknownTrap = 0xA7F0;  // no call of the fake Palm OS

struct InjectedCallTest : testing::Test {
    std::unique_ptr<Rig> rig;
    SyscallDispatch* dispatch = nullptr;

    void SetUp() override {
        testing::internal::CaptureStdout();
        rig = std::make_unique<Rig>();
        testing::internal::GetCapturedStdout();
        dispatch = rig->soc->syscallDispatch;
        // An application that reaches the prepare marker with D0 = 1 and A0 = 0x1234.
        rig->Code({0x7001, 0x4E4F, 0xA11D, 0x4E75});
        rig->Block(kCodeAddress, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0x1234});
        uint8_t sentinel[4] = {0xFF, 0xFF, 0xFF, 0xF0};
        rig->Write(kStackTop, sentinel, 4);
    }
    ArmCpu* cpu() { return rig->Cpu(); }
    void Prepare() { ASSERT_TRUE(syscallDispatchPrepare(dispatch)); }

    // The syscall callout becomes an ARM routine that enters PACE again for a 68k routine which
    // calls the stub `calls` times, then returns to its caller: a system call that takes long.
    void LongCall(uint16_t calls) {
        const uint32_t routine[] = {
            0xE52DE004,  // PUSH {LR}
            0xE3A00202,  // MOV R0, #0x20000000
            0xE2800A0A,  // ADD R0, R0, #0xA000: the inner state block
            0xE3A0C201,  // MOV R12, #0x10000000
            0xE38CCA01,  // ORR R12, R12, #0x1000: PACE's entry
            0xE1A0E00F,  // MOV LR, PC
            0xE12FFF1C,  // BX R12
            0xE49DF004,  // POP {PC}
        };
        rig->Write(kArmRoutine, routine, sizeof routine);
        rig->soc->paceHookInfo->syscall = kArmRoutine;
        rig->Code({0x323C, uint16_t(calls - 1),                                 // MOVE.W #calls-1, D1
                   0x4EB9, uint16_t(kStubAddress >> 16), uint16_t(kStubAddress),  // JSR stub
                   0x51C9, 0xFFF8,                                              // DBRA D1, the JSR
                   0x4E75},                                                     // RTS
                  kInnerCode);
        rig->WriteWord(kInnerBlock + 64, kInnerStackTop - 4);
        rig->WriteWord(kInnerBlock + 68, kInnerCode);
        uint8_t sentinel[4] = {0xFF, 0xFF, 0xFF, 0xF0};
        rig->Write(kInnerStackTop - 4, sentinel, 4);
    }
};

}  // namespace

// The native core follows the newest CPU, so the device without PACE is built on its own.
TEST(InjectedCall, PrepareNeedsPaceAndRunsNothingWithout) {
    std::vector<uint8_t> rom(0x1000, 0);
    Put32(rom, 0, 0xEAFFFFFE);
    testing::internal::CaptureStderr();
    SocPV bare(5, 8u << 20, rom.data(), uint32_t(rom.size()));
    testing::internal::GetCapturedStderr();
    std::vector<uint8_t> before = CpuBytes(bare.cpu);
    EXPECT_FALSE(syscallDispatchPrepare(bare.syscallDispatch));
    EXPECT_EQ(CpuBytes(bare.cpu), before);
    uint32_t result = 0;
    EXPECT_FALSE(syscallDispatchCallM68k(bare.syscallDispatch, kSyscallCpuOnly, 0xA013, true, nullptr, &result));
    EXPECT_FALSE(bare.cpu->halted);
}

TEST_F(InjectedCallTest, PrepareStopsTheApplicationOnTheMarker) {
    Prepare();
    EXPECT_TRUE(cpu()->paceActive);
    EXPECT_EQ(regs.pc, kCodeAddress + 2);
}

TEST_F(InjectedCallTest, ACpuOnlyCallLeavesTheProcessorAsItWas) {
    Prepare();
    std::vector<uint8_t> before = CpuBytes(cpu());
    uint32_t a7 = regs.reg[15];
    uint32_t result = 0;
    // The fake Palm OS answers a call it does not know with its trap word in D0.
    ASSERT_TRUE(syscallDispatchCallM68k(dispatch, kSyscallCpuOnly, kUnknownTrap, false,
                                        [&] { return syscallPush32(dispatch, 64); }, &result));
    EXPECT_EQ(result, kUnknownTrap);
    EXPECT_EQ(CpuBytes(cpu()), before);
    EXPECT_EQ(rig->Word(a7 - 4), 0x40000000u);  // the argument, big-endian, below the stack
    EXPECT_EQ(dispatch->nestLevel, 0);

    ASSERT_TRUE(syscallDispatchCallM68k(dispatch, kSyscallCpuOnly, kUnknownTrap, true, nullptr, &result));
    EXPECT_EQ(result, 0x1234u);  // A0
    EXPECT_EQ(CpuBytes(cpu()), before);

    // The application carries on from the marker as if nothing had happened: its EvtGetEvent
    // reaches the OS, which answers 0.
    rig->Run();
    EXPECT_EQ(cpu()->gpr[3], 0xEEu);
    EXPECT_EQ(rig->Saved(1), 0u);
}

TEST_F(InjectedCallTest, InterruptsRaisedDuringACpuOnlyCallStayRaised) {
    LongCall(1);
    Prepare();
    std::vector<uint8_t> before = CpuBytes(cpu());
    uint16_t irq = cpu()->irqPending, fiq = cpu()->fiqPending;
    // A device raises both lines while the call runs (here from inside the OS's call-back).
    auto raise = [](ArmCpu* armCpu, uint32_t, auto&) {
        cpuIrq(armCpu, false, true);
        cpuIrq(armCpu, true, true);
    };
    ASSERT_TRUE(syscallDispatchRegisterM68kStub(dispatch, kStubAddress, raise));
    uint32_t result = 0;
    ASSERT_TRUE(
        syscallDispatchCallM68k(dispatch, kSyscallCpuOnly, 0xA0F0, false, nullptr, &result));
    EXPECT_EQ(cpu()->irqPending, irq + 1);
    EXPECT_EQ(cpu()->fiqPending, fiq + 1);
    EXPECT_EQ(cpu()->intPending, irq + fiq + 2);
    // Lowered again, the processor is the one from before the call.
    cpuIrq(cpu(), false, false);
    cpuIrq(cpu(), true, false);
    EXPECT_EQ(CpuBytes(cpu()), before);
}

TEST_F(InjectedCallTest, AWholeSocCallPutsBackThe68kStateAndTheReturnPoint) {
    Prepare();
    M68kRegisters before68k = regs;
    uint32_t pc = cpu()->gpr[15], lr = cpu()->gpr[14];
    uint32_t result = 0;
    ASSERT_TRUE(syscallDispatchCallM68k(dispatch, kSyscallWholeSoc, kUnknownTrap, false,
                                        [&] { return syscallPush16(dispatch, 0); }, &result));
    EXPECT_EQ(result, kUnknownTrap);
    EXPECT_EQ(std::memcmp(regs.reg, before68k.reg, sizeof regs.reg), 0);
    EXPECT_EQ(regs.pc, before68k.pc);
    EXPECT_EQ(cpu()->gpr[15], pc);
    EXPECT_EQ(cpu()->gpr[14], lr);
    EXPECT_TRUE(cpu()->paceActive);
    EXPECT_EQ(cpu()->gpr[0], kStateBlock);  // R0-R13 as the call left them
}

TEST_F(InjectedCallTest, AFifthNestLevelFailsAndHaltsWithoutEndingTheProgram) {
    Prepare();
    std::vector<uint8_t> before = CpuBytes(cpu());
    for (int level = 0; level < 4; ++level) EXPECT_EQ(syscallDispatchEnterLevel(dispatch, kSyscallCpuOnly), level);
    testing::internal::CaptureStderr();
    EXPECT_EQ(syscallDispatchEnterLevel(dispatch, kSyscallCpuOnly), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unable to dispatch syscall: max nest level reached\n");
    EXPECT_TRUE(cpu()->halted);
    EXPECT_EQ(dispatch->nestLevel, 4);
    for (int level = 4; level-- > 0;) syscallDispatchLeaveLevel(dispatch, level);
    EXPECT_EQ(dispatch->nestLevel, 0);
    uint32_t result = 0;
    EXPECT_FALSE(syscallDispatchCallM68k(dispatch, kSyscallCpuOnly, 0xA013, false, nullptr, &result));
    rig->Run();  // a halted device runs nothing and the state can still be saved
    EXPECT_TRUE(rig->soc->Save());
}

TEST_F(InjectedCallTest, ProgressKeepsALongCallAliveAndItsAbsenceEndsIt) {
    struct Case {
        const char* name;
        bool progress;
        bool returns;
    };
    for (Case c : {Case{"with progress", true, true}, Case{"without", false, false}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        dispatch->runLimit = 2000;  // 100 native 68k instructions an attempt
        LongCall(300);
        Prepare();
        std::vector<uint8_t> before = CpuBytes(cpu());
        int stubCalls = 0;
        ASSERT_TRUE(syscallDispatchRegisterM68kStub(
            dispatch, kStubAddress, [&](ArmCpu*, uint32_t, const std::function<void()>& progress) {
                ++stubCalls;
                if (c.progress) progress();
            }));
        uint32_t result = 0;
        testing::internal::CaptureStderr();
        bool returned = syscallDispatchCallM68k(dispatch, kSyscallCpuOnly, 0xA0F0, false, nullptr, &result);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(returned, c.returns);
        EXPECT_EQ(dispatch->nestLevel, 0);
        EXPECT_EQ(regs.pc, kCodeAddress + 2);  // put back either way
        EXPECT_EQ(cpu()->gpr[15], kPvRomBase + kPaceOffset + 4);
        if (c.returns) {
            EXPECT_EQ(CpuBytes(cpu()), before);
            EXPECT_EQ(stubCalls, 300);
            EXPECT_EQ(result, 1u);  // the interrupted application's D0
            EXPECT_EQ(err, "");
            EXPECT_FALSE(cpu()->halted);
        } else {
            EXPECT_LT(stubCalls, 300);
            EXPECT_EQ(err, "failed to execute injected call within time limit\n");
            EXPECT_TRUE(cpu()->halted);
        }
    }
}

TEST_F(InjectedCallTest, StubsAndPushes) {
    Prepare();
    int first = 0, second = 0;
    ASSERT_TRUE(syscallDispatchRegisterM68kStub(dispatch, kStubAddress, [&](ArmCpu*, uint32_t, auto&) { ++first; }));
    ASSERT_TRUE(syscallDispatchRegisterM68kStub(dispatch, kStubAddress, [&](ArmCpu*, uint32_t, auto&) { ++second; }));
    EXPECT_EQ(rig->Word(kStubAddress) & 0xFFFF, 0x404Eu);  // TRAP #0, big-endian
    EXPECT_EQ(cpu()->m68kPatches->count(kStubAddress), 1u);
    (*cpu()->m68kPatches)[kStubAddress](cpu(), kStubAddress);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    uint32_t a7 = regs.reg[15];
    ASSERT_TRUE(syscallPush8(dispatch, 1));  // a Boolean: two bytes, the value at the even one
    EXPECT_EQ(regs.reg[15], a7 - 2);
    EXPECT_EQ(rig->Word(a7 - 2) & 0xFF, 1u);
    ASSERT_TRUE(syscallPush16(dispatch, 0xBEEF));
    EXPECT_EQ(rig->Word(a7 - 4) & 0xFFFF, 0xEFBEu);

    regs.reg[15] = kPvRamBase + 0x101;  // odd stack
    testing::internal::CaptureStderr();
    EXPECT_FALSE(syscallPush16(dispatch, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "m68k push16 failed\n");
    EXPECT_TRUE(cpu()->halted);
}
