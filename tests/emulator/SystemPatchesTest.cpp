// The system-trap patches: their pure rules (dates, pen points, text), then each patch on the
// fake Palm OS, seen in the OS's log and in what the host gets.
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "FakePalmOSTest.h"
#include "emulator/EmInputEvents.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmPatchMgr.h"
#include "emulator/EmSubroutine.h"
#include "emulator/HostClock.h"
#include "emulator/SystemPatches.h"
#include "emulator/SystemState.h"
#include "emulator/suspend/SuspendManager.h"
#include "network/NetworkProxy.h"

using ::testing::ElementsAre;

// ---------------------------------------------------------------------------------------------
// Pure rules

struct DateCase {
    int year, month, day;  // calendar values
    uint32_t days;         // from 1 January 1904, as Python's datetime counts them
};

// PalmOsDayNumber takes a tm-style year counted from 1900 and a zero-based month, hence the
// subtractions. For example, 1 March 2024 is passed as (124, 2, 1) and must give 43890.
class DayNumberTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DayNumberTest, CountsDaysFrom1904) {
    const DateCase& date = GetParam();
    EXPECT_EQ(PalmOsDayNumber(date.year - 1900, date.month - 1, date.day), date.days);
}

// The cases cover the epoch itself, 29 February 2024 (one day before 1 March, 43889), 1 March 2000
// after a leap day in a century divisible by 400, and 31 December 2099.
INSTANTIATE_TEST_SUITE_P(Dates, DayNumberTest,
                         ::testing::Values(DateCase{2024, 3, 1, 43890}, DateCase{2023, 2, 28, 43523},
                                           DateCase{2024, 2, 29, 43889}, DateCase{1904, 1, 1, 0},
                                           DateCase{2000, 3, 1, 35124}, DateCase{2099, 12, 31, 71588}));

// The device number, the screen point and pen state given to ConvertPenForDevice, and the OS point
// it must return.
struct PenCase {
    int32_t device;
    uint32_t x, y;
    bool down;
    int16_t osX, osY;
};

class PenConversionTest : public ::testing::TestWithParam<PenCase> {};

TEST_P(PenConversionTest, ScreenPointBecomesTheOsPenPoint) {
    const PenCase& pen = GetParam();
    const OsPenPoint point = ConvertPenForDevice(pen.device, pen.x, pen.y, pen.down);
    EXPECT_EQ(point.x, pen.osX);
    EXPECT_EQ(point.y, pen.osY);
}

// Conversion depends only on the device. Device 8 maps (10, 20) to (490, 480), and devices 38 and
// 37 map neighbouring points to the same (450, 400). Of the ROM-converting devices, 29 passes the
// point unchanged and 42 halves it, (100, 200) to (50, 100). Every pen-up case gives (-1, -1).
INSTANTIATE_TEST_SUITE_P(
    Devices, PenConversionTest,
    ::testing::Values(PenCase{8, 10, 20, true, 490, 480}, PenCase{36, 10, 20, true, 490, 480},
                      PenCase{38, 100, 200, true, 450, 400}, PenCase{37, 101, 201, true, 450, 400},
                      PenCase{46, 90, 60, true, 440, 460}, PenCase{46, 91, 61, true, 440, 460},
                      PenCase{44, 100, 200, true, 400, 300}, PenCase{45, 0, 0, true, 500, 500},
                      // The devices whose ROM converts: only the division here.
                      PenCase{29, 100, 200, true, 100, 200}, PenCase{42, 100, 200, true, 50, 100},
                      // Pen up, everywhere.
                      PenCase{8, 10, 20, false, -1, -1}, PenCase{42, 10, 20, false, -1, -1},
                      PenCase{46, 10, 20, false, -1, -1}));

