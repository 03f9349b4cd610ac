// The system-call dispatch on the fake board, running traps.S: both call forms with a scripted
// patch manager, tail patches across recursion, the OS's jump to its reset entry, and the
// pacing of host events handed to the OS.
#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "emulator/Debugger.h"
#include "emulator/EmInputEvents.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmPatchMgr.h"
#include "emulator/SystemState.h"
#include "m68k/M68kState.h"
#include "network/PatchModuleNetlib.h"

namespace {

// Entry points of traps.S, which the ROM kit places where session.S lies.
constexpr emuptr kCodeStart = 0x10C08200;
constexpr emuptr kViaTrap = kCodeStart + 4, kViaJsr = kCodeStart + 8,
                 kRecurse = kCodeStart + 12, kBadTrap = kCodeStart + 16,
                 kEventLoop = kCodeStart + 20, kJsrA0 = kCodeStart + 24,
                 kJsrA1Plain = kCodeStart + 28, kOsRoutine = kCodeStart + 32,
                 kOsTrap = kCodeStart + 36, kLibraryTrap = kCodeStart + 40;

constexpr emuptr kTrap15VectorAddress = 47 * 4;
constexpr emuptr kTrapTablePointer = 0x400;
constexpr emuptr kTrapTable = 0x2000;
constexpr uint16_t kTrapA0C0 = 0xA0C0;
constexpr uint32_t kDone = 0x600D;

// Low-memory globals the dispatch reads, and where these tests put what they point at.
constexpr emuptr kMemMgrGlobalsPointer = 0x106, kMemMgrGlobals = 0x1000;
constexpr emuptr kEvtGlobalsPointer = 0x170, kEvtGlobals = 0x1100;

// The scripted patch manager: which patches trap 0xA0C0 has and what the head answers.
struct Script {
    bool head = false;
    int32_t headResult = 0;
    bool tail = false;
};
Script gScript;
int gHeadCalls, gTailCalls;
std::vector<SystemCallContext> gContexts;
bool gPatchRunningSeen = true;

int32_t FakeHead() {
    ++gHeadCalls;
    gPatchRunningSeen &= gPatchRunning;
    return gScript.headResult;
}

void FakeTail() {
    ++gTailCalls;
    gPatchRunningSeen &= gPatchRunning;
}

void ScriptedPatches(const SystemCallContext& context, HeadpatchProc& head, TailpatchProc& tail) {
    gContexts.push_back(context);
    if (context.fTrapWord != kTrapA0C0) return;
    if (gScript.head) head = &FakeHead;
    if (gScript.tail) tail = &FakeTail;
}

}  // namespace

class TrapDispatchTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        gScript = {};
        gHeadCalls = gTailCalls = 0;
        gContexts.clear();
        gPatchRunningSeen = true;
        fReplacedSource = EmPatchMgr::ReplacePatchSource(&ScriptedPatches);
        ASSERT_TRUE(Start(kPalmV, "rom_traps_ez"));
        LayOutLowMemory();
    }
    void TearDown() override {
        EmPatchMgr::ReplacePatchSource(fReplacedSource);
        gPalmOSHostCalls = {};
        gSystemState = {};
        SessionTest::TearDown();
    }

    // The OS's side of the calls: its TRAP #15 handler, its trap table with the one routine,
    // an idle memory manager and the event manager's idle flag.
    void LayOutLowMemory() {
        EmMemHostWriteLong(kTrap15VectorAddress, kOsTrap);
        EmMemHostWriteLong(kTrapTablePointer, kTrapTable);
        EmMemHostWriteLong(kTrapTable + 4 * (kTrapA0C0 & 0xFFF), kOsRoutine);
        EmMemHostWriteLong(kMemMgrGlobalsPointer, kMemMgrGlobals);
        EmMemHostWriteLong(kMemMgrGlobals + 40, 0);
        EmMemHostWriteLong(kEvtGlobalsPointer, kEvtGlobals);
        EmMemHostWriteByte(kEvtGlobals, 1);
    }

    void EnterWith(emuptr entry) {
        Enter(entry);
        for (int r = 0; r < 8; ++r) regs.reg[r] = 0;
    }

    EmPatchMgr::PatchSource fReplacedSource;
};

