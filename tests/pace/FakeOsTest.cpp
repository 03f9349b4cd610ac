// The fake Palm OS of the fake-PACE ROM (tests/pace/rom/FakeOs.h) under the host's injected
// calls: its boot through the UI start-up hook to the event loop, its allocator, and the
// database list read from its table, with the errors the tests inject into it.
#include <gtest/gtest.h>

#include <string>

#include "FakeOsRig.h"
#include "pace/DbTools.h"

using namespace fakepace;

namespace {

struct FakeOsTest : testing::Test, OsRig {
    void Fresh() { static_cast<OsRig&>(*this) = OsRig(); }
};

}  // namespace

TEST_F(FakeOsTest, BootsThroughTheUiStartUpToItsEventLoop) {
    EXPECT_EQ(Boot(), "UI initialized\n");
    EXPECT_EQ(Peek(FAKEOS_BOOTED), 1u);
    EXPECT_EQ(rig->Word(FAKEOS_UI_STARTED), 1u);
    EXPECT_EQ(rig->soc->systemState.uiInitialized, 1u);
    EXPECT_EQ(rig->soc->systemState.osVersion, uint32_t(FAKEOS_OS_VERSION));
    // The hook's features, in the OS's feature table after its own 'psys' 1.
    const uint32_t features[][3] = {
        {FourCc("psys"), 1, FAKEOS_OS_VERSION}, {FourCc("qvel"), 0, 0x20150103}, {FourCc("vexo"), 0, 0x19800819}};
    for (uint32_t row = 0; row < 3; ++row) {
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(rig->Word(FAKEOS_FEATURES + 12 * row + 4 * i), features[row][i]);
    }
    // Stopped on the event loop's TRAP #15 for EvtGetEvent, its state in the core.
    EXPECT_TRUE(Cpu()->paceActive);
    EXPECT_EQ(Peek(regs.pc, 2), 0x4E4Fu);
    EXPECT_EQ(Peek(regs.pc + 2, 2), 0xA11Du);
    EXPECT_EQ(regs.reg[15], FAKEOS_STACK_TOP - 8u);  // the event record and the timeout
    EXPECT_EQ(dispatch->nestLevel, 0);
}

TEST_F(FakeOsTest, TheUiStartUpReportsTheFeatureCallsErrors) {
    struct Case {
        uint32_t getError, setError;
        const char* out;
        uint32_t osVersion;
    };
    const Case cases[] = {
        {0x0C01, 0, "failed to get OS version\nUI initialized\n", 0xFFFFFFFF},
        {0, 0x0C03, "failed to set feature qvel\nfailed to set feature vexo\nUI initialized\n", FAKEOS_OS_VERSION},
    };
    for (const Case& c : cases) {
        Fresh();
        rig->soc->systemState.osVersion = 0xFFFFFFFF;
        rig->WriteWord(FAKEOS_FTR_GET_ERROR, c.getError);
        rig->WriteWord(FAKEOS_FTR_SET_ERROR, c.setError);
        EXPECT_EQ(Boot(), c.out);
        EXPECT_EQ(rig->soc->systemState.osVersion, c.osVersion);
        EXPECT_EQ(rig->Word(FAKEOS_FEATURES + 12), c.setError ? 0u : FourCc("qvel"));
    }
}

TEST_F(FakeOsTest, TheOsHooksMeetTheBootsOwnSystemCalls) {
    for (bool sleep : {false, true}) {
        SCOPED_TRACE(sleep);
        Fresh();
        rig->WriteWord(FAKEOS_AUTO_OFF, 0xFFFF);
        rig->WriteWord(FAKEOS_CFG_SLEEP, sleep);
        EXPECT_EQ(Boot(), sleep ? "sys sleep aborted\nUI initialized\n" : "UI initialized\n");
        EXPECT_EQ(bootErrors, "overriding auto off 300 -> 0\n");
        // The auto-off head let the OS's routine run, with 0; the sleep head skipped the OS's.
        EXPECT_EQ(rig->Word(FAKEOS_AUTO_OFF), 0u);
        EXPECT_EQ(rig->Word(FAKEOS_SLEEPS), 0u);
    }
}

