// The system-call patch dispatch on the paravirtual board: a ROM that calls a system call the
// way Palm OS 5 does (a stub loading the table from R9 and PC from the table), the dispatcher's
// rules driven directly, the OS hooks and the savestate of pending tail patches.
#include <gtest/gtest.h>

#include <string>

#include "FakePace.h"
#include "common/Savestate.h"
#include "pace/PatchDispatch.h"
#include "pace/SyscallDispatch.h"
#include "tests/common/SavestateBytes.h"
#include "vexo/CpuSavestate.h"

using namespace fakepace;

namespace {

// The Board writes kTable at kGlobals - 8 and kGlobals - 16. These are the words that the stub's
// table loads with offsets -8 and -16 read, so both stub shapes find the same table.
constexpr uint32_t kGlobals = kPvRamBase + 0x3000;  // R9
// The Board sets slot 0x424 of this single table to kRoutine. Every case therefore reaches the
// same routine, whether or not the dispatcher takes the call for a system call.
constexpr uint32_t kTable = kPvRamBase + 0x4000;
// CallerRom places ADD R0, R0, #1 and BX LR at ROM offset 0x200. A call made with R0 = 5 therefore
// comes back with 6 unless a head skips it.
constexpr uint32_t kRoutine = kPvRomBase + 0x200;
// The stub words start at ROM offset 0x100, and the routine sits at 0x200. A stub of more than 64
// words would therefore overwrite the routine.
constexpr uint32_t kStub = 0x100;

// Boot, then R0 = 5 and BL to the stub; the result goes to R4 and R3 = 0xEE ends the run.
std::vector<uint8_t> CallerRom(std::vector<uint32_t> stub) {
    // The image is 0x1000 zero bytes, so any word that is not written stays 0.
    std::vector<uint8_t> rom(0x1000, 0);
    const uint32_t boot[] = {0xE3A0D202, 0xE28DD601, 0xE3A09202, 0xE2899A03, 0xE3A00005,
                             Branch(0xEB, 0x14, kStub), 0xE1A04000, 0xE3A030EE, 0xEAFFFFFE};
    for (uint32_t i = 0; i < std::size(boot); ++i) Put32(rom, 4 * i, boot[i]);
    for (uint32_t i = 0; i < stub.size(); ++i) Put32(rom, kStub + 4 * i, stub[i]);
    Put32(rom, 0x200, 0xE2800001);  // ADD R0, R0, #1
    Put32(rom, 0x204, 0xE12FFF1E);  // BX LR
    return rom;
}

// Only a load from R9 - 8 followed at once by the call counts as a system call here. Together with
// the entry offset 0x424 it forms patch id 0x8424, with the table offset in the bits above 12.
constexpr uint32_t kLoadTable8 = 0xE519C008;   // LDR R12, [R9, #-8]
constexpr uint32_t kLoadTable16 = 0xE519C010;  // LDR R12, [R9, #-16]
constexpr uint32_t kCall424 = 0xE59CF424;      // LDR PC, [R12, #0x424]
constexpr uint32_t kNop = 0xE1A00000;

// Head and Tail share this record through their user pointer, so one test can count both hooks and
// read what the tail saw.
struct Calls {
    int heads = 0, tails = 0;
    // This becomes Head's return value. When it is false, Head first sets R0 = 42, so the caller
    // receives 42 and no tail patch is queued.
    bool runRoutine = true;
    // The saved value is R0 as it was at the call (5), taken from the pending record. The current
    // value is R0 after the routine ran (6).
    uint32_t tailR0Saved = 0, tailR0Now = 0;
};

bool Head(void* user, uint32_t, ArmCpu* cpu) {
    auto* calls = static_cast<Calls*>(user);
    ++calls->heads;
    if (!calls->runRoutine) cpu->gpr[0] = 42;
    return calls->runRoutine;
}

// The dispatcher runs this once the CPU is back at the recorded return address. At that point R0
// holds the routine's result, while pending->regs still holds the registers from the call.
void Tail(PatchDispatch*, void* user, uint32_t, PatchPending* pending, ArmCpu* cpu) {
    auto* calls = static_cast<Calls*>(user);
    ++calls->tails;
    calls->tailR0Saved = pending->regs[0];
    calls->tailR0Now = cpu->gpr[0];
}

struct Board {
    std::vector<uint8_t> rom;
    std::unique_ptr<SocPV> soc;
    explicit Board(std::vector<uint8_t> image) : rom(std::move(image)) {
        // Stderr is captured and discarded while the board is built, so construction messages stay
        // out of the test log.
        testing::internal::CaptureStderr();
        soc = std::make_unique<SocPV>(5, 8u << 20, rom.data(), uint32_t(rom.size()));
        testing::internal::GetCapturedStderr();
        // These writes happen after construction and before Run, so the table pointers are in RAM
        // before the boot's first instruction executes.
        Poke(kGlobals - 8, kTable);
        Poke(kGlobals - 16, kTable);
        Poke(kTable + 0x424, kRoutine);
    }
    void Poke(uint32_t address, uint32_t value) { memBusAccess(soc->bus, address, 4, true, &value); }
    ArmCpu* cpu() { return soc->cpu; }
    void Run() { soc->Run(20000, 100000000); }
};

}  // namespace