// ASCII passes through unchanged, and each byte of 0x80 or above becomes two UTF-8 bytes: 0xE9
// becomes C3 A9, 0x80 becomes C2 80 and 0xFF becomes C3 BF.
TEST(SystemPatchTextTest, Latin1BecomesUtf8) {
    EXPECT_EQ(Latin1ToUtf8("plain"), "plain");
    EXPECT_EQ(Latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(Latin1ToUtf8("\x80\xFF"), "\xC2\x80\xC3\xBF");
}

// ---------------------------------------------------------------------------------------------
// On the fake Palm OS

namespace {

// Reinterprets logged data bytes as a string so they can be compared with text.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Keeps only the trap word or tag of each log entry, in log order, so a whole boot sequence can be
// compared at once.
std::vector<uint16_t> Tags(const std::vector<FakeOsLogEntry>& log) {
    std::vector<uint16_t> tags;
    for (const FakeOsLogEntry& entry : log) tags.push_back(entry.tag);
    return tags;
}

// A host call of a trap without parameters, answered in D0.
uint16_t CallWord(const char* returnDecl, uint16_t trap) {
    EmSubroutine call(returnDecl, "void");
    call.SetupStack(true, false);
    call.CallTrap(trap);
    uint16_t result;
    // Only the low 16 bits of D0 are read, which fits both Err and 16-bit word results.
    call.GetResultUInt16(result);
    return result;
}

}  // namespace

class SystemPatchTest : public FakePalmOSTest {
protected:
    // Resets every global these tests change, namely the pending suspension, host clipboard
    // availability and the whole system state, so one test's settings never reach the next.
    void TearDown() override {
        SuspendManager::CancelPending();
        gHostClipboardAvailable = false;
        gSystemState = {};
        FakePalmOSTest::TearDown();
    }

    // Runs the OS's event loop for a while.
    static void RunLoop(int slices = 20) {
        // Each slice is one RunEmulation(20000) call, so the default runs 20 of them in a row.
        for (int i = 0; i < slices; ++i) gSession.RunEmulation(20000);
    }
};

TEST_F(SystemPatchTest, BootLearnsTheRomVersionAndInitialisesTheUi) {
    ASSERT_TRUE(Start(kPalmV, "rom_fakeos"));
    // The ROM version the fake OS reports through FtrGet. Boot must copy it into
    // gSystemState.osVersion.
    EmMemHostWriteLong(FAKEOS_CFG_ROM_VERSION, 0x03503000);
    gSystemState.hotsyncUserName = "John Smith";
    gNetworkProxy.Opened();
    // Seeding with 7 before and after drawing one value makes the boot's own first rand() call
    // return that same value, which the patch must store at low-memory long 0x158.
    std::srand(7);
    const uint32_t seed = uint32_t(std::rand());
    std::srand(7);
    testing::internal::CaptureStdout();
    RunUntilBooted();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DbgMessage: fake Palm OS ready\n");

    EXPECT_EQ(gSystemState.osVersion, 0x03503000u);
    EXPECT_TRUE(gSystemState.uiInitialized);
    // Booting resets the proxy, so the open count set by Opened above returns to 0.
    EXPECT_EQ(gNetworkProxy.GetOpenCount(), 0u);
    EXPECT_EQ(EmMemHostReadLong(0x158), seed);

    const std::vector<FakeOsLogEntry> log = ReadLog();
    // The version from FtrGet; the clock; then auto-off 0, the two features and the user name.
    // DbgMessage never reaches the OS: the host prints it.
    EXPECT_EQ(Tags(log), (std::vector<uint16_t>{0xA279, 0xA27B, 0xA0F8, FAKEOS_TAG_RESULT, 0xA1A6, 0xA0C0, 0xA27C,
                                                0xA27C, 0xA2DD, FAKEOS_TAG_DATA, FAKEOS_TAG_DATA, FAKEOS_TAG_RESULT}));
    EXPECT_TRUE(MatchesPattern(log[1].bytes, "70737973 0001 PPPPPPPP"));
    EXPECT_EQ(log[5].bytes, HexBytes("0000"));
    EXPECT_EQ(log[6].bytes, HexBytes("706f7365 0000 00000000"));
    EXPECT_EQ(log[7].bytes, HexBytes("7176656c 0000 20150103"));
    // The data entry holds the user name at byte 26. The expected 11 bytes include the name's
    // terminating zero.
    EXPECT_EQ(Text(log[10].bytes).substr(26, 11), std::string("John Smith", 11));
}

TEST_F(SystemPatchTest, WithoutAStoredUserNameTheOsKeepsItsOwn) {
    Boot();
    // With no hotsyncUserName stored, boot never calls 0xA2DD, the user-name call seen in the
    // first test.
    EXPECT_TRUE(EntriesOf(0xA2DD).empty());
}

class InputDeliveryTest : public SystemPatchTest {
protected:
    void SetUp() override {
        SystemPatchTest::SetUp();
        // Booting and clearing the log here leaves Deliveries only the calls made by each test's
        // own run loop.
        Boot();
        ClearLog();
    }
    // The calls that fed the OS, with what the pen calls read.
    static std::vector<std::string> Deliveries() {
        std::vector<std::string> seen;
        for (const FakeOsLogEntry& entry : ReadLog()) {
            std::string hex;
            for (uint8_t byte : entry.bytes) {
                char digits[3];
                snprintf(digits, sizeof digits, "%02x", byte);
                hex += digits;
            }
            char tag[8];
            snprintf(tag, sizeof tag, "%04x ", entry.tag);
            seen.push_back(tag + hex);
        }
        return seen;
    }
};

TEST_F(InputDeliveryTest, OneEventPerWaitKeysBeforePensAndNoKeyZero) {
    gOsPenQueue.Enqueue({100, 200, true});
    gOsPenQueue.Enqueue({100, 200, false});
    // Key 0 is dropped. Key 'A' (0x41) is delivered first even though the pens were queued
    // earlier, and each wait delivers one event.
    gOsKeyQueue.Enqueue(0);
    gOsKeyQueue.Enqueue('A');
    RunLoop();
    // The pen point travels in a mapped host cell.
    const auto penCall = ::testing::MatchesRegex("a126 1[3-7][0-9a-f]{6}");
    EXPECT_THAT(Deliveries(),
                ElementsAre("a12d 004100000000", penCall, "0001 0190012c", penCall, "0001 ffffffff"));
}

TEST_F(InputDeliveryTest, HostQueuesReachTheOsThroughTheEventCalls) {
    QueueKeyEvent('x');
    RunLoop();
    QueuePenEvent(10, 20, true);
    RunLoop();
    // Palm OS 4 wakes through its trap without a nil event, then takes the event at its wait.
    const std::vector<std::string> seen = Deliveries();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], "a3f2 ");
    EXPECT_EQ(seen[1], "a12d 007800000000");
    EXPECT_EQ(seen[2], "a3f2 ");
    // seen[3] is the pen call through the host cell, whose address varies, so it is not compared.
    // Point (10, 20) arrives as 0x01EA, 0x01E0, that is (490, 480), as device 8 converts it.
    EXPECT_EQ(seen[4], "0001 01ea01e0");
}