// As the console's set-auto-off does: a native system call while the OS waits at its marker
// leaves R0-R13 as the call left them, and the 68k calls after it still find their state block.
TEST_F(FakeOsTest, A68kCallAfterANativeCallAtTheMarker) {
    Boot();
    uint32_t previous = 0;
    ASSERT_TRUE(syscallDispatchCallNative(dispatch, 0x88C8, 60, 0, 0, &previous));
    EXPECT_EQ(previous, 0u);  // the boot's 300, overridden
    EXPECT_EQ(rig->Word(FAKEOS_AUTO_OFF), 60u);
    EXPECT_NE(Cpu()->gpr[0], uint32_t(FAKEOS_STATE_BLOCK));
    uint32_t cards = 0;
    ASSERT_TRUE(syscall68k_MemNumCards(dispatch, kSyscallCpuOnly, &cards));
    EXPECT_EQ(cards, 1u);
    EXPECT_FALSE(Cpu()->halted);
}

TEST_F(FakeOsTest, TheEventLoopCallsTheOsThroughPaceWhenNoMarkerStopsIt) {
    Boot();
    Cpu()->m68kStopTrap = 0;
    Cpu()->stopFlags = 0;
    rig->Run(200000);
    // Each EvtGetEvent went through the syscall callout into the OS and back through PACE's
    // return word to the loop.
    EXPECT_GT(Peek(FAKEOS_EVENTS), 10u);
    EXPECT_NE(Cpu()->gpr[3], 0xEEu);
    EXPECT_FALSE(Cpu()->halted);
    EXPECT_EQ(Peek(FAKEOS_EVENT, 2), 0u);  // nilEvent
}

TEST_F(FakeOsTest, TheAllocatorHandsOutBlocksAndStartsAgainOnceAllAreFree) {
    Boot();
    std::vector<uint8_t> before = CpuBytes(Cpu());
    uint32_t first = 0, second = 0, error = 0;
    ASSERT_TRUE(syscall68k_MemPtrNew(dispatch, kSyscallCpuOnly, 10, &first));
    // A call of kind 0 leaves the processor exactly as it was.
    EXPECT_EQ(CpuBytes(Cpu()), before);
    ASSERT_TRUE(syscall68k_MemPtrNew(dispatch, kSyscallCpuOnly, 64, &second));
    EXPECT_EQ(first, uint32_t(FAKEOS_HEAP));
    EXPECT_EQ(second, FAKEOS_HEAP + 12u);  // rounded to 4 bytes
    EXPECT_EQ(Peek(FAKEOS_LIVE_BLOCKS), 2u);

    struct Free {
        uint32_t pointer;
        uint32_t error;
        uint32_t heapTop;
    };
    const Free frees[] = {
        {first, 0, FAKEOS_HEAP + 76},
        {0, 0x0103, FAKEOS_HEAP + 76},       // not a block
        {second, 0, FAKEOS_HEAP},            // the last one: the heap starts again
        {second, 0x0103, FAKEOS_HEAP},       // no block is left
    };
    for (const Free& f : frees) {
        ASSERT_TRUE(syscall68k_MemPtrFree(dispatch, kSyscallCpuOnly, f.pointer, &error));
        EXPECT_EQ(error, f.error) << std::hex << f.pointer;
        EXPECT_EQ(Peek(FAKEOS_HEAP_TOP), f.heapTop);
    }

    InjectError(FAKEOS_MEM_PTR_NEW, 0x0102);
    ASSERT_TRUE(syscall68k_MemPtrNew(dispatch, kSyscallCpuOnly, 8, &first));
    EXPECT_EQ(first, 0u);
    uint32_t tooLarge = 1;
    InjectError(FAKEOS_MEM_PTR_NEW, 0);
    ASSERT_TRUE(syscall68k_MemPtrNew(dispatch, kSyscallCpuOnly, FAKEOS_HEAP_END - FAKEOS_HEAP + 1, &tooLarge));
    EXPECT_EQ(tooLarge, 0u);
    EXPECT_EQ(dispatch->nestLevel, 0);
}