// The cases trace as follows. Patched: 5 enters the routine, 6 comes out, and the tail sees both
// values. Skipped: the routine never runs, giving 42 and no tail. With R9 - 16, or with a NOP
// between the load and the call, the dispatcher never recognises a system call, so neither hook
// fires and the routine still returns 6.
TEST(PatchDispatch, HeadAndTailAroundAPalmOsCall) {
    struct Case {
        const char* name;
        std::vector<uint32_t> stub;
        bool runRoutine;
        int heads, tails;
        uint32_t result;
    };
    const Case cases[] = {
        {"patched call", {kLoadTable8, kCall424}, true, 1, 1, 6},
        {"head skips the routine", {kLoadTable8, kCall424}, false, 1, 0, 42},
        {"table at R9 - 16 is no system call", {kLoadTable16, kCall424}, true, 0, 0, 6},
        {"call not right after the table load", {kLoadTable8, kNop, kCall424}, true, 0, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board(CallerRom(c.stub));
        Calls calls;
        calls.runRoutine = c.runRoutine;
        // The id 0x8424 names table offset 8 (0x8000) and entry 0x424, which is the exact call the
        // stub makes.
        patchDispatchAddPatch(board.soc->patchDispatch, 0x8424, Head, Tail, &calls);
        board.Run();
        EXPECT_EQ(board.cpu()->gpr[3], 0xEEu);
        EXPECT_EQ(board.cpu()->gpr[4], c.result);
        EXPECT_EQ(calls.heads, c.heads);
        EXPECT_EQ(calls.tails, c.tails);
        if (c.tails) {
            EXPECT_EQ(calls.tailR0Saved, 5u);
            EXPECT_EQ(calls.tailR0Now, 6u);
        }
        // After a full run no tail patch is left pending, and the stop flag that makes the CPU
        // check for return addresses is cleared again.
        EXPECT_EQ(board.soc->patchDispatch->pendingCount, 0);
        EXPECT_FALSE(board.cpu()->stopFlags & kStopTailPatch);
    }
}

namespace {

// The dispatcher driven directly: a noted load at `at`, then the call at `at + 4`.
void Call(PatchDispatch* dispatch, ArmCpu* cpu, uint32_t at, int32_t table, int32_t entry, uint32_t sp,
          uint32_t lr) {
    // The table load is noted at `at` and the call is made at `at + 4`. A call that does not come
    // straight after the noted load is not matched, which is the NOP case above.
    cpu->instrAddr = at;
    cpu->gpr[12] = kTable;
    cpu->gpr[13] = sp;
    cpu->gpr[14] = lr;
    patchDispatchNoteTableLoad(dispatch, table);
    cpu->instrAddr = at + 4;
    cpu->gpr[15] = kRoutine;
    patchDispatchOnCall(dispatch, entry, cpu);
}

}  // namespace

// The recorded return address is LR with bit 0 cleared: LR 0x10000019 gives 0x10000018. A tail
// fires only when both PC and SP match a pending record.
TEST(PatchDispatch, TailPatchesFireOnPcAndSpAndAFifthIsDropped) {
    Board board(CallerRom({kLoadTable8, kCall424}));
    PatchDispatch* dispatch = board.soc->patchDispatch;
    ArmCpu* cpu = board.cpu();
    Calls calls;
    patchDispatchAddPatch(dispatch, 0xC560, nullptr, Tail, &calls);
    // Five nested calls of the same system call, each with its own stack.
    for (uint32_t level = 0; level < 4; ++level) {
        // The stacks for levels 0 to 3 are 0x20080000, 0x2007FF00, 0x2007FE00 and 0x2007FD00.
        // Level 3, the innermost, is the one that may return first.
        Call(dispatch, cpu, 0x10000100, -12, 0x560, 0x20080000 - 0x100 * level, 0x10000019);
    }
    EXPECT_EQ(dispatch->pendingCount, 4);
    testing::internal::CaptureStderr();
    Call(dispatch, cpu, 0x10000100, -12, 0x560, 0x20070000, 0x10000019);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "too many pending tailpatches, skipping tailpatch for     0xc560\n");
    EXPECT_EQ(dispatch->pendingCount, 4);
    EXPECT_TRUE(cpu->stopFlags & kStopTailPatch);

    // Back at the return address, but on the innermost stack only: the outer ones wait.
    cpu->gpr[15] = 0x10000018;
    // This SP matches level 3 only, so just one of the four pending tails runs.
    cpu->gpr[13] = 0x20080000 - 0x300;
    patchDispatchRunTailPatches(dispatch, cpu);
    EXPECT_EQ(calls.tails, 1);
    EXPECT_EQ(dispatch->pendingCount, 3);
    // This SP matches level 2, but the PC is not the return address, so nothing fires.
    cpu->gpr[13] = 0x20080000 - 0x200;
    cpu->gpr[15] = 0x10000020;  // another PC: nothing
    patchDispatchRunTailPatches(dispatch, cpu);
    EXPECT_EQ(calls.tails, 1);
    // The loop runs for level = 2, 1 and 0, unwinding the remaining calls from the innermost
    // outwards.
    for (uint32_t level = 3; level-- > 0;) {
        cpu->gpr[15] = 0x10000018;
        cpu->gpr[13] = 0x20080000 - 0x100 * level;
        patchDispatchRunTailPatches(dispatch, cpu);
    }
    EXPECT_EQ(calls.tails, 4);
    EXPECT_EQ(dispatch->pendingCount, 0);
    // The flag is cleared once the last pending record has run.
    EXPECT_FALSE(cpu->stopFlags & kStopTailPatch);
}

