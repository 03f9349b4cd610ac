// Host-to-68k calls on the fake Palm OS: results by declaration, the memory-manager wait, host
// callbacks, nesting, the call limits, every host call of a Palm OS function byte by byte, and
// the HotSync user name.
#include <gmock/gmock.h>

#include <cstring>
#include <functional>

#include "FakePalmOSTest.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmPatchMgr.h"
#include "emulator/EmSubroutine.h"
#include "emulator/ROMStubs.h"
#include "emulator/hardware/EmBankMapped.h"
#include "m68k/M68kState.h"

using ::testing::HasSubstr;

namespace {

// Holds the CPU registers together with the five condition flags, which are kept in separate
// variables.
struct RegisterBlock {
    M68kRegisters regs;
    uint32_t c, z, n, v, x;
};

// The status register is packed first, then regs and the five flag variables are copied together.
RegisterBlock Snapshot() {
    PackStatusRegister();
    return {regs, flagC, flagZ, flagN, flagV, flagX};
}

// Compares the 16 general registers (each failure names its index), then pc, sr, both stack
// pointers, the stopped state, the interrupt mask and the five flags.
void ExpectSameRegisters(const RegisterBlock& before, const RegisterBlock& after) {
    for (int r = 0; r < 16; ++r) EXPECT_EQ(after.regs.reg[r], before.regs.reg[r]) << "register " << r;
    EXPECT_EQ(after.regs.pc, before.regs.pc);
    EXPECT_EQ(after.regs.sr, before.regs.sr);
    EXPECT_EQ(after.regs.usp, before.regs.usp);
    EXPECT_EQ(after.regs.isp, before.regs.isp);
    EXPECT_EQ(after.regs.stopped, before.regs.stopped);
    EXPECT_EQ(after.regs.intmask, before.regs.intmask);
    EXPECT_EQ((std::vector<uint32_t>{after.c, after.z, after.n, after.v, after.x}),
              (std::vector<uint32_t>{before.c, before.z, before.n, before.v, before.x}));
}

// Calls the echo trap with one UInt32 argument, under whatever result declaration is given. The
// result is always read as a UInt32, even when the call failed. If ok is given, it receives
// whether the call returned.
uint32_t CallEcho(const char* returnDecl, uint32_t value, bool* ok = nullptr) {
    EmSubroutine call(returnDecl, "UInt32 value");
    call.SetupStack(true, false);
    call.SetParamUInt32("value", value);
    const bool returned = call.CallTrap(FAKEOS_TRAP_ECHO);
    if (ok) *ok = returned;
    uint32_t result;
    call.GetResultUInt32(result);
    return result;
}

}  // namespace

class HostCallTest : public FakePalmOSTest {
protected:
    // The log is cleared after booting, so a test's ReadLog holds only what its own calls
    // produced.
    void SetUp() override {
        FakePalmOSTest::SetUp();
        Boot();
        ClearLog();
    }
    void TearDown() override {
        // An empty source restores the default patches for the tests that follow.
        EmPatchMgr::ReplacePatchSource({});
        FakePalmOSTest::TearDown();
    }
};

TEST_F(HostCallTest, FakeOsBootsLikeAPalmOs) {
    // The OS alone, without the system patches.
    EmPatchMgr::ReplacePatchSource([](const SystemCallContext&, HeadpatchProc&, TailpatchProc&) {});
    // Starts a second session on top of the one SetUp booted, this time without the patches.
    ASSERT_TRUE(Start(kPalmV, "rom_fakeos"));
    RunUntilBooted();
    std::vector<uint16_t> tags;
    for (const FakeOsLogEntry& entry : ReadLog()) tags.push_back(entry.tag);
    // Boot logs exactly six entries in this order, ending with the ready line.
    EXPECT_EQ(tags, (std::vector<uint16_t>{0xA279, 0xA0F8, FAKEOS_TAG_RESULT, 0xA1A6, 0xA081, FAKEOS_TAG_DATA}));
    const std::vector<FakeOsLogEntry> data = EntriesOf(FAKEOS_TAG_DATA);
    ASSERT_EQ(data.size(), 1u);
    // The 19 bytes are the 18 characters of the line plus its terminating NUL.
    EXPECT_EQ(std::string(data[0].bytes.begin(), data[0].bytes.end()), std::string("fake Palm OS ready", 19));
    // The OS's loop counter keeps rising while the emulation runs, which shows the idle loop is
    // still going.
    const uint32_t loops = EmMemHostReadLong(FAKEOS_LOOPS);
    gSession.RunEmulation(10000);
    EXPECT_GT(EmMemHostReadLong(FAKEOS_LOOPS), loops);
}