TEST_F(InputDeliveryTest, NothingGoesInWhileTheOsDoesNotWait) {
    // FAKEOS_CFG_NO_WAIT set to 1 keeps the OS from reaching its wait, so the queued key must stay
    // queued and nothing may be logged.
    EmMemHostWriteWord(FAKEOS_CFG_NO_WAIT, 1);
    gOsKeyQueue.Enqueue('A');
    RunLoop();
    EXPECT_TRUE(ReadLog().empty());
    EXPECT_EQ(gOsKeyQueue.Count(), 1);
}

TEST_F(InputDeliveryTest, WaitInsideAHostCallReturnsAtOnce) {
    gOsKeyQueue.Enqueue('A');
    // Marks the OS as already waiting. A host-made call of the wait trap 0xA2CB must still return
    // error 4 at once without taking the queued key.
    EmMemHostWriteByte(FAKEOS_EVT_WAITING, 1);
    EmSubroutine wait("Err", "UInt32 evID, UInt32 mask, UInt32 value, Int32 matchType,Int32 timeout");
    wait.SetupStack(true, false);
    ASSERT_TRUE(wait.CallTrap(0xA2CB));
    uint16_t err;
    wait.GetResultUInt16(err);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(gOsKeyQueue.Count(), 1);
    EXPECT_TRUE(ReadLog().empty());
}

struct EventAvailCase {
    const char* name;
    std::vector<PenEvent> pens;
    uint32_t launch;
    bool ignorePenUps;
    uint8_t available;
};

class EventAvailTest : public SystemPatchTest, public ::testing::WithParamInterface<EventAvailCase> {};

TEST_P(EventAvailTest, PendingPensAndLaunchesMakeAnEventAvailable) {
    Boot();
    for (const PenEvent& pen : GetParam().pens) gOsPenQueue.Enqueue(pen);
    gPendingLaunch.localId = GetParam().launch;
    // A queued key never makes an event available on its own, so any 1 here comes from pens or a
    // launch.
    gOsKeyQueue.Enqueue('k');  // keys do not count
    EmSubroutine call("Boolean", "Boolean ignorePenUps");
    call.SetupStack(true, false);
    call.SetParamUInt8("ignorePenUps", GetParam().ignorePenUps);
    ASSERT_TRUE(call.CallTrap(0xA2CD));
    uint8_t available;
    call.GetResultUInt8(available);
    EXPECT_EQ(available, GetParam().available);
}