TEST_F(FakeOsTest, ListsItsDatabases) {
    Boot();
    std::vector<DbMetadata> list;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dbListGet(dispatch, list));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    struct Expected {
        const char* name;
        uint32_t localID, type, creator, attributes;
        bool rom;
    };
    const Expected expected[] = {
        {"Fake System", 0x00001000, FourCc("rsrc"), FourCc("psys"), 0x0001, true},
        {"MemoDB", 0x80001000, FourCc("DATA"), FourCc("memo"), 0x0008, false},
        {"Clipper Page", 0x80001100, FourCc("pqa "), FourCc("clpr"), 0x0201, false},
        {"Clipper Plain", 0x80001200, FourCc("appl"), FourCc("clpr"), 0x0001, false},
        {"PACE Cache", 0x80001300, FourCc("data"), FourCc("a68k"), 0x0000, false},
    };
    ASSERT_EQ(list.size(), std::size(expected));
    for (uint16_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(list[i].name, expected[i].name);
        EXPECT_EQ(list[i].cardNo, 0);
        EXPECT_EQ(list[i].index, i);
        EXPECT_EQ(list[i].localID, expected[i].localID);
        EXPECT_EQ(list[i].type, expected[i].type);
        EXPECT_EQ(list[i].creator, expected[i].creator);
        EXPECT_EQ(list[i].attributes, expected[i].attributes);
        EXPECT_EQ(list[i].rom, expected[i].rom);
    }
    // The scratch block went back; the application still waits in its event loop.
    EXPECT_EQ(Peek(FAKEOS_LIVE_BLOCKS), 0u);
    EXPECT_EQ(Peek(FAKEOS_HEAP_TOP), uint32_t(FAKEOS_HEAP));
    EXPECT_EQ(Peek(regs.pc + 2, 2), 0xA11Du);
    EXPECT_EQ(dispatch->nestLevel, 0);
    EXPECT_FALSE(Cpu()->halted);
}

TEST_F(FakeOsTest, TheListSaysWhatTheOsRefused) {
    auto skipped = [](unsigned j) {
        return "get DB list: unable to retrieve local ID for 0 / " + std::to_string(j) + " , skipping...\n";
    };
    std::string all;
    for (unsigned j = 0; j < FAKEOS_INITIAL_DBS; ++j) all += skipped(j);
    struct Case {
        unsigned index;
        uint16_t error;
        uint32_t onlyDb;  // the one database the error is for; 0: all
        std::string out;
        bool listed;
        size_t count;
    };
    const Case cases[] = {
        {FAKEOS_MEM_PTR_NEW, 0x0102, 0, "failed to get DB list: failed to allocate scratch space\n", false, 0},
        {FAKEOS_DM_GET_DATABASE, 0x0202, 0, all, true, 0},
        {FAKEOS_DM_DATABASE_INFO, 0x0203, 0, all, true, 0},
        {FAKEOS_DM_DATABASE_INFO, 0x0203, 0x80001100, skipped(2), true, FAKEOS_INITIAL_DBS - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Fresh();
        InjectError(c.index, c.error);
        Poke32(FAKEOS_ERROR_DB, c.onlyDb);
        Boot();
        std::vector<DbMetadata> list;
        testing::internal::CaptureStdout();
        EXPECT_EQ(dbListGet(dispatch, list), c.listed);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(list.size(), c.count);
        EXPECT_EQ(Peek(FAKEOS_LIVE_BLOCKS), 0u);
    }
}

TEST_F(FakeOsTest, AnOsThatNeverReachesItsEventLoopCannotBeAsked) {
    Poke16(FAKEOS_CFG_BUSY, 1);
    std::vector<DbMetadata> list;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dbListGet(dispatch, list));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "UI initialized\nfailed to get DB list: unable to prepare save environment for syscalls\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "overriding auto off 300 -> 0\n");
    EXPECT_FALSE(Cpu()->halted);
}