// ---------------------------------------------------------------------------------------------
// Patches

struct PatchCase {
    const char* name;
    Script script;
    int heads, tails;
    int osRuns;  // the OS routine ran (D5)
};

TEST_F(TrapDispatchTest, HeadAndTailPatchesInBothCallForms) {
    const PatchCase cases[] = {
        {"no patch", {}, 0, 0, 1},
        {"head 0", {true, 0, false}, 1, 0, 1},
        {"head 1", {true, 1, false}, 1, 0, 0},
        {"tail", {false, 0, true}, 0, 1, 1},
        {"head 0 and tail", {true, 0, true}, 1, 1, 1},
        {"head 1 and tail", {true, 1, true}, 1, 1, 0},
        {"head 7 and tail", {true, 7, true}, 1, 1, 1},  // neither 0 nor 1: the OS routine runs
    };
    for (emuptr entry : {kViaTrap, kViaJsr}) {
        for (const PatchCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (entry == kViaTrap ? " via TRAP #15" : " via JSR (A1)"));
            gScript = c.script;
            gHeadCalls = gTailCalls = 0;
            gContexts.clear();
            EnterWith(entry);
            gSession.RunEmulation(400);

            EXPECT_EQ(regs.reg[6], kDone);  // execution went on after the call
            EXPECT_EQ(gHeadCalls, c.heads);
            EXPECT_EQ(gTailCalls, c.tails);
            EXPECT_EQ(int(regs.reg[5]), c.osRuns);
            EXPECT_TRUE(EmPatchMgr::TailPatches().empty());
            EXPECT_FALSE(gPatchRunning);

            ASSERT_EQ(gContexts.size(), 1u);
            const SystemCallContext& context = gContexts[0];
            EXPECT_EQ(context.fTrapWord, kTrapA0C0);
            EXPECT_EQ(context.fTrapIndex, 0xC0);
            EXPECT_EQ(context.fViaTrap, entry == kViaTrap);
            EXPECT_EQ(context.fViaJsrA1, entry == kViaJsr);
            // The call instruction, and where the caller continues.
            EXPECT_EQ(context.fNextPC - context.fPC, entry == kViaTrap ? 4u : 2u);
            EXPECT_EQ(EmMemHostReadWord(context.fPC), entry == kViaTrap ? 0x4E4Fu : 0x4E91u);
        }
    }
    EXPECT_TRUE(gPatchRunningSeen);
}

TEST_F(TrapDispatchTest, ContextCarriesD2ForSystemTrapsAndTheRefNumForLibraryTraps) {
    EnterWith(kViaTrap);
    regs.reg[2] = 0x12345678;
    gSession.RunEmulation(200);
    ASSERT_EQ(gContexts.size(), 1u);
    EXPECT_EQ(gContexts[0].fExtra, 0x12345678u);

    // A library trap: 0xA805 is index 5 of the library whose reference number is at (A7).
    gContexts.clear();
    EnterWith(kLibraryTrap);
    EmMemHostWriteWord(0x3000 - 2, 0x0003);
    regs.reg[15] = 0x3000 - 2;
    gSession.RunEmulation(200);
    ASSERT_FALSE(gContexts.empty());
    EXPECT_EQ(gContexts[0].fTrapWord, 0xA805);
    EXPECT_EQ(gContexts[0].fTrapIndex, 5);
    EXPECT_EQ(gContexts[0].fExtra, 3u);
}