// A pen-up counts unless ignorePenUps is set, and a pen-down always counts. A pending launch id
// makes an event available even when the only pen event is an ignored pen-up.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventAvailTest,
    ::testing::Values(EventAvailCase{"Nothing", {}, 0, false, 0},
                      EventAvailCase{"PenUpCounted", {{1, 2, false}}, 0, false, 1},
                      EventAvailCase{"PenUpIgnored", {{1, 2, false}}, 0, true, 0},
                      EventAvailCase{"PenDown", {{1, 2, true}}, 0, true, 1},
                      EventAvailCase{"PenUpIgnoredButLaunch", {{1, 2, false}}, 0x1234, true, 1},
                      EventAvailCase{"Launch", {}, 0x1234, false, 1}),
    [](const ::testing::TestParamInfo<EventAvailCase>& info) { return std::string(info.param.name); });

TEST_F(SystemPatchTest, PendingLaunchSwitchesAppsAtTheNextEventCall) {
    Boot();
    ClearLog();
    // The launch id 0x1235 is consumed at the next event call: 0xA0A7 is called once with the id
    // in its bytes, then the id is cleared to 0 and trapA0A7Seen is set.
    gPendingLaunch = {0x00001235, false};
    RunLoop(2);
    const std::vector<FakeOsLogEntry> calls = EntriesOf(0xA0A7);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].bytes, HexBytes("0000 00001235 0000 00000000"));
    EXPECT_EQ(gPendingLaunch.localId, 0u);
    EXPECT_TRUE(gSystemState.trapA0A7Seen);
}

TEST_F(SystemPatchTest, DateFollowsTheHostAroundTheClockCalls) {
    // Noon, 1 March 2024, local time.
    struct tm noon {};
    noon.tm_year = 124;
    noon.tm_mon = 2;
    noon.tm_mday = 1;
    noon.tm_hour = 12;
    // tm_isdst of -1 lets mktime choose daylight saving itself, so the time stays local noon.
    noon.tm_isdst = -1;
    const int64_t when = int64_t(mktime(&noon));
    SetHostClock([when] { return when; });
    Boot();
    ClearLog();
    // Sets the byte at FAKEOS_TIME + 8 to 1 so the test can see 0xA0F8 clear it while writing the
    // time. 1053360 is 43890 × 24, the day number of 1 March 2024 in hours.
    EmMemHostWriteByte(FAKEOS_TIME + 8, 1);
    CallWord("Err", 0xA0F8);
    EXPECT_EQ(EmMemHostReadLong(FAKEOS_TIME), 1053360u);
    EXPECT_EQ(EmMemHostReadByte(FAKEOS_TIME + 8), 0u);

    // Around 0xA254 the OS sees yesterday, and today after it.
    EmMemHostWriteLong(FAKEOS_TIME, 0);
    ClearLog();
    // During 0xA254 the OS reads 1053336, one day less than the day number of 1 March 2024, and
    // afterwards the clock is back at 1053360.
    CallWord("Err", 0xA254);
    const std::vector<FakeOsLogEntry> seen = EntriesOf(FAKEOS_TAG_RESULT);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, HexBytes("00101298"));  // 43889 x 24
    EXPECT_EQ(EmMemHostReadLong(FAKEOS_TIME), 1053360u);

    // Without time manager globals there is no clock to set.
    EmMemHostWriteLong(0x178, 0);
    const uint32_t lowMemory = EmMemHostReadLong(0);
    SyncOsDateToHost(0);
    EXPECT_EQ(EmMemHostReadLong(0), lowMemory);
}

TEST_F(SystemPatchTest, DebugMessagesAreEscapedForTheTerminal) {
    Boot();
    const char text[] = "bad\x1b[2Jtext";
    EmHostBuffer buffer(text);
    EmSubroutine call("void", "Char* aStr");
    call.SetupStack(true, false);
    call.SetParamUInt32("aStr", buffer.Address());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(call.CallTrap(0xA081));
    // The escape byte 0x1B is printed as the text \x1b, so the message cannot send a terminal
    // control sequence.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DbgMessage: bad\\x1b[2Jtext\n");
}