TEST(PatchDispatch, RegisteringTheSameIdTwiceReplacesThePatch) {
    Board board(CallerRom({kLoadTable8, kCall424}));
    PatchDispatch* dispatch = board.soc->patchDispatch;
    // The board already installs patches of its own, so counts are checked relative to this
    // starting value.
    uint8_t before = dispatch->patchCount;
    Calls first, second;
    patchDispatchAddPatch(dispatch, 0x8424, Head, nullptr, &first);
    testing::internal::CaptureStderr();
    patchDispatchAddPatch(dispatch, 0x8424, Head, Tail, &second);
    // This warning has no trailing newline, unlike the dispatcher's other messages.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: overwriting existing patch for     0x8424");
    // The count rises by one and not two, so the second registration reused the first one's slot.
    EXPECT_EQ(dispatch->patchCount, before + 1);
    patchDispatchAddPatch(dispatch, 0x10424, Head, nullptr, &first);  // table offset 16: ignored
    patchDispatchAddPatch(dispatch, 0x0424, Head, nullptr, &first);   // table offset 0: ignored
    EXPECT_EQ(dispatch->patchCount, before + 1);
    board.Run();
    // First's head never runs because second's entry replaced it.
    EXPECT_EQ(first.heads, 0);
    EXPECT_EQ(second.heads, 1);
    EXPECT_EQ(second.tails, 1);
}