TEST_F(HostCallTest, EchoTrapAnswersInTheRegisterOfTheDeclaredResult) {
    const RegisterBlock before = Snapshot();
    EXPECT_EQ(CallEcho("UInt32", 0x12345678), 0x12345678u);  // D0
    // The echo trap leaves the value in D0 and its complement in A0. So MemPtr gives ~0x12345678 =
    // 0xEDCBA987, and emuptr also reads A0: ~1 = 0xFFFFFFFE.
    EXPECT_EQ(CallEcho("MemPtr", 0x12345678), 0xEDCBA987u);  // A0
    EXPECT_EQ(CallEcho("emuptr", 0x00000001), 0xFFFFFFFEu);
    // Three calls leave every register and flag as they were.
    ExpectSameRegisters(before, Snapshot());
    EXPECT_EQ(gSession.GetNestLevel(), 0);
    // No host memory block stays mapped after a call.
    EXPECT_EQ(EmBankMapped::Blocks().size(), 0u);

    // 16- and 8-bit results come from D0's low bits.
    EmSubroutine word("Err", "UInt32 value");
    word.SetupStack(true, false);
    word.SetParamUInt32("value", 0xAAAA5555);
    ASSERT_TRUE(word.CallTrap(FAKEOS_TRAP_ECHO));
    uint16_t err;
    word.GetResultUInt16(err);
    // Only the low word of 0xAAAA5555 arrives, as 0x5555.
    EXPECT_EQ(err, 0x5555);
}