TEST_F(SystemPatchTest, ClipboardCopyReachesTheHostAsUtf8) {
    Boot();
    gHostClipboardAvailable = true;
    // A length word of 5 followed by the Latin-1 text. The copy entry point must suspend with that
    // text converted to UTF-8.
    EmMemHostWriteWord(FAKEOS_CFG_CLIPBOARD, 5);
    EmMemHostWriteString(FAKEOS_CFG_CLIPBOARD + 2, "caf\xE9!");
    regs.pc = kCodeStart + FAKEOS_ENTRY_COPY;
    gSession.RunEmulation(2000);
    ASSERT_TRUE(SuspendManager::IsSuspended());
    auto* copy = static_cast<SuspendContextClipboardCopy*>(SuspendManager::GetContext());
    ASSERT_EQ(copy->GetKind(), SuspendContext::Kind::clipboardCopy);
    EXPECT_EQ(copy->GetClipboardContent(), "caf\xC3\xA9!");
    copy->Resume();

    // An empty clipboard copies as empty text; without a host clipboard nothing happens.
    EmMemHostWriteWord(FAKEOS_CFG_CLIPBOARD, 0);
    regs.pc = kCodeStart + FAKEOS_ENTRY_COPY;
    gSession.RunEmulation(2000);
    ASSERT_TRUE(SuspendManager::IsSuspended());
    EXPECT_EQ(static_cast<SuspendContextClipboardCopy*>(SuspendManager::GetContext())->GetClipboardContent(), "");
    SuspendManager::Resume();
    gHostClipboardAvailable = false;
    regs.pc = kCodeStart + FAKEOS_ENTRY_COPY;
    gSession.RunEmulation(2000);
    EXPECT_FALSE(SuspendManager::IsSuspended());
}

TEST_F(SystemPatchTest, ClipboardPasteBringsTheHostTextInFirst) {
    Boot();
    gHostClipboardAvailable = true;
    ClearLog();
    regs.pc = kCodeStart + FAKEOS_ENTRY_PASTE;
    gSession.RunEmulation(2000);
    ASSERT_TRUE(SuspendManager::IsSuspended());
    auto* paste = static_cast<SuspendContextClipboardPaste*>(SuspendManager::GetContext());
    ASSERT_EQ(paste->GetKind(), SuspendContext::Kind::clipboardPaste);
    // The paste suspends before the OS's 0xA10C runs, so the host text can be put in first.
    EXPECT_TRUE(EntriesOf(0xA10C).empty());  // the OS's routine waits for the host
    paste->Resume("na\xEFve", 5);
    ASSERT_EQ(EntriesOf(0xA10A).size(), 1u);
    const std::vector<FakeOsLogEntry> data = EntriesOf(FAKEOS_TAG_DATA);
    ASSERT_EQ(data.size(), 1u);
    // The pasted bytes reach the OS through 0xA10A unchanged, so 0xEF stays one Latin-1 byte,
    // unlike the UTF-8 conversion of a copy.
    EXPECT_EQ(Text(data[0].bytes), "na\xEFve");
    gSession.RunEmulation(2000);
    EXPECT_EQ(EntriesOf(0xA10C).size(), 1u);
}

TEST_F(SystemPatchTest, SecondClipboardRequestWhileOneWaitsIsSkippedWithALine) {
    Boot();
    gHostClipboardAvailable = true;
    SuspendManager::Suspend<SuspendContextClipboardCopy>("waiting");
    // The OS's ClipboardGetItem at nest level 0, dispatched as the run loop would.
    EmMemHostWriteWord(0x3000, 0x4E4F);
    EmMemHostWriteWord(0x3002, 0xA10C);
    regs.pc = 0x3002;
    testing::internal::CaptureStderr();
    // 47 is the vector number of TRAP #15. With a copy already waiting, the paste request returns
    // false, writes one stderr line and leaves the copy context in place.
    EXPECT_FALSE(EmPalmOS::HandleTrap15(47));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "clipboard paste from the host skipped: the device already waits for the host\n");
    EXPECT_EQ(SuspendManager::GetContext()->GetKind(), SuspendContext::Kind::clipboardCopy);
}

// ---------------------------------------------------------------------------------------------
// Answers by device

struct AnswerCase {
    const char* name;
    int32_t device;
    uint16_t trap;
    const char* returnDecl;
    const char* params;
    std::function<void(EmSubroutine&)> arguments;
    uint16_t result;  // the trap word: the OS's own routine answered
};