TEST(PatchDispatch, PendingTailPatchesTravelInTheSavestate) {
    Board board(CallerRom({kLoadTable8, kCall424}));
    PatchDispatch* dispatch = board.soc->patchDispatch;
    ArmCpu* cpu = board.cpu();
    Calls calls;
    patchDispatchAddPatch(dispatch, 0xC560, nullptr, Tail, &calls);
    patchDispatchAddPatch(dispatch, 0x8424, nullptr, Tail, &calls);
    // This leaves two records pending. The first is for 0xC560 returning to 0x10000018; the second
    // is for 0x8424 returning to 0x10000030.
    Call(dispatch, cpu, 0x10000100, -12, 0x560, 0x20080000, 0x10000019);
    Call(dispatch, cpu, 0x10000200, -8, 0x424, 0x20070000, 0x10000031);
    // SavestateBytes runs a probe pass and then a save pass over the CPU state. The pending tail
    // patches travel inside that CPU state.
    auto save = [&] {
        SavestateProbe probe;
        return SavestateBytes(
            probe, [&](SavestateProbe& p) { EXPECT_TRUE(cpuProbeSavestate(cpu, p)); },
            [&](Savestate& s) { EXPECT_TRUE(cpuSaveState(cpu, s)); });
    };
    std::vector<uint8_t> saved = save();
    auto load = [&](const std::vector<uint8_t>& bytes) {
        SavestateLoader loader;
        EXPECT_TRUE(loader.Load(bytes.data(), bytes.size()));
        return cpuLoadState(cpu, loader);
    };

    // Clearing the count before the load shows that the load restores the records rather than
    // leaving earlier ones in place.
    dispatch->pendingCount = 0;
    ASSERT_TRUE(load(saved));
    EXPECT_EQ(dispatch->pendingCount, 2);
    EXPECT_EQ(dispatch->pending[1].returnAddress, 0x10000030u);
    // The restored record points back at the registered entry, and it finds that entry by its
    // system-call id.
    EXPECT_EQ(dispatch->pending[1].entry->syscall, 0x8424u);
    EXPECT_TRUE(cpu->stopFlags & kStopTailPatch);
    // Saving again gives the same bytes, so a save followed by a load is a round trip.
    EXPECT_EQ(save(), saved);

    // On a device without the 0xC560 patch that slot is dropped.
    Board other(CallerRom({kLoadTable8, kCall424}));
    patchDispatchAddPatch(other.soc->patchDispatch, 0x8424, nullptr, Tail, &calls);
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(saved.data(), saved.size()));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cpuLoadState(other.cpu(), loader));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "skipping tailpatch for unpatched syscall 0x0000c560\n");
    EXPECT_EQ(other.soc->patchDispatch->pendingCount, 1);
    // Once the dropped record is gone, the surviving record moves down to slot 0.
    EXPECT_EQ(other.soc->patchDispatch->pending[0].entry->syscall, 0x8424u);
}

TEST(OsHooks, AutoOffAndSleep) {
    Board board(CallerRom({kLoadTable8, kCall424}));
    PatchDispatch* dispatch = board.soc->patchDispatch;
    ArmCpu* cpu = board.cpu();
    // The slot index is ((id >> 14) - 1) << 10 | (id >> 2 & 0x3FF). For example, 0x88C8 gives 1 <<
    // 10 | 0x232, which is 1586.
    auto head = [&](uint32_t id) { return dispatch->patches[dispatch->slotIndex[((id >> 14) - 1) << 10 | (id >> 2 & 0x3FF)]]; };

    cpu->gpr[0] = 300;
    PatchEntry autoOff = head(0x88C8);
    testing::internal::CaptureStderr();
    // The head rewrites R0 from 300 to 0 and returns true, so the OS routine still runs, now with
    // 0.
    EXPECT_TRUE(autoOff.head(autoOff.userData, 0x88C8, cpu));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "overriding auto off 300 -> 0\n");
    EXPECT_EQ(cpu->gpr[0], 0u);

    cpu->gpr[0] = 7;
    PatchEntry sleep = head(0x88D8);
    testing::internal::CaptureStdout();
    // Returning false skips the OS routine, and R0 = 0 becomes the caller's result.
    EXPECT_FALSE(sleep.head(sleep.userData, 0x88D8, cpu));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sys sleep aborted\n");
    EXPECT_EQ(cpu->gpr[0], 0u);
    // The paravirtual board has no digitiser to calibrate.
    EXPECT_EQ(dispatch->slotIndex[(1 - 1) << 10 | (0x15C >> 2)], kPatchDispatchNoPatch);
}