TEST_F(TrapDispatchTest, RecursiveCallLeavesOneRecordCountedTwice) {
    gScript = {false, 0, true};
    EnterWith(kRecurse);
    regs.reg[4] = 1;  // the OS routine calls the same site once more

    // Run until the first return has reached the hook: one record, count 1 left.
    int steps = 0;
    while (gTailCalls == 0 && steps++ < 200) gSession.RunEmulation(1);
    ASSERT_EQ(gTailCalls, 1);
    ASSERT_EQ(EmPatchMgr::TailPatches().size(), 1u);
    EXPECT_EQ(EmPatchMgr::TailPatches()[0].count, 1u);
    EXPECT_EQ(gContexts.size(), 2u);

    gSession.RunEmulation(400);
    EXPECT_EQ(gTailCalls, 2);
    EXPECT_TRUE(EmPatchMgr::TailPatches().empty());
    EXPECT_EQ(regs.reg[5], 2u);
    EXPECT_EQ(regs.reg[6], kDone);
}

TEST_F(TrapDispatchTest, TailRecordedBeforeRecursionHasCountTwo) {
    gScript = {false, 0, true};
    EnterWith(kRecurse);
    regs.reg[4] = 1;
    // Both dispatches happen before the OS routine returns the first time.
    int steps = 0;
    while (gContexts.size() < 2 && steps++ < 200) gSession.RunEmulation(1);
    ASSERT_EQ(EmPatchMgr::TailPatches().size(), 1u);
    EXPECT_EQ(EmPatchMgr::TailPatches()[0].count, 2u);
    EXPECT_EQ(gPcHookSet.count(EmPatchMgr::TailPatches()[0].context.fNextPC), 1u);
}

TEST_F(TrapDispatchTest, NoSystemCallIsLeftToTheException) {
    // A trap word outside the trap space: the guest's own handler takes the exception.
    gScript = {true, 1, true};
    EnterWith(kBadTrap);
    gSession.RunEmulation(400);
    EXPECT_TRUE(gContexts.empty());
    EXPECT_EQ(regs.reg[5], 1u);
    EXPECT_EQ(regs.reg[6], kDone);

    // An interrupt programmed onto vector 47 is no TRAP #15: the exception is taken.
    EnterWith(kCode);
    gSession.RunEmulation(20);
    const uint32_t pc = regs.pc;
    gCPU68K->EnterException(47);
    EXPECT_TRUE(gContexts.empty());
    EXPECT_EQ(regs.pc, kOsTrap);
    EXPECT_EQ(EmMemHostReadLong(regs.reg[15] + 2), pc);
}

TEST_F(TrapDispatchTest, DebuggerBreaksAfterThePatchesRan) {
    gScript = {true, 0, false};
    gDebugger.fActive = true;
    gDebugger.fSyscallTraps.insert(kTrapA0C0);
    EnterWith(kViaTrap);
    testing::internal::CaptureStdout();
    gSession.RunEmulation(400);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "trap on syscall 0xa0c0\n");
    EXPECT_EQ(gHeadCalls, 1);
    EXPECT_EQ(gDebugger.fBreakReason, uint32_t(kBreakSyscallTrap));
}

// ---------------------------------------------------------------------------------------------
// The OS's reset entry