class DeviceAnswerTest : public SystemPatchTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(DeviceAnswerTest, PatchAnswersOnItsDevicesOnly) {
    const AnswerCase& answer = GetParam();
    UseFakeBoard(answer.device);
    // UseFakeBoard and Boot both take the case's device. The optional lambda fills the trap's
    // parameters.
    Boot(answer.device);
    EmSubroutine call(answer.returnDecl, answer.params);
    call.SetupStack(true, false);
    if (answer.arguments) answer.arguments(call);
    ASSERT_TRUE(call.CallTrap(answer.trap));
    uint16_t result;
    call.GetResultUInt16(result);
    EXPECT_EQ(result, answer.result);
}

namespace {

// Passes a null record pointer. Command 2 is the one the patch answers; command 3 falls through to
// the OS.
void Battery(EmSubroutine& call, uint16_t cmd) {
    call.SetParamUInt16("cmd", cmd);
    call.SetParamUInt32("cmdP", 0);
}

// Packs the four creator characters big-endian into one long, so "SlMa" becomes the creator SlMa.
// refNumP is null.
void LibLoad(EmSubroutine& call, const char* creator) {
    call.SetParamUInt32("libType", 0x6C696272);  // 'libr'
    call.SetParamUInt32("libCreator", uint32_t(uint8_t(creator[0])) << 24 | uint8_t(creator[1]) << 16 |
                                          uint8_t(creator[2]) << 8 | uint8_t(creator[3]));
    call.SetParamUInt32("refNumP", 0);
}

constexpr const char* kBatteryParams = "UInt16 cmd, void * cmdP";
constexpr const char* kLibLoadParams = "UInt32 libType, UInt32 libCreator, UInt16* refNumP";

}  // namespace