TEST(OsHooks, PenCalibrationOnPxaBoards) {
    Board board(CallerRom({kLoadTable8, kCall424}));
    ArmCpu* cpu = board.cpu();
    // A fresh dispatcher is wired to the board's CPU. Installing the hooks on it with these
    // arguments provides the 0x415C and 0x4168 entries that the paravirtual board leaves empty.
    PatchDispatch* dispatch = patchDispatchNew();
    dispatch->cpu = cpu;
    socSystemState state{};
    OsHookContext* context = osHooksInstall(dispatch, nullptr, cpu, &state, -1);
    auto entry = [&](uint32_t id) { return dispatch->patches[dispatch->slotIndex[((id >> 14) - 1) << 10 | (id >> 2 & 0x3FF)]]; };
    struct Case {
        uint32_t id;
        uint16_t x, y, wantX, wantY;
    };
    // 0x415C maps 290,217 to 1,1, and 0x4168 maps 1,1 back. A coordinate of 0x3FFF comes back
    // unchanged in either direction, and negative results wrap within uint16_t.
    const Case cases[] = {
        {0x415C, 290, 217, 1, 1},
        {0x415C, 275, 210, 0, 0},            // truncation toward zero
        {0x415C, 0x3FFF, 0x3FFF, 0x3FFF, 0x3FFF},
        {0x415C, 0, 1000, uint16_t(-28), 112},
        {0x4168, 1, 1, 290, 217},
        {0x4168, 0x3FFF, 5, 0x3FFF, 245},
        {0x4168, uint16_t(-28), 0, 0, 210},
    };
    constexpr uint32_t kPoint = kPvRamBase + 0x5000;
    for (const Case& c : cases) {
        // The point is written as one word, with y in the high half and x in the low half, and
        // read back the same way.
        board.Poke(kPoint, uint32_t(c.y) << 16 | c.x);
        cpu->gpr[0] = kPoint;
        PatchEntry hook = entry(c.id);
        // Both hooks return false, so the OS routine is skipped, and R0 still holds the point's
        // address.
        EXPECT_FALSE(hook.head(hook.userData, c.id, cpu));
        uint32_t point = 0;
        memBusAccess(board.soc->bus, kPoint, 4, false, &point);
        EXPECT_EQ(point & 0xFFFF, c.wantX) << std::hex << c.id << " " << c.x;
        EXPECT_EQ(point >> 16, c.wantY) << std::hex << c.id << " " << c.y;
        EXPECT_EQ(cpu->gpr[0], kPoint);
    }
    // The hook context is freed first, then the dispatcher it was installed on.
    osHooksFree(context);
    patchDispatchFree(dispatch);
}

namespace {

// Palm OS's feature calls behind fake system-call tables: FtrGet (0x8424) stores 0x05000000 at
// [R2] and returns the error word at RAM + 0xF00; FtrSet (0x843C) logs R0 and R2 at RAM + 0xF10
// (count at 0xF04) and returns the word at 0xF08; the UI start-up (0xC55C) just returns.
std::vector<uint8_t> UiRom() {
    // The stub uses table offset 12 and entry 0x55C, so the boot's call is system call 0xC55C.
    std::vector<uint8_t> rom = CallerRom({0xE519C00C, 0xE59CF55C});  // LDR R12,[R9,#-12]; LDR PC,[R12,#0x55C]
    const uint32_t ftrGet[] = {0xE3A03405, 0xE5823000, 0xE3A0C202, 0xE59C0F00, 0xE12FFF1E};
    const uint32_t ftrSet[] = {0xE3A0C202, 0xE59C3F04, 0xE08CC183, 0xE58C0F10, 0xE58C2F14,
                               0xE3A0C202, 0xE2833001, 0xE58C3F04, 0xE59C0F08, 0xE12FFF1E};
    // FtrGet occupies 0x300 to 0x313 and FtrSet occupies 0x340 to 0x367, so neither overlaps the
    // other or the return at 0x380.
    for (uint32_t i = 0; i < std::size(ftrGet); ++i) Put32(rom, 0x300 + 4 * i, ftrGet[i]);
    for (uint32_t i = 0; i < std::size(ftrSet); ++i) Put32(rom, 0x340 + 4 * i, ftrSet[i]);
    Put32(rom, 0x380, 0xE12FFF1E);
    return rom;
}

struct UiBoard : Board {
    static constexpr uint32_t kTable12 = kPvRamBase + 0x4800;
    UiBoard() : Board(UiRom()) {
        // FtrGet and FtrSet take over slots 0x424 and 0x43C of the R9 - 8 table. The R9 - 12 table
        // is new and holds only the UI start-up.
        Poke(kTable + 0x424, kPvRomBase + 0x300);
        Poke(kTable + 0x43C, kPvRomBase + 0x340);
        Poke(kGlobals - 12, kTable12);
        Poke(kTable12 + 0x55C, kPvRomBase + 0x380);
    }
    uint32_t Peek(uint32_t address) {
        uint32_t value = 0;
        memBusAccess(soc->bus, address, 4, false, &value);
        return value;
    }
};

}  // namespace