TEST_F(TrapDispatchTest, JumpToTheRomResetEntryResetsTheSystem) {
    struct Case {
        const char* rom;
        int32_t device;
        emuptr entry;
        uint32_t a0, a1;
        bool reset;
    } cases[] = {
        {"rom_traps_ez", kPalmV, kJsrA0, kCode, 0, true},
        {"rom_traps_ez", kPalmV, kJsrA0, kOsRoutine, 0, false},
        {"rom_traps_ez", kPalmV, kJsrA1Plain, 0, kCode, true},  // JSR (A1) without the table loads
        {"rom_traps_v2", kSzRedwood, kJsrA0, kCode, 0, true},   // found through the small header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rom) + " " + std::to_string(c.entry - kCode));
        ASSERT_TRUE(Start(c.device, c.rom));
        LayOutLowMemory();
        EXPECT_EQ(gRomResetEntry, 0u);
        EnterWith(c.entry);
        regs.reg[8] = c.a0;
        regs.reg[9] = c.a1;
        gBoardLog.clear();
        gSession.RunEmulation(30);
        EXPECT_EQ(gRomResetEntry, kCode);
        EXPECT_EQ(gBoardLog, c.reset ? std::vector<std::string>{"reset soft"} : std::vector<std::string>{});
        EXPECT_FALSE(gSession.resetScheduled);
        EXPECT_TRUE(gContexts.empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Host events

class EventInjectionTest : public TrapDispatchTest {
protected:
    void SetUp() override {
        TrapDispatchTest::SetUp();
        gSystemState.uiInitialized = true;
        gPalmOSHostCalls.evtWakeup = [this] { ++fWakeups; };
        gPalmOSHostCalls.evtWakeupWithoutNilEvent = [this] { ++fWakeupsWithoutNil; };
        EnterWith(kEventLoop);
    }

    // Runs slices of `slice` cycles until `cycles` have run; records the cycle total at every
    // event that reached the OS.
    void Run(uint64_t cycles, int32_t slice = 500) {
        const uint64_t end = gSession.GetSystemCycles() + cycles;
        while (gSession.GetSystemCycles() < end) {
            const size_t before = gOsPenQueue.Count() + gOsKeyQueue.Count();
            gSession.RunEmulation(slice);
            const size_t after = gOsPenQueue.Count() + gOsKeyQueue.Count();
            ASSERT_LE(after, before + 1) << "one event per dispatch";
            if (after > before) fInjectedAt.push_back(gEventInjectedAt);
        }
    }

    int fWakeups = 0, fWakeupsWithoutNil = 0;
    std::vector<uint64_t> fInjectedAt;
};

TEST_F(EventInjectionTest, OneEventAtATimePensFirstAtLeast10000CyclesApart) {
    gSystemState.osVersion = 0x03503000;
    for (int i = 0; i < 2; ++i) gHostKeyQueue.Enqueue(uint16_t(0x61 + i));
    for (int i = 0; i < 3; ++i) gHostPenQueue.Enqueue({10 * i, 20, true});

    Run(80000);
    ASSERT_EQ(fInjectedAt.size(), 5u);
    for (size_t i = 1; i < fInjectedAt.size(); ++i) EXPECT_GE(fInjectedAt[i] - fInjectedAt[i - 1], 10000u);
    EXPECT_GE(fInjectedAt[0], 10000u);  // the reset set the clock
    EXPECT_EQ(gOsPenQueue.Count(), 3u);
    EXPECT_EQ(gOsKeyQueue.Count(), 2u);
    EXPECT_EQ(gOsPenQueue.Dequeue().x, 0);
    EXPECT_EQ(gOsKeyQueue.Dequeue(), 0x61);
    EXPECT_GT(regs.reg[3], 5u);  // the OS made many more event calls than it got events
    // Palm OS 3: EvtWakeup and the event manager's idle flag cleared.
    EXPECT_EQ(fWakeups, 5);
    EXPECT_EQ(fWakeupsWithoutNil, 0);
    EXPECT_EQ(EmMemHostReadByte(kEvtGlobals), 0u);
}

TEST_F(EventInjectionTest, PalmOS4WakesThroughTheTrapWithoutNilEvent) {
    gSystemState.osVersion = 0x04003000;
    gHostPenQueue.Enqueue({1, 2, true});
    Run(20000);
    EXPECT_EQ(gOsPenQueue.Count(), 1u);
    EXPECT_EQ(fWakeups, 0);
    EXPECT_EQ(fWakeupsWithoutNil, 1);
    EXPECT_EQ(EmMemHostReadByte(kEvtGlobals), 1u);
}

TEST_F(EventInjectionTest, FullOsQueueLosesItsOldestEvent) {
    gSystemState.osVersion = 0x03503000;
    for (int i = 0; i < kInputQueueCapacity; ++i) gOsKeyQueue.Enqueue(uint16_t(i));
    gHostKeyQueue.Enqueue(0x100);
    Run(20000);
    ASSERT_EQ(gOsKeyQueue.Count(), size_t(kInputQueueCapacity));
    EXPECT_EQ(gOsKeyQueue.Dequeue(), 1);
}

TEST_F(EventInjectionTest, NothingMovesWhileTheOsIsNotReady) {
    gSystemState.osVersion = 0x03503000;
    gHostPenQueue.Enqueue({1, 2, true});

    gSystemState.uiInitialized = false;
    Run(30000);
    EXPECT_EQ(gOsPenQueue.Count(), 0u);

    // The memory manager is inside an operation.
    gSystemState.uiInitialized = true;
    EmMemHostWriteLong(kMemMgrGlobals + 40, 1);
    Run(30000);
    EXPECT_EQ(gOsPenQueue.Count(), 0u);

    EmMemHostWriteLong(kMemMgrGlobals + 40, 0);
    Run(30000);
    EXPECT_EQ(gOsPenQueue.Count(), 1u);
}

TEST_F(EventInjectionTest, PendingLaunchWakesTheOsWithoutMovingTheClock) {
    gSystemState.osVersion = 0x03503000;
    gPendingLaunch = {0x12345, true};
    Run(20000);
    EXPECT_EQ(fWakeups, 1);
    EXPECT_FALSE(gPendingLaunch.wakeRequested);
    EXPECT_EQ(gPendingLaunch.localId, 0x12345u);
    EXPECT_EQ(gEventInjectedAt, 0u);
}

// ---------------------------------------------------------------------------------------------
// The patch manager's choice of module

class PatchModuleChoiceTest : public SessionTest {
protected:
    static constexpr emuptr kLibTable = 0x2000, kDispatchTables = 0x2400;

    void StartOn(int32_t device, uint32_t osVersion) {
        ASSERT_TRUE(Start(device, "rom_traps_ez"));
        gSystemState.osVersion = osVersion;
        EmMemHostWriteLong(0x140, kLibTable);
        EmMemHostWriteWord(0x144, 6);
    }
    void TearDown() override {
        gSystemState = {};
        SessionTest::TearDown();
    }

    // Library refNum named `name`, in the table's row layout of the OS version.
    static void InstallLibrary(uint16_t refNum, const char* name) {
        const uint32_t rowSize = (gSystemState.osVersion >> 24) < 2 ? 8 : 16;
        const emuptr dispatch = kDispatchTables + 0x100 * refNum;
        EmMemHostWriteLong(kLibTable + refNum * rowSize, dispatch);
        EmMemHostWriteWord(dispatch, 0x10);
        EmMemHostWriteString(dispatch + 0x10, name);
    }
    static EmPatchModule* Module(uint16_t trapWord, uint16_t refNum) {
        SystemCallContext context;
        context.fTrapWord = trapWord;
        context.fTrapIndex = TrapIndexOf(trapWord);
        context.fExtra = refNum;
        return EmPatchMgr::ModuleForCall(context);
    }
    template <class T>
    static bool Is(EmPatchModule* module) {
        return dynamic_cast<T*>(module) != nullptr;
    }
};

TEST_F(PatchModuleChoiceTest, SystemTrapsHotSyncReferenceAndLibrariesByName) {
    StartOn(kPalmV, 0x03503000);
    InstallLibrary(3, "Net.lib");
    InstallLibrary(4, "Sony Irc Library");
    EXPECT_TRUE(Is<EmPatchModuleSys>(Module(0xA0C0, 3)));
    EXPECT_TRUE(Is<EmPatchModuleHtal>(Module(0xA805, 0x666)));
    EXPECT_TRUE(Is<PatchModuleNetlib>(Module(0xA805, 3)));
    EXPECT_EQ(Module(0xA805, 4), nullptr);       // a Sony library on a Palm device
    EXPECT_EQ(Module(0xA805, 5), nullptr);       // an entry with no name
    EXPECT_EQ(Module(0xA805, 6), nullptr);       // past the table
    EXPECT_EQ(Module(0xA805, 0xFFFF), nullptr);  // no library

    // Cached per reference number until the next reset.
    InstallLibrary(3, "Other.lib");
    EXPECT_TRUE(Is<PatchModuleNetlib>(Module(0xA805, 3)));
    gSession.Reset(ResetType::soft);
    EXPECT_EQ(Module(0xA805, 3), nullptr);
}

TEST_F(PatchModuleChoiceTest, SonyLibrariesOnSonyDevicesAndPalmOS1Rows) {
    StartOn(kSzRedwood, 0x01003000);
    InstallLibrary(2, "Sony Sound Library");
    InstallLibrary(3, "Net.lib");
    EXPECT_TRUE(Is<PatchModuleClieStubAll>(Module(0xA805, 2)));
    EXPECT_TRUE(Is<PatchModuleNetlib>(Module(0xA805, 3)));

    // Before the OS has a library table, a library call finds no module.
    gSession.Reset(ResetType::soft);
    EmMemHostWriteLong(0x140, 0);
    EXPECT_EQ(Module(0xA805, 3), nullptr);
}

TEST_F(PatchModuleChoiceTest, LookUpReadsTheLibraryTableOncePerReferenceNumber) {
    StartOn(kPalmV, 0x04003000);
    InstallLibrary(3, "Net.lib");
    InstallLibrary(5, "Net.lib");
    EXPECT_TRUE(Is<PatchModuleNetlib>(Module(0xA805, 3)));
    // With the table gone, the cached reference still answers; an uncached one finds nothing.
    EmMemHostWriteLong(0x140, 0);
    EXPECT_TRUE(Is<PatchModuleNetlib>(Module(0xA80A, 3)));
    EXPECT_EQ(Module(0xA805, 5), nullptr);
}

TEST_F(PatchModuleChoiceTest, WholeLibraryHandlersAnswerEveryTrap) {
    StartOn(kSzRedwood, 0x04003000);
    InstallLibrary(2, "Sony Irc Library");
    for (uint16_t refNum : {uint16_t(0x666), uint16_t(2)}) {
        for (uint16_t trapWord : {uint16_t(0xA800), uint16_t(0xA8FF)}) {
            SystemCallContext context;
            context.fTrapWord = trapWord;
            context.fTrapIndex = TrapIndexOf(trapWord);
            context.fExtra = refNum;
            HeadpatchProc head = nullptr;
            TailpatchProc tail = &FakeTail;
            EmPatchMgr::GetPatchesForTrap(context, head, tail);
            EXPECT_NE(head, nullptr) << refNum << " " << trapWord;
            EXPECT_EQ(tail, nullptr);
        }
    }
}

struct LibraryNameCase {
    const char* name;
    int32_t deviceId;
    bool netlib;
    bool sonyStub;
};

class LibraryNameTest : public ::testing::TestWithParam<LibraryNameCase> {
protected:
    void SetUp() override { EmPatchMgr::CreateModules(); }
    void TearDown() override { EmPatchMgr::DestroyModules(); }
};

TEST_P(LibraryNameTest, ModuleByNameAndDevice) {
    EmPatchModule* module = EmPatchMgr::ModuleForLibraryName(GetParam().name, GetParam().deviceId);
    EXPECT_EQ(dynamic_cast<PatchModuleNetlib*>(module) != nullptr, GetParam().netlib);
    EXPECT_EQ(dynamic_cast<PatchModuleClieStubAll*>(module) != nullptr, GetParam().sonyStub);
    EXPECT_EQ(module == nullptr, !GetParam().netlib && !GetParam().sonyStub);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LibraryNameTest,
    ::testing::Values(LibraryNameCase{"Net.lib", 8, true, false}, LibraryNameCase{"Net.lib", 38, true, false},
                      LibraryNameCase{"net.lib", 8, false, false},
                      LibraryNameCase{"Sony Irc Library", 34, false, false},
                      LibraryNameCase{"Sony Irc Library", 35, false, true},
                      LibraryNameCase{"Sony Sound Library", 43, false, true},
                      LibraryNameCase{"Sony MgSys Library", 40, false, true},
                      LibraryNameCase{"Sony MgSys Library", 44, false, false},
                      LibraryNameCase{"Sony Jog Library", 38, false, false},
                      LibraryNameCase{"", 38, false, false}));