// Each patch answers only on its own devices. For example, 0xA34D answers 4 on devices 3, 16 and
// 44 but reaches the OS on 8 and 35. Creators SlMa and L1Py are refused with 0x050A on devices 35
// and 42, while device 44 and other creators load through the OS.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceAnswerTest,
    ::testing::Values(
        AnswerCase{"Four328", 3, 0xA34D, "UInt16", "void", {}, 4},
        AnswerCase{"FourM130", 16, 0xA34D, "UInt16", "void", {}, 4},
        AnswerCase{"FourAcer", 44, 0xA34D, "UInt16", "void", {}, 4},
        AnswerCase{"FourNotOnPalmV", 8, 0xA34D, "UInt16", "void", {}, 0xA34D},
        AnswerCase{"FourNotOnSony", 35, 0xA34D, "UInt16", "void", {}, 0xA34D},
        AnswerCase{"Full328", 3, 0xA248, "UInt16", "void", {}, 255},
        AnswerCase{"FullSony", 35, 0xA248, "UInt16", "void", {}, 255},
        AnswerCase{"FullNotOnPalmV", 8, 0xA248, "UInt16", "void", {}, 0xA248},
        AnswerCase{"FullNotOnAcer", 44, 0xA248, "UInt16", "void", {}, 0xA248},
        AnswerCase{"ZeroI710", 22, 0xA0B2, "Err", "void", {}, 0},
        AnswerCase{"ZeroLegend", 46, 0xA0B2, "Err", "void", {}, 0},
        AnswerCase{"ZeroNotOnPalmV", 8, 0xA0B2, "Err", "void", {}, 0xA0B2},
        AnswerCase{"Battery328", 3, 0xA368, "Err", kBatteryParams, [](EmSubroutine& c) { Battery(c, 2); }, 0},
        AnswerCase{"BatterySony", 35, 0xA368, "Err", kBatteryParams, [](EmSubroutine& c) { Battery(c, 2); }, 0},
        AnswerCase{"BatteryOtherCommand", 35, 0xA368, "Err", kBatteryParams, [](EmSubroutine& c) { Battery(c, 3); },
                   0xA368},
        AnswerCase{"BatteryNotOnPalmV", 8, 0xA368, "Err", kBatteryParams, [](EmSubroutine& c) { Battery(c, 2); },
                   0xA368},
        AnswerCase{"SonyLibraryRefused", 35, 0xA2AC, "Err", kLibLoadParams,
                   [](EmSubroutine& c) { LibLoad(c, "SlMa"); }, 0x050A},
        AnswerCase{"OtherSonyLibraryRefused", 42, 0xA2AC, "Err", kLibLoadParams,
                   [](EmSubroutine& c) { LibLoad(c, "L1Py"); }, 0x050A},
        AnswerCase{"OtherLibraryLoads", 35, 0xA2AC, "Err", kLibLoadParams,
                   [](EmSubroutine& c) { LibLoad(c, "Othr"); }, 0xA2AC},
        AnswerCase{"SonyLibraryLoadsOnAcer", 44, 0xA2AC, "Err", kLibLoadParams,
                   [](EmSubroutine& c) { LibLoad(c, "SlMa"); }, 0xA2AC}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(SystemPatchTest, BatteryQueryFillsTheRecordAndSetsTheLowMemoryBytes) {
    UseFakeBoard(40);
    Boot(40);
    uint32_t record = 0;
    EmHostCell cell(&record);
    EmSubroutine call("Err", kBatteryParams);
    call.SetupStack(true, false);
    call.SetParamUInt16("cmd", 2);
    call.SetParamUInt32("cmdP", cell.Address());
    ASSERT_TRUE(call.CallTrap(0xA368));
    // On device 40 the record gets 2500 in its high word and 255 in its low word, and low-memory
    // bytes 0x139, 0x2FA and 0x138 become 0xFF, 100 and 0.
    EXPECT_EQ(EmMemHostReadLong(cell.Address()), (2500u << 16) | 255u);
    EXPECT_EQ(EmMemHostReadByte(0x139), 0xFFu);
    EXPECT_EQ(EmMemHostReadByte(0x2FA), 100u);
    EXPECT_EQ(EmMemHostReadByte(0x138), 0u);
}

TEST_F(SystemPatchTest, PenPointConversionInPlaceExceptWhereTheRomConverts) {
    for (int32_t device : {kPalmV, kSzRedwood}) {
        SCOPED_TRACE(device);
        Boot(device);
        // x in the high word and y in the low word, read back as one long after the call.
        uint32_t point = (10u << 16) | 20u;
        EmHostCell cell(&point);
        EmSubroutine call("Err", "PointType* point");
        call.SetupStack(true, false);
        call.SetParamUInt32("point", cell.Address());
        ASSERT_TRUE(call.CallTrap(0xA273));
        const uint32_t converted = EmMemHostReadLong(cell.Address());
        uint16_t err;
        call.GetResultUInt16(err);
        if (device == kPalmV) {
            EXPECT_EQ(converted, (490u << 16) | 480u);
            EXPECT_EQ(err, 0);
        } else {
            // Where the ROM converts, the patch leaves the point to the fake ROM, which here turns
            // (10, 20) into (1010, 2020). The error code is not checked for that device.
            EXPECT_EQ(converted, (1010u << 16) | 2020u);  // the fake ROM's conversion
        }
    }
}

// The pen calibration of the devices whose ROM converts the pen: the preference database's
// ('psys', 3) resource, created when missing, gets the identity calibration.
struct CalibrationCase {
    const char* name;
    int32_t device;
    uint16_t trapCount;  // 0: the fake OS's own
    uint16_t prefs;      // FAKEOS_CFG_PREFS
    std::vector<std::pair<uint16_t, std::string>> calls;  // trap word (or tag) and its logged bytes
    uint16_t result;                                      // the trap word: the OS's own routine answered
};

class PenCalibrationTest : public SystemPatchTest, public ::testing::WithParamInterface<CalibrationCase> {};

TEST_P(PenCalibrationTest, WritesTheCalibrationResource) {
    const CalibrationCase& c = GetParam();
    Boot(c.device);
    // A nonzero trap count such as 736 selects the older OS, which opens the preference database
    // through 0xA22B instead of 0xA2E0.
    if (c.trapCount) EmMemHostWriteWord(FAKEOS_LOW_TRAP_COUNT, c.trapCount);
    EmMemHostWriteWord(FAKEOS_CFG_PREFS, c.prefs);
    ClearLog();
    EmSubroutine call("Err", "PointType* digTopLeftP, PointType* digBotRightP, PointType* scrTopLeftP, "
                             "PointType* scrBotRightP");
    call.SetupStack(true, false);
    // All four calibration points are passed as null.
    for (const char* point : {"digTopLeftP", "digBotRightP", "scrTopLeftP", "scrBotRightP"})
        call.SetParamUInt32(point, 0);
    ASSERT_TRUE(call.CallTrap(0xA271));
    uint16_t result;
    call.GetResultUInt16(result);
    EXPECT_EQ(result, c.result);

    const std::vector<FakeOsLogEntry> log = ReadLog();
    // On a length mismatch the message prints the logged tags, which shows which call was missing
    // or extra.
    ASSERT_EQ(log.size(), c.calls.size()) << testing::PrintToString(Tags(log));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].tag, c.calls[i].first) << i;
        EXPECT_TRUE(MatchesPattern(log[i].bytes, c.calls[i].second)) << i;
    }
}