// The board's hook on 0xC55C calls FtrGet and FtrSet as nested system calls. An FtrGet error
// leaves osVersion at the preset 0xFFFFFFFF, and each FtrSet failure is reported while the next
// one is still attempted.
TEST(OsHooks, UiInitializedReadsTheVersionAndSetsTheFeatures) {
    struct Case {
        uint32_t getError, setError;
        std::string out;
        uint32_t osVersion;
    };
    const Case cases[] = {
        {0, 0, "UI initialized\n", 0x05000000},
        {0x10000, 0, "UI initialized\n", 0x05000000},  // only the low 16 bits are the error
        {0x0C01, 0, "failed to get OS version\nUI initialized\n", 0xFFFFFFFF},
        {0, 0x0C02, "failed to set feature qvel\nfailed to set feature vexo\nUI initialized\n", 0x05000000},
    };
    for (const Case& c : cases) {
        UiBoard board;
        board.soc->systemState.osVersion = 0xFFFFFFFF;
        board.Poke(kPvRamBase + 0xF00, c.getError);
        board.Poke(kPvRamBase + 0xF08, c.setError);
        testing::internal::CaptureStdout();
        board.Run();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(board.cpu()->gpr[3], 0xEEu);
        // SP ends where the boot put it, so the nested calls that the hook makes give back the
        // stack they used.
        EXPECT_EQ(board.cpu()->gpr[13], kPvRamBase + 0x100000);
        EXPECT_EQ(board.soc->systemState.uiInitialized, 1u);
        EXPECT_EQ(board.soc->systemState.osVersion, c.osVersion);
        // FtrSet was called exactly twice, even in the case where both calls failed.
        EXPECT_EQ(board.Peek(kPvRamBase + 0xF04), 2u);
        EXPECT_EQ(board.Peek(kPvRamBase + 0xF10), 0x7176656Cu);  // 'qvel'
        EXPECT_EQ(board.Peek(kPvRamBase + 0xF14), 0x20150103u);
        EXPECT_EQ(board.Peek(kPvRamBase + 0xF18), 0x7665786Fu);  // 'vexo'
        EXPECT_EQ(board.Peek(kPvRamBase + 0xF1C), 0x19800819u);
        EXPECT_EQ(board.soc->syscallDispatch->nestLevel, 0);
    }
}

// The stub still reaches the UI start-up through the R9 - 12 table. It is the hook's nested
// FtrGet, which goes through R9 - 8, that cannot read its entry point.
TEST(OsHooks, AnUnreadableSystemCallTableHaltsEmulation) {
    for (uint32_t table : {0x50000000u, kTable + 1}) {  // off the bus; misaligned
        UiBoard board;
        board.Poke(kGlobals - 8, table);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        board.Run();
        // Nothing reaches stdout, so the hook stops at the failed dispatch before it reports the
        // UI as initialized.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "failed to dispatch syscall 0x00008424: unable to read entry point\n");
        EXPECT_TRUE(board.cpu()->halted);
        EXPECT_EQ(board.soc->syscallDispatch->nestLevel, 0);
        // The board can still be saved after halting in the middle of a nested dispatch.
        EXPECT_TRUE(board.soc->Save());
    }
}