TEST_F(HostCallTest, MemoryManagerWaitRunsTheOsUntilItIsFree) {
    // The busy flag is set and pc points at the memory-manager entry, so the call must first run
    // the OS until that code clears the flag.
    EmMemHostWriteLong(FAKEOS_MEMMGR_BUSY, 1);
    regs.pc = kCodeStart + FAKEOS_ENTRY_MEMMGR;
    regs.reg[1] = 300;
    bool ok = false;
    // After the wait, the echo still returns its argument and the call reports success.
    EXPECT_EQ(CallEcho("UInt32", 7, &ok), 7u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(EmMemHostReadLong(FAKEOS_MEMMGR_BUSY), 0u);
    // The wait stepped the OS to the instruction after the one that freed the memory manager,
    // and the call gave the OS back its registers as they were there.
    EXPECT_EQ(regs.pc, EntryTarget(FAKEOS_ENTRY_IDLE));
    EXPECT_EQ(regs.reg[1] & 0xFFFF, 0xFFFFu);
}

TEST_F(HostCallTest, HostCallbackIsReachedThroughA68kJsr) {
    uint16_t selector = 0;
    uint32_t argument = 0;
    // RegisterHostCallback returns a 68k address; 68k code that jumps there runs this lambda. The
    // lambda reads its parameters from the caller's stack and sets the result the 68k caller sees.
    const emuptr proc = RegisterHostCallback([&] {
        EmSubroutine callback("UInt32", "UInt16 selector, UInt32 arg");
        callback.SetupStack(false, true);
        callback.GetParamUInt16("selector", selector);
        callback.GetParamUInt32("arg", argument);
        // The OS passes selector 0x1234, so an argument of 0x10000 returns 0x11234.
        callback.SetResultUInt32(argument + selector);
    });

    EmSubroutine call("UInt32", "UInt32 proc, UInt32 arg");
    call.SetupStack(true, false);
    call.SetParamUInt32("proc", proc);
    call.SetParamUInt32("arg", 0x10000);
    // The callback trap receives the callback's address and an argument, and calls the address
    // with selector 0x1234 through a jsr.
    ASSERT_TRUE(call.CallTrap(FAKEOS_TRAP_CALLBACK));
    uint32_t result;
    call.GetResultUInt32(result);
    EXPECT_EQ(selector, 0x1234);
    EXPECT_EQ(argument, 0x10000u);
    EXPECT_EQ(result, 0x11234u);
    // Releases the address once the call has returned.
    ReleaseHostCallback(proc);
}

namespace {

// The patch heads write these during the call, and the test checks them afterwards.
RegisterBlock gInnerBefore, gInnerAfter;
int32_t gNestInPatch, gNestInEcho;
uint32_t gInnerEcho;

// Records the nesting level at which the nested echo trap is reached.
int32_t EchoHead() {
    gNestInEcho = gSession.GetNestLevel();
    return 0;
}

// The head of the trap that the OS calls inside the clobber trap: a host call of its own.
int32_t InnerHead() {
    gNestInPatch = gSession.GetNestLevel();
    gInnerBefore = Snapshot();
    gInnerEcho = CallEcho("UInt32", 0xBEEF);
    gInnerAfter = Snapshot();
    return 0;
}

// Gives a head patch only to the inner trap and the echo trap; every other trap stays unpatched.
void NestingPatches(const SystemCallContext& context, HeadpatchProc& head, TailpatchProc&) {
    if (context.fTrapWord == FAKEOS_TRAP_INNER) head = &InnerHead;
    if (context.fTrapWord == FAKEOS_TRAP_ECHO) head = &EchoHead;
}

}  // namespace

TEST_F(HostCallTest, PatchInsideAHostCallMakesItsOwnAndEveryLevelGetsItsRegistersBack) {
    EmPatchMgr::ReplacePatchSource(&NestingPatches);
    const RegisterBlock before = Snapshot();
    // The set of pc hooks is copied now to check that the call adds none and removes none.
    const std::set<emuptr> hooksBefore = gPcHookSet;
    EmSubroutine call("Err", "void");
    call.SetupStack(true, false);
    ASSERT_TRUE(call.CallTrap(FAKEOS_TRAP_CLOBBER));

    // The inner head runs inside the outer host call (level 1), and the echo it calls runs one
    // level deeper (level 2).
    EXPECT_EQ(gNestInPatch, 1);
    EXPECT_EQ(gNestInEcho, 2);
    EXPECT_EQ(gInnerEcho, 0xBEEFu);
    // Inside the OS the registers were the clobber trap's.
    EXPECT_EQ(gInnerBefore.regs.reg[2], 0x33333333u);
    EXPECT_EQ(gInnerBefore.regs.reg[14], 0x12345678u);
    // The inner call gives the OS back the clobber trap's registers, and the outer call restores
    // the test's own.
    ExpectSameRegisters(gInnerBefore, gInnerAfter);
    ExpectSameRegisters(before, Snapshot());
    EXPECT_EQ(gSession.GetNestLevel(), 0);
    EXPECT_EQ(gPcHookSet, hooksBefore);  // the OS's own pending tails stay; the call left none
    EXPECT_EQ(EmBankMapped::Blocks().size(), 0u);
}

// Name is used as the test name. Arrange runs before the call, trap is the trap to call, and line
// is the text expected on stderr.
struct LimitCase {
    const char* name;
    std::function<void()> arrange;
    uint16_t trap;
    const char* line;
};

class CallLimitTest : public HostCallTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(CallLimitTest, CallPastItsLimitFailsWithItsLineAndTheSessionRuns) {
    GetParam().arrange();
    const RegisterBlock before = Snapshot();
    testing::internal::CaptureStderr();
    EmSubroutine call("UInt32", "void");
    call.SetupStack(true, false);
    // A call past its limit reports failure instead of stopping the session.
    EXPECT_FALSE(call.CallTrap(GetParam().trap));
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_THAT(lines, HasSubstr(GetParam().line));
    uint32_t result = 1;
    // The result starts at 1, so reading 0 shows the failed call left 0 as its result.
    call.GetResultUInt32(result);
    EXPECT_EQ(result, 0u);

    ExpectSameRegisters(before, Snapshot());
    EXPECT_EQ(gSession.GetNestLevel(), 0);
    EXPECT_EQ(EmBankMapped::Blocks().size(), 0u);
    EXPECT_TRUE(gSession.IsRunnable());

    // The OS goes on, and so do later calls.
    EmMemHostWriteLong(FAKEOS_MEMMGR_BUSY, 0);
    regs.pc = kCodeStart + FAKEOS_ENTRY_IDLE;
    EXPECT_EQ(CallEcho("UInt32", 5), 5u);
}

// Runaway: the trap never returns within 100000000 cycles. MemoryManagerNeverFree: the echo waits
// 10000000 cycles on a busy memory manager and gives up.
INSTANTIATE_TEST_SUITE_P(
    Limits, CallLimitTest,
    ::testing::Values(
        LimitCase{"Runaway", [] {}, FAKEOS_TRAP_RUNAWAY,
                  "68k call from the host did not return within 100000000 cycles\n"
                  "68k call of trap 0xA7F1 abandoned\n"},
        LimitCase{"MemoryManagerNeverFree",
                  [] {
                      EmMemHostWriteLong(FAKEOS_MEMMGR_BUSY, 1);
                      // The OS resumes at the idle target instead of the memory-manager entry,
                      // with busy set.
                      regs.pc = FakePalmOSTest::EntryTarget(FAKEOS_ENTRY_IDLE);
                  },
                  FAKEOS_TRAP_ECHO,
                  "memory manager still busy after 10000000 cycles\n"
                  "68k call of trap 0xA7F0 abandoned: the memory manager stayed busy\n"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(HostCallTest, CallWhileTheCpuIsStoppedIsRefused) {
    regs.stopped = 1;
    testing::internal::CaptureStderr();
    bool ok = true;
    EXPECT_EQ(CallEcho("UInt32", 9, &ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "68k call of trap 0xA7F0 refused: the CPU is stopped\n");
    // A refused call leaves the CPU stopped; the test clears the stopped state itself afterwards.
    EXPECT_EQ(regs.stopped, 1);
    EXPECT_EQ(EmBankMapped::Blocks().size(), 0u);
    regs.stopped = 0;
}

// ---------------------------------------------------------------------------------------------
// The host calls of Palm OS functions, as the OS sees them

struct StubCase {
    // Also used as the test name.
    const char* name;
    std::function<uint32_t()> call;  // returns the stub's result (0 for a stub without one)
    uint16_t trap;
    const char* params;                      // MatchesPattern
    std::vector<std::string> data;           // what the OS read through pointers, in hex
    uint32_t result;
};

class RomStubTest : public HostCallTest, public ::testing::WithParamInterface<StubCase> {};

TEST_P(RomStubTest, OsSeesTheTrapAndParameterBytes) {
    const StubCase& stub = GetParam();
    // Each entry after the first must be a data entry; its bytes become lowercase hex to compare
    // with the expected data.
    const uint32_t result = stub.call();
    const std::vector<FakeOsLogEntry> log = ReadLog();
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0].tag, stub.trap);
    EXPECT_TRUE(MatchesPattern(log[0].bytes, stub.params));
    std::vector<std::string> data;
    for (size_t i = 1; i < log.size(); ++i) {
        EXPECT_EQ(log[i].tag, FAKEOS_TAG_DATA);
        std::string hex;
        for (uint8_t byte : log[i].bytes) {
            char digits[3];
            snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        data.push_back(hex);
    }
    EXPECT_EQ(data, stub.data);
    EXPECT_EQ(result, stub.result);
    EXPECT_EQ(EmBankMapped::Blocks().size(), 0u);
}

namespace {

// Two lowercase hex digits per byte; passing one more than the text's length includes its NUL, as
// Hex("Memo Pad", 9) does.
std::string Hex(const char* text, size_t length) {
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        char digits[3];
        snprintf(digits, sizeof digits, "%02x", uint8_t(text[i]));
        hex += digits;
    }
    return hex;
}

// The value the fake OS puts in D0 or A0 for a given trap, as its macros compute it.
constexpr uint32_t D0(uint16_t trap) { return FAKEOS_D0_OF(trap); }
constexpr uint32_t A0(uint16_t trap) { return FAKEOS_A0_OF(trap); }

// A stub returning Err expects the trap word itself, a void stub expects 0, and a stub returning a
// handle or pointer expects the trap's A0 value. A null string pointer passes 00000000 and logs no
// data entry.
const StubCase kStubs[] = {
    {"DmFindDatabase", [] { return RomDmFindDatabase(1, "Memo Pad"); }, 0xA045, "0001 PPPPPPPP",
     {Hex("Memo Pad", 9)}, D0(0xA045)},
    {"DmFindDatabaseNullName", [] { return RomDmFindDatabase(0, nullptr); }, 0xA045, "0000 00000000", {},
     D0(0xA045)},
    {"DmDeleteDatabase", [] { return uint32_t(RomDmDeleteDatabase(2, 0x12345678)); }, 0xA042, "0002 12345678", {},
     0xA042},
    {"DmGetLastErr", [] { return uint32_t(RomDmGetLastErr()); }, 0xA04E, "", {}, 0xA04E},
    {"DmOpenDatabase", [] { return RomDmOpenDatabase(0, 0x00ABCDEF, 3); }, 0xA049, "0000 00ABCDEF 0003", {},
     A0(0xA049)},
    {"DmCloseDatabase", [] { return uint32_t(RomDmCloseDatabase(0x00123456)); }, 0xA04A, "00123456", {}, 0xA04A},
    {"DmSetDatabaseInfo",
     [] {
         uint16_t attributes = 0x1111;
         uint32_t crDate = 0x22222222, creator = 0x43524541;
         // The logged parameters lead with a null slot, then PPPPPPPP for each non-null pointer
         // and 00000000 for each null one. The single data entry lists the ten values behind the
         // pointers, with zeros for the absent ones.
         return uint32_t(RomDmSetDatabaseInfo(0, 0x1001, &attributes, nullptr, &crDate, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, &creator));
     },
     0xA047, "0000 00001001 00000000 PPPPPPPP 00000000 PPPPPPPP 00000000 00000000 00000000 00000000 00000000 00000000 PPPPPPPP",
     {"00001111" "00000000" "22222222" "00000000" "00000000" "00000000" "00000000" "00000000" "00000000"
      "43524541"},
     0xA047},
    {"DmNewHandle", [] { return RomDmNewHandle(0x00DB0000, 0x100); }, 0xA059, "00DB0000 00000100", {}, A0(0xA059)},
    {"DmNewResource", [] { return RomDmNewResource(0x00DB0000, 0x74535452, 1000, 16); }, 0xA06C,
     "00DB0000 74535452 03E8 00000010", {}, A0(0xA06C)},
    {"DmGet1Resource", [] { return RomDmGet1Resource(0x74414942, 1000); }, 0xA060, "74414942 03E8", {},
     A0(0xA060)},
    {"DmReleaseResource", [] { return uint32_t(RomDmReleaseResource(0x00C0FFEE)); }, 0xA061, "00C0FFEE", {},
     0xA061},
    {"DmWrite",
     [] {
         // The data entry shows the OS read exactly the five bytes, with no NUL.
         RomDmWrite(0x00001234, "hello", 5);
         return 0u;
     },
     0xA076, "00001234 00000000 PPPPPPPP 00000005", {Hex("hello", 5)}, 0},
    {"MemHandleLock", [] { return RomMemHandleLock(0x00004444); }, 0xA021, "00004444", {}, A0(0xA021)},
    {"MemHandleUnlock",
     [] {
         RomMemHandleUnlock(0x00004444);
         return 0u;
     },
     0xA022, "00004444", {}, 0},
    {"MemHandleToLocalID", [] { return RomMemHandleToLocalID(0x00004444); }, 0xA020, "00004444", {}, D0(0xA020)},
    {"MemPtrSize", [] { return RomMemPtrSize(0x00005555); }, 0xA016, "00005555", {}, D0(0xA016)},
    {"MemPtrUnlock", [] { return uint32_t(RomMemPtrUnlock(0x00005555)); }, 0xA035, "00005555", {}, 0xA035},
    {"MemLocalIDToLockedPtr", [] { return RomMemLocalIDToLockedPtr(0x00006666, 1); }, 0xA036, "00006666 0001", {},
     A0(0xA036)},
    {"FtrSet",
     [] {
         // A zero word sits in the parameters between the two arguments.
         RomFtrSet(0x7176656C, 0x20150103);
         return 0u;
     },
     0xA27C, "7176656C 0000 20150103", {}, 0},
    // The format byte lies at the even address of its word; the odd byte is nobody's.
    {"ClipboardAddItem",
     [] {
         // Five bytes go out with no NUL after them, and the trailing 0xE9 arrives unchanged.
         RomClipboardAddItem("copy\xE9", 5);
         return 0u;
     },
     0xA10A, "00?? PPPPPPPP 0005", {"636f7079e9"}, 0},
    {"EvtWakeup",
     [] {
         RomEvtWakeup();
         return 0u;
     },
     0xA12F, "", {}, 0},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Stubs, RomStubTest, ::testing::ValuesIn(kStubs),
                         [](const ::testing::TestParamInfo<StubCase>& info) { return std::string(info.param.name); });

TEST_F(HostCallTest, DatabaseInfoCopiesEveryOutValueBackAndLeavesTheOthers) {
    char name[32];
    // Filling the name with 'x' means the string check passes only if the OS wrote a terminated
    // name.
    std::memset(name, 'x', sizeof name);
    uint16_t attributes = 0, version = 0;
    uint32_t crDate = 0, modDate = 0, bckUpDate = 0, modNum = 0, appInfo = 0, sortInfo = 0, type = 0, creator = 0;
    EXPECT_EQ(RomDmDatabaseInfo(0, 0x1001, name, &attributes, &version, &crDate, &modDate, &bckUpDate, &modNum,
                                &appInfo, &sortInfo, &type, &creator),
              0xA046);
    EXPECT_STREQ(name, "FakeDB");
    // Every out value is distinct, so any swap between two of them would show.
    EXPECT_EQ((std::vector<uint32_t>{attributes, version, crDate, modDate, bckUpDate, modNum, appInfo, sortInfo,
                                     type, creator}),
              (std::vector<uint32_t>{0x0101, 0x0202, 0x03000003, 0x04000004, 0x05000005, 0x06000006, 0x07000007,
                                     0x08000008, 0x09000009, 0x0A00000A}));
    const std::vector<FakeOsLogEntry> calls = EntriesOf(0xA046);
    ASSERT_EQ(calls.size(), 1u);
    // Blanks are ignored, so the 11 spaces do nothing and the 88 Ps stand for 11 pointers of 8
    // digits each.
    EXPECT_TRUE(MatchesPattern(calls[0].bytes, "0000 00001001" + std::string(11, ' ') + std::string(88, 'P')));

    // Only type and creator: every other pointer passes 0 and its variable keeps its value.
    ClearLog();
    // Version is preset to 0x7777, so keeping that value shows nothing was written through its
    // null pointer.
    version = 0x7777;
    type = creator = 0;
    EXPECT_EQ(RomDmDatabaseInfo(0, 0x1001, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &type, &creator),
              0xA046);
    EXPECT_EQ(type, 0x09000009u);
    EXPECT_EQ(creator, 0x0A00000Au);
    EXPECT_EQ(version, 0x7777);
    EXPECT_TRUE(MatchesPattern(EntriesOf(0xA046).at(0).bytes,
                               "0000 00001001 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
                               "00000000 00000000 PPPPPPPP PPPPPPPP"));
}

// ---------------------------------------------------------------------------------------------
// The HotSync user name

namespace {

// The request and session record for a name, written out field by field.
std::string RequestHex(const std::string& name) {
    // The record is bytes 11 01 20 followed by the name's length plus 23, then 20 zero bytes, then
    // 10 and the length plus one, then the name with its NUL, padded with zeros to 67 bytes. For
    // "John" that gives 1b and 05; a 40-character name fills all 67 bytes exactly.
    char header[16];
    snprintf(header, sizeof header, "110120%02x", unsigned(name.size() + 23));
    std::string hex = header + std::string(40, '0');  // bytes 4 to 23
    char lengths[8];
    snprintf(lengths, sizeof lengths, "10%02x", unsigned(name.size() + 1));
    hex += lengths + Hex(name.c_str(), name.size() + 1);
    hex.resize(2 * 67, '0');
    return hex;
}

}  // namespace

class UserNameTest : public HostCallTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(UserNameTest, RequestAndSessionRecordReachTheDesktopLinkServer) {
    // The name takes the first GetParam characters of the sample and is padded with 'x' up to 40.
    std::string name = std::string("John Smith").substr(0, GetParam());
    name.resize(GetParam(), 'x');
    ASSERT_TRUE(SetHotSyncUserName(name.c_str()));
    const std::vector<FakeOsLogEntry> log = ReadLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].tag, 0xA2DD);
    // The Desktop Link trap takes a single pointer.
    EXPECT_TRUE(MatchesPattern(log[0].bytes, "PPPPPPPP"));

    // The session record: the library reference 0x666, one byte at 99, the request's size and
    // address at 102 and 104.
    EXPECT_EQ(log[1].tag, FAKEOS_TAG_DATA);
    // In all: 2 + 97 + 1 + 2 + 2 + 4 + 38 = 146 bytes. The size 0x0043 is 67, the request's
    // length.
    EXPECT_TRUE(MatchesPattern(log[1].bytes, "0666" + std::string(2 * 97, '0') + "01" + "0000" + "0043" +
                                                 "PPPPPPPP" + std::string(2 * 38, '0')));
    EXPECT_EQ(log[2].tag, FAKEOS_TAG_DATA);
    EXPECT_TRUE(MatchesPattern(log[2].bytes, RequestHex(name)));

    // The OS's library call through 0x666 never reached library code: the host answered 0.
    EXPECT_EQ(log[3].tag, FAKEOS_TAG_RESULT);
    EXPECT_EQ(log[3].bytes, HexBytes("00000000"));
}

// Covers an empty name, one character and the longest accepted, 40; 41 is refused below.
INSTANTIATE_TEST_SUITE_P(Lengths, UserNameTest, ::testing::Values(0, 1, 40));

TEST_F(HostCallTest, UserNameIsNotSentWhereItCannotOrMustNot) {
    testing::internal::CaptureStderr();
    // A name that is too long is refused outright, with its length named in the message.
    EXPECT_FALSE(SetHotSyncUserName(std::string(41, 'N').c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "user name of 41 characters refused: at most 40 fit\n");

    // An OS without the Desktop Link call, or before its server is up.
    EmMemHostWriteWord(FAKEOS_LOW_TRAP_COUNT, 733);
    // A trap count of 733, a server state of 0 and a null Desktop Link pointer each skip the call
    // but still return true, so nothing is logged.
    EXPECT_TRUE(SetHotSyncUserName("John"));
    EmMemHostWriteWord(FAKEOS_LOW_TRAP_COUNT, 734);
    EmMemHostWriteLong(FAKEOS_DLK_SERVER_STATE, 0);
    EXPECT_TRUE(SetHotSyncUserName("John"));
    EmMemHostWriteLong(FAKEOS_DLK_SERVER_STATE, 1);
    EmMemHostWriteLong(FAKEOS_LOW_DLK_PTR, 0);
    EXPECT_TRUE(SetHotSyncUserName("John"));
    EXPECT_TRUE(ReadLog().empty());

    // With the pointer restored, exactly one Desktop Link call is made.
    EmMemHostWriteLong(FAKEOS_LOW_DLK_PTR, FAKEOS_DLK);
    EXPECT_TRUE(SetHotSyncUserName("John"));
    EXPECT_EQ(EntriesOf(0xA2DD).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The layout against a real 68000 caller

TEST_F(HostCallTest, ParametersLieWhereA68000CallerPushesThem) {
    // qemu-m68k runs a caller that pushes (UInt8 0x77, UInt16 0x5566, UInt32 0x11223344) and
    // prints how far the stack pointer moved and the bytes above it.
    FILE* pipe = popen("qemu-m68k -cpu m68000 " BYTE_PUSH_ELF " 2>/dev/null", "r");
    ASSERT_NE(pipe, nullptr);
    uint8_t out[12] = {};
    const size_t got = fread(out, 1, sizeof out, pipe);
    const int status = pclose(pipe);
    // The test is skipped only when qemu printed nothing and also exited with failure.
    if (got == 0 && status != 0) GTEST_SKIP() << "qemu-m68k is not available";
    ASSERT_EQ(got, sizeof out);
    // The first four bytes are the stack pointer's movement, big-endian.
    const uint32_t pushed = uint32_t(out[0]) << 24 | out[1] << 16 | out[2] << 8 | out[3];

    EmSubroutine call("Err", "UInt8 a, UInt16 b, UInt32 c");
    // The stack size must match that movement, which counts the byte push as 2.
    EXPECT_EQ(uint32_t(call.GetStackSize()), pushed);  // the byte push moved the stack pointer by 2
    call.SetupStack(true, false);
    call.SetParamUInt8("a", 0x77);
    call.SetParamUInt16("b", 0x5566);
    call.SetParamUInt32("c", 0x11223344);
    std::vector<uint8_t> ours(8);
    // Reads the eight parameter bytes to compare them with the eight bytes qemu printed above the
    // stack pointer.
    EmMemHostReadBlock(ours.data(), call.GetParameterArea(), ours.size());
    std::vector<uint8_t> theirs(out + 4, out + 12);
    // The odd byte beside the pushed byte is whatever the stack held before, on both sides.
    ours[1] = theirs[1] = 0;
    EXPECT_EQ(ours, theirs);
    // The parameter area starts at an even address, as the 68000's stack requires.
    EXPECT_EQ(call.GetParameterArea() % 2, 0u);
}