namespace {

// What an opened database sees: its ('psys', 3) resource (created when missing) locked, written,
// unlocked and released; then the database closed. The fake OS answers a call with A0 = 0xA000
// and the trap word.
std::vector<std::pair<uint16_t, std::string>> CalibrationCalls(uint16_t open, bool created) {
    char db[9];
    // The database handle the fake OS returns from the open call: "A000" followed by the open trap
    // word, for example "A000A2E0".
    std::snprintf(db, sizeof db, "A000%04X", open);
    std::vector<std::pair<uint16_t, std::string>> calls = {
        {open, open == 0xA2E0 ? "00??" : ""},
        {0xA05F, "70737973 0003"},
    };
    // When the resource is missing, 0xA06C creates it in the opened database with type and id 3
    // and a size of 8 bytes.
    if (created) calls.push_back({0xA06C, std::string(db) + " 70737973 0003 00000008"});
    // The resource handle comes from whichever call produced it, the create call or the get call.
    const std::string handle = created ? "A000A06C" : "A000A05F";
    calls.push_back({0xA021, handle});
    calls.push_back({0xA076, "A000A021 00000000 PPPPPPPP 00000008"});
    // The 8 bytes written are the identity calibration.
    calls.push_back({FAKEOS_TAG_DATA, "01000100 00000000"});
    calls.push_back({0xA022, handle});
    calls.push_back({0xA061, handle});
    calls.push_back({0xA04A, db});
    return calls;
}

}  // namespace

// Without a database, only the open call is logged and the result is still 0. On device 8 the ROM
// routine answers 0xA271 and logs its four null pointers.
INSTANTIATE_TEST_SUITE_P(
    Devices, PenCalibrationTest,
    ::testing::Values(
        CalibrationCase{"NewerOs", 42, 0, 0, CalibrationCalls(0xA2E0, false), 0},
        CalibrationCase{"OlderOs", 42, 736, 0, CalibrationCalls(0xA22B, false), 0},
        CalibrationCase{"ResourceCreated", 42, 0, FAKEOS_PREFS_NO_RESOURCE, CalibrationCalls(0xA2E0, true), 0},
        CalibrationCase{"NoDatabase", 42, 0, FAKEOS_PREFS_NO_DATABASE, {{0xA2E0, "00??"}}, 0},
        CalibrationCase{"RomRoutineElsewhere", 8, 0, 0, {{0xA271, "00000000 00000000 00000000 00000000"}}, 0xA271}),
    [](const ::testing::TestParamInfo<CalibrationCase>& info) { return std::string(info.param.name); });

TEST_F(SystemPatchTest, ResetButtonIsReleasedAtTheOsFirstKeyScan) {
    Boot();
    // A reset of type noext followed by a reboot leaves button 4 held until the OS's first key
    // scan.
    gSession.Reset(ResetType::noext);
    RunUntilBooted();
    gBoardLog.clear();
    // The first 0xA040 releases the button once. The second adds no board log line.
    CallWord("Err", 0xA040);
    EXPECT_THAT(gBoardLog, ElementsAre("button 4 up"));
    CallWord("Err", 0xA040);
    EXPECT_EQ(gBoardLog.size(), 1u);
}

TEST_F(SystemPatchTest, ReadableSizeOfAMappedHostBlockIsItsSize) {
    Boot();
    uint8_t block[10] = {};
    EmHostBuffer mapped(block, sizeof block);
    // An address 3 bytes into a 10-byte mapped host block still reports the whole block size of
    // 10. Plain address 0x3000 reports 0.
    for (auto [address, size] : {std::pair<emuptr, uint32_t>{mapped.Address() + 3, 10}, {0x3000, 0}}) {
        EmSubroutine call("UInt32", "MemPtr address");
        call.SetupStack(true, false);
        call.SetParamUInt32("address", address);
        ASSERT_TRUE(call.CallTrap(0xA23E));
        uint32_t result;
        call.GetResultUInt32(result);
        EXPECT_EQ(result, size);
    }
}
