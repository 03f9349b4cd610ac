// The SoC operations both boards share, on the paravirtual board: input rings and delivery,
// held keys, markers, reset and savestates.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "PvTestSupport.h"
#include "SavestateWords.h"
#include "soc/SdCard.h"

#ifndef OSTREL_TEST_ROM
#error "the tests need the Ostrel test ROM"
#endif

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// One input tick in nanoseconds: 33,333,333 ns, about a thirtieth of a second, used as the slack
// allowed after a held key's release time.
constexpr uint64_t kTickNs = 33333333;

// Runs the SoC through `ticks` more input deliveries.
void RunTicks(PvRig& rig, uint64_t ticks) {
    // The target is counted from the deliveries already made. Stepping 1 ms at a time stops within
    // a millisecond after the delivery that reaches it, so a later delivery may already be partly
    // under way.
    uint64_t target = rig.soc->inputTicks + ticks;
    while (rig.soc->inputTicks < target) rig.RunMs(1);
}

// The ring holds 64 entries. The 65th push drops the oldest entry (x 0) and keeps the count at 64,
// so x 1 becomes the oldest.
TEST(SocTest, FullTouchRingOverwritesItsOldestEntry) {
    PvRig rig;
    for (int32_t i = 0; i < 65; ++i) rig.soc->PushTouchEvent(i, 0);
    EXPECT_EQ(rig.soc->touchRing.count, 64);
    EXPECT_EQ(rig.soc->touchRing.Oldest().x, 1);
}

TEST(SocTest, TouchPositionsAreClamped) {
    PvRig rig;  // 320 x 320 with a 120-line silk-screen
    // Each coordinate is clamped on its own. Negative values become 0; x is capped at 320 and y at
    // 440 (320 lines plus the 120-line silk-screen). Both caps are inclusive, not 319 and 439.
    rig.soc->PushTouchEvent(-5, -1);
    rig.soc->PushTouchEvent(400, 1000);
    socTouchEvent first = rig.soc->touchRing.Pop(), second = rig.soc->touchRing.Pop();
    EXPECT_EQ(first.x, 0);
    EXPECT_EQ(first.y, 0);
    EXPECT_EQ(second.x, 320);
    EXPECT_EQ(second.y, 440);
    // A position pushed through PushTouchEvent is always a pen-down entry, even when clamped.
    EXPECT_EQ(second.down, 1);
}

TEST(SocTest, TapKeepsThePenDownForTwoTicks) {
    PvRig rig;
    rig.soc->PushTouchEvent(10, 20);
    // The pen-up entry is pushed straight into the ring, behind the tap.
    rig.soc->touchRing.Push({0, -1, -1});
    RunTicks(rig, 1);
    // The touch word packs y in the high half and x in the low half: y 20 (0x14) and x 10 (0xA)
    // give 0x0014000A.
    EXPECT_EQ(rig.soc->touch.word, 0x0014000Au);
    RunTicks(rig, 1);
    // The pen-up is next in the ring, yet the position holds for a second tick, so a tap lasts at
    // least two deliveries.
    EXPECT_EQ(rig.soc->touch.word, 0x0014000Au);
    RunTicks(rig, 1);
    // All ones is the released value, reached only on the third delivery.
    EXPECT_EQ(rig.soc->touch.word, 0xFFFFFFFFu);
    EXPECT_FALSE(rig.soc->penDown);
}

TEST(SocTest, MovesBetweenTicksArriveAsTheLastPosition) {
    PvRig rig;
    // Five moves queue up before any tick.
    for (int32_t i = 1; i <= 5; ++i) rig.soc->PushTouchEvent(i, i);
    rig.soc->touchRing.Push({0, -1, -1});
    rig.soc->PushTouchEvent(9, 9);
    RunTicks(rig, 1);
    // One delivery takes every move up to the pen-up and shows only the last, (5, 5).
    EXPECT_EQ(rig.soc->touch.word, 0x00050005u);
    // Delivery stops at the pen-up. That entry and the (9, 9) tap behind it stay queued for later
    // ticks.
    EXPECT_EQ(rig.soc->touchRing.count, 2);  // the pen-up waits, and the tap behind it
    // A lone pen-up while the pen is up is dropped.
    PvRig idle;
    idle.soc->touchRing.Push({0, -1, -1});
    RunTicks(idle, 1);
    EXPECT_EQ(idle.soc->touchRing.count, 0);
    // The word keeps its initial 0 rather than the all-ones released value, because the dropped
    // pen-up changes nothing.
    EXPECT_EQ(idle.soc->touch.word, 0u);
}

TEST(SocTest, HeldKeyIsReleasedByTheFirstTickAfterItsTime) {
    PvRig rig;
    rig.RunMs(5);
    uint64_t pressed = rig.soc->GetTime();
    // Held for 100 ms; the checks below compare against pressed plus 100,000,000 ns.
    rig.soc->PressKey(kKeySelect, 100);
    // Select sets bit 27 (0x8000000) as soon as it is pressed, without waiting for a tick.
    EXPECT_EQ(rig.soc->keys.words[0], 0x8000000u);
    // A ring event for the held key is dropped.
    rig.soc->keyRing.Push({0, kKeySelect});
    while (rig.soc->keys.words[0] && rig.soc->GetTime() < pressed + 300000000) rig.RunMs(1);
    // The loop ends when the key word clears, or gives up 300 ms after the press.
    uint64_t released = rig.soc->GetTime();
    EXPECT_GE(released, pressed + 100000000);
    // The release lands on the first delivery after the 100 ms. That is at most one tick late,
    // plus 2 ms for the 1 ms run steps.
    EXPECT_LT(released, pressed + 100000000 + kTickNs + 2000000);
    EXPECT_EQ(rig.soc->heldKey, 0u);
    // The ring event for the held key is consumed, not kept for after the release.
    EXPECT_EQ(rig.soc->keyRing.count, 0);
}

TEST(SocTest, KeyRingDeliversOneEventPerTick) {
    PvRig rig;
    rig.soc->keyRing.Push({1, kKeyUp});
    rig.soc->keyRing.Push({1, kKeyDown});
    RunTicks(rig, 1);
    // Up (bit 1) arrives on the first tick, while Down waits in the ring.
    EXPECT_EQ(rig.soc->keys.words[0], 0x2u);
    RunTicks(rig, 1);
    // The second tick adds Down (bit 2) without clearing Up, so the word becomes 0x2 | 0x4 = 0x6.
    EXPECT_EQ(rig.soc->keys.words[0], 0x6u);
}

TEST(SocTest, MarkerReachedOnceNeedsNoSecondRun) {
    PvRig rig;
    rig.soc->lastMarker = 0xA11D;
    uint64_t before = rig.soc->GetTime();
    // A matching lastMarker already set returns true at once. The clock does not move, as the next
    // check shows.
    EXPECT_TRUE(rig.soc->RunUntilMarker(0xA11D, 1000000, 100000000));
    EXPECT_EQ(rig.soc->GetTime(), before);
    // Without PACE no marker is ever reached.
    EXPECT_FALSE(rig.soc->RunUntilMarker(0xA123, 100000, 100000000));
    // A failed wait leaves no stop trap set on the core, although time did advance.
    EXPECT_EQ(rig.soc->cpu->m68kStopTrap, 0);
    EXPECT_GT(rig.soc->GetTime(), before);
    rig.soc->Run(10, 100000000);
    // A plain Run clears lastMarker, so an old marker cannot satisfy a later wait.
    EXPECT_EQ(rig.soc->lastMarker, 0);
}

TEST(SocTest, RunUntilBreakStopsAtTheMarkerReturn) {
    // mov lr, #0xFFFFFFFC (mvn lr, #3); bx lr
    PvRig rig({0xE3E0E003, 0xE12FFF1E});
    // The link register gets 0xFFFFFFFC and bx jumps there. Reaching that return address is what
    // RunUntilBreak reports as true.
    EXPECT_TRUE(rig.soc->RunUntilBreak(1000, 100000000));
    PvRig loop;
    // The default rig never reaches that address within the budget, so the call returns false.
    EXPECT_FALSE(loop.soc->RunUntilBreak(1000, 100000000));
}

TEST(SocTest, ResetRepressesAHeldKeyForItsRemainingTime) {
    PvRig rig;
    rig.RunMs(10);
    rig.soc->PressKey(kKeyApp2, 100);
    while (rig.soc->GetTime() < rig.soc->heldKeyRelease - 40000000) rig.RunMs(1);
    uint64_t left = rig.soc->heldKeyRelease - rig.soc->GetTime();
    // Reset zeroes the clock, so the held key's release is stored again as the remaining time
    // measured from 0.
    rig.soc->Reset();
    EXPECT_EQ(rig.soc->GetTime(), 0u);
    // App2 is bit 4 (0x10). It is pressed again straight after the reset.
    EXPECT_EQ(rig.soc->keys.words[0], 0x10u);
    EXPECT_EQ(rig.soc->heldKey, uint32_t(kKeyApp2));
    // The remaining time is rounded down to whole milliseconds. For example, 39,400,000 ns left
    // becomes 39,000,000.
    EXPECT_EQ(rig.soc->heldKeyRelease, left / 1000000 * 1000000);
    EXPECT_EQ(rig.soc->dirtyLowest, 0u);
    EXPECT_EQ(rig.soc->cpu->gpr[15], kPvRomBase);
}

TEST(SocTest, MpuDump) {
    // mov r0, #0x20000000; orr r0, r0, #0x35; mcr p15, 0, r0, c6, c0, 0: region 0, 128 MiB at RAM
    PvRig rig({0xE3A00202, 0xE3800035, 0xEE060F10});
    // Runs exactly the three instructions that write the region register.
    cpuRunMpu(rig.soc->cpu, 3);
    testing::internal::CaptureStdout();
    rig.soc->DumpMmu();
    std::string dump = testing::internal::GetCapturedStdout();
    // Config 0x35 has the enable bit set and size field 0x1A (26). That gives 2^27 bytes, 128 MiB,
    // so the mask is 0xF8000000 over base 0x20000000.
    EXPECT_TRUE(dump.starts_with("enabled 0 AP 0x0000 cacheable 0x00\n"
                                 "region 0 config 0x20000035 enabled 1 base 0x20000000 mask 0xf8000000 ap 0 "
                                 "cacheable 0\n"
                                 "region 1 config 0x00000000 enabled 0 base 0x00000000 mask 0x00000000 ap 0 "
                                 "cacheable 0\n")) << dump;
    // Nine lines: the header line plus one line per region, eight regions in all.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 9);
}

TEST(SocTest, ResetKeepsTheInsertedCardAndTheAudioSetting) {
    // Four zeroed 512-byte blocks, matching the block count passed to sdCardImageSet.
    std::unique_ptr<uint8_t[]> data(new uint8_t[512 * 4]());
    sdCardImageSet(4, std::move(data), "card");
    PvRig rig;
    rig.soc->cardInserted = 1;
    rig.soc->InsertCard();
    rig.soc->SetAudioEnabled(true);
    rig.RunMs(3);
    rig.soc->Reset();
    // Reset keeps the inserted flag, the storage presence and the audio switch.
    EXPECT_EQ(rig.soc->cardInserted, 1);
    EXPECT_EQ(rig.soc->storage.present, 1);
    EXPECT_EQ(rig.soc->audioEnabled, 1);
    // The audio event stays armed with its period after the reset.
    EXPECT_EQ(rig.soc->scheduler.events[kEventAudio].period, 22573u);
    // Clears the global card image so that later tests start without one.
    sdCardImageSet(0, nullptr, nullptr);
}

// The Ostrel test ROM for 100 ms, as the savestate tests start from.
struct RomRig {
    // rom is declared before soc, so it is destroyed after it. The SoC is given rom.data() and
    // needs that buffer for as long as it exists.
    std::vector<uint8_t> rom;
    std::unique_ptr<SocPV> soc;
    RomRig() {
        std::ifstream file(OSTREL_TEST_ROM, std::ios::binary);
        rom.assign(std::istreambuf_iterator<char>(file), {});
        // The ROM runs with 16 MiB of RAM (16 << 20).
        soc = std::make_unique<SocPV>(5, 16u << 20, rom.data(), uint32_t(rom.size()));
        // The ROM's stderr output is captured and dropped, so the run stays quiet.
        CaptureStderr();
        soc->Run(10000000, 100000000);
        GetCapturedStderr();
    }
    // Saves, then copies the savestate buffer into a vector, so that later saves do not change the
    // result.
    std::vector<uint8_t> Save() {
        EXPECT_TRUE(soc->Save());
        const Savestate& state = soc->SavestateBuffer();
        return {state.GetBuffer(), state.GetBuffer() + state.GetBufferSize()};
    }
};

TEST(SocSavestateTest, SaveLoadSaveIsIdentical) {
    RomRig rig;
    std::vector<uint8_t> first = rig.Save();
    // A save alters nothing that the next save records.
    std::vector<uint8_t> again = rig.Save();
    EXPECT_EQ(first, again);
    // A load followed by a save must reproduce the same bytes.
    ASSERT_TRUE(rig.soc->Load(first.size(), first.data()));
    EXPECT_EQ(FirstDifference(rig.Save(), first), "");
    // And from an unaligned copy.
    std::vector<uint8_t> shifted(first.size() + 1);
    // The one-byte offset puts every word of the copy off its alignment.
    std::memcpy(shifted.data() + 1, first.data(), first.size());
    ASSERT_TRUE(rig.soc->Load(first.size(), shifted.data() + 1));
    EXPECT_EQ(FirstDifference(rig.Save(), first), "");
    // An empty buffer is accepted.
    EXPECT_TRUE(rig.soc->Load(0, nullptr));
}

TEST(SocSavestateTest, StateRunsOnFromARestore) {
    RomRig rig;
    std::vector<uint8_t> state = rig.Save();
    // The savestate leaves the memory image alone, so RAM is copied by hand.
    std::vector<uint8_t> memory(rig.soc->memoryImage.data, rig.soc->memoryImage.data + rig.soc->memoryImage.size);
    CaptureStderr();
    rig.soc->Run(5000000, 100000000);
    GetCapturedStderr();
    std::vector<uint8_t> later = rig.Save();
    ASSERT_TRUE(rig.soc->Load(state.size(), state.data()));
    // Puts RAM back to the saved moment; Load alone does not. Without this, the second run would
    // start from later RAM.
    std::memcpy(rig.soc->memoryImage.data, memory.data(), memory.size());
    CaptureStderr();
    rig.soc->Run(5000000, 100000000);
    GetCapturedStderr();
    // Both runs of the same length from the same state must end in byte-identical saves.
    EXPECT_EQ(FirstDifference(rig.Save(), later), "");
}

// One damage: the chunk type, the word index inside that chunk's body, the value written there,
// and the stderr text expected. An empty text skips the text check.
struct Refusal {
    uint32_t chunk;
    uint32_t word;
    uint32_t value;
    const char* printed;
};

// Each damage is refused with its line, and the SoC is exactly as before the call.
TEST(SocSavestateTest, DamagedStatesAreRefusedAndChangeNothing) {
    const Refusal refusals[] = {
        {0x1010, 0, 1, "failed to restore pvTimer: unsupported savestate version 1\n"},
        {0x10, 0, 3, "failed to restore soc_generic: unsupported savestate version 3\n"},
        {0x10000, 0, 1, "failed to restore scheduler: unsupported savestate version 1\n"},
        {0x1020, 4, 160, "display geometry does not match after load \n"},
        {0x1040, 4, 5000, "pvAudio: saved ring position out of range\n"},
        {0x1020, 3, 9, "pvDisplay: saved depth out of range\n"},
        {0x1000, 2, 1u << 9, "pvIc: saved line 9 is pending but nothing drives it\n"},
        {0x1010, 5, 7, "pvTimer: saved suspension count out of range\n"},
        // The due list pointing at itself; an armed event without a period; the timer at another
        // period than the board's; a due time not a whole count of periods after the anchor; a
        // clock years past every due time (firing without end).
        {0x10000, 8, 0, "scheduler: saved events refused\n"},
        {0x10000, 2, 0, "scheduler: saved events refused\n"},
        {0x10000, 2, 1, "scheduler: saved events refused\n"},
        {0x10000, 6, 7, "scheduler: saved events refused\n"},
        {0x10000, 67, 0xFEFFFF, "scheduler: saved events refused\n"},
    };
    for (const Refusal& refusal : refusals) {
        RomRig rig;
        // Every case starts from a fresh ROM run, so no earlier case can leave damage behind.
        std::vector<uint8_t> before = rig.Save();
        std::vector<uint8_t> damaged = before;
        // The returned pointer points into `damaged`, so writing through it changes only the copy.
        uint32_t* word = ChunkWord(damaged, refusal.chunk, refusal.word);
        ASSERT_NE(word, nullptr);
        *word = refusal.value;
        if (refusal.chunk == 0x10000 && refusal.word == 8) *word = 0;  // event 0 links to itself
        CaptureStderr();
        // Each damaged state must be refused.
        EXPECT_FALSE(rig.soc->Load(damaged.size(), damaged.data())) << std::hex << refusal.chunk;
        std::string printed = GetCapturedStderr();
        // The stderr text is checked only when the case gives one.
        if (*refusal.printed) {
            EXPECT_NE(printed.find(refusal.printed), std::string::npos) << printed;
        }
        // A refused load must leave the SoC exactly as saved before the attempt, byte for byte.
        EXPECT_EQ(FirstDifference(rig.Save(), before), "") << std::hex << refusal.chunk << " word " << refusal.word;
    }
}

// The controller's output, the timer's line and the core's IRQ count follow the restored words,
// not the image: each damage restores into a board whose timer interrupts come at their rate.
TEST(SocSavestateTest, DerivedInterruptStateIsRecomputed) {
    struct Damage {
        const char* what;
        uint32_t chunk, word, value;
    };
    const Damage damages[] = {
        {"output level raised", 0x1000, 3, 1},
        {"timer line pending with the timer not fired", 0x1000, 2, 1u << 4},
        {"core's IRQ count", 0x10010, 26, 0x00070000},
    };
    RomRig rig;
    std::vector<uint8_t> state = rig.Save();
    std::vector<uint8_t> memory(rig.soc->memoryImage.data, rig.soc->memoryImage.data + rig.soc->memoryImage.size);
    // Reads a 32-bit word through the bus, which the test treats as the ROM's running count of
    // timer interrupts.
    auto timerInterrupts = [&rig] {
        uint32_t value = 0;
        memBusAccess(rig.soc->bus, 0x20000008, 4, false, &value);
        return value;
    };
    // Returns how many interrupts arrived during the run. An unsigned difference still counts
    // right if the word wraps. It also fails on any "Cannot unraise" message.
    auto runOneSecond = [&] {
        uint32_t before = timerInterrupts();
        CaptureStderr();
        rig.soc->Run(100000000, 100000000);
        EXPECT_EQ(GetCapturedStderr().find("Cannot unraise"), std::string::npos);
        return timerInterrupts() - before;
    };
    uint32_t undamaged = runOneSecond();
    // A 10 ms timer gives about 100 interrupts in one second; more than 50 shows that the timer
    // runs.
    ASSERT_GT(undamaged, 50u);  // the ROM's 10 ms timer
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::vector<uint8_t> damaged = state;
        uint32_t* word = ChunkWord(damaged, damage.chunk, damage.word);
        ASSERT_NE(word, nullptr);
        *word = damage.value;
        // Each damage starts from the RAM of the saved moment, since the earlier runs changed it.
        std::memcpy(rig.soc->memoryImage.data, memory.data(), memory.size());
        ASSERT_TRUE(rig.soc->Load(damaged.size(), damaged.data()));
        // The core's pending IRQ must follow the controller's output.
        EXPECT_EQ(rig.soc->cpu->irqPending, rig.soc->ic.output);
        // That output must equal pending masked by mask, recomputed from those restored words.
        EXPECT_EQ(rig.soc->ic.output, (rig.soc->ic.pending & rig.soc->ic.mask) != 0);
        uint32_t count = runOneSecond();
        // The rate must stay within a factor of two of the undamaged one. For example, 100
        // undamaged allows 50 to 200.
        EXPECT_GE(count * 2, undamaged);
        EXPECT_LE(count, undamaged * 2);
    }
}

// The audio tick loops over its count: a restored audio event armed with any other count than
// the board's is armed again with the board's.
TEST(SocSavestateTest, AudioEventWithAForeignCountIsRearmed) {
    constexpr uint32_t kFramesPerFiring = 128;  // the board's count of the audio event
    RomRig rig;
    std::vector<uint8_t> state = rig.Save();
    socSchedulerEvent& audio = rig.soc->scheduler.events[kEventAudio];
    ASSERT_EQ(audio.count, kFramesPerFiring);
    // The largest count, far from the board's 128.
    const uint32_t count = 0xFFFFFFFF;
    // The due time is made a whole count of periods after the anchor, so that check still passes
    // and only the count is foreign.
    const uint64_t due = audio.anchor + uint64_t(count) * audio.period;
    // Each event takes eight words after one leading word. The count is the first word of the
    // audio event, and the due time sits five and six words further on, low half first.
    constexpr uint32_t kAudioCountWord = 1 + 8 * kEventAudio;
    *ChunkWord(state, 0x10000, kAudioCountWord) = count;
    *ChunkWord(state, 0x10000, kAudioCountWord + 5) = uint32_t(due);
    *ChunkWord(state, 0x10000, kAudioCountWord + 6) = uint32_t(due >> 32);
    ASSERT_TRUE(rig.soc->Load(state.size(), state.data()));
    // The load re-arms the event with the board's count instead of refusing it.
    EXPECT_EQ(audio.count, kFramesPerFiring);
    // After the re-arming, the event is due within one firing of the current clock.
    EXPECT_LE(audio.due, rig.soc->scheduler.clock + kFramesPerFiring * audio.period);
}

TEST(SocSavestateTest, MissingRequiredChunkIsRefused) {
    RomRig rig;
    std::vector<uint8_t> before = rig.Save();
    // Removes the pvTouch chunk, which the load requires.
    std::vector<uint8_t> damaged = WithoutChunk(before, 0x1050);
    CaptureStderr();
    EXPECT_FALSE(rig.soc->Load(damaged.size(), damaged.data()));
    std::string printed = GetCapturedStderr();
    EXPECT_NE(printed.find("failed to restore pvTouch: missing savestate\n"), std::string::npos) << printed;
    EXPECT_EQ(FirstDifference(rig.Save(), before), "");
    // A truncated buffer is refused by the container.
    CaptureStderr();
    // Dropping the last four bytes makes the container refuse the buffer before any part is
    // restored.
    EXPECT_FALSE(rig.soc->Load(before.size() - 4, before.data()));
    GetCapturedStderr();
    EXPECT_EQ(FirstDifference(rig.Save(), before), "");
}

TEST(SocSavestateTest, MissingSystemStateLoadsWithBothMessages) {
    RomRig rig;
    // Values differ from the defaults, so the defaults set by the load are visible.
    rig.soc->systemState = {0, 0x05000000};
    std::vector<uint8_t> state = WithoutChunk(rig.Save(), 0x10080);
    CaptureStderr();
    EXPECT_TRUE(rig.soc->Load(state.size(), state.data()));
    std::string printed = GetCapturedStderr();
    EXPECT_NE(printed.find("chunk type 0x10080 not in map"), std::string::npos) << printed;
    EXPECT_NE(printed.find("can't restore system state: missing savestate\n"), std::string::npos) << printed;
    // Without a usable chunk, the load falls back to uiInitialized 1 and osVersion all ones.
    EXPECT_EQ(rig.soc->systemState.uiInitialized, 1u);
    EXPECT_EQ(rig.soc->systemState.osVersion, 0xFFFFFFFFu);
    // A newer one says so and loads the same way.
    rig.soc->systemState = {0, 0x05000000};
    std::vector<uint8_t> newer = rig.Save();
    *ChunkWord(newer, 0x10080, 0) = 1;
    CaptureStderr();
    EXPECT_TRUE(rig.soc->Load(newer.size(), newer.data()));
    // A newer version prints only this line, without the not-in-map message.
    EXPECT_EQ(GetCapturedStderr(), "can't restore system state: unsupported savestate version 1\n");
    EXPECT_EQ(rig.soc->systemState.uiInitialized, 1u);
}

TEST(SocSavestateTest, GenericChunkFlagsAndCardName) {
    RomRig rig;
    rig.soc->cardInserted = 1;
    std::vector<uint8_t> state = rig.Save();
    // No image loaded: the name saved is empty whatever the flag says.
    EXPECT_EQ(*ChunkWord(state, 0x10, 1), (rig.soc->idle ? 5u : 4u));
    EXPECT_EQ(*ChunkWord(state, 0x10, 2), 0u);
    std::unique_ptr<uint8_t[]> data(new uint8_t[512]());
    // A 32-character name fills the whole name field.
    sdCardImageSet(1, std::move(data), "0123456789abcdef0123456789abcdef");
    state = rig.Save();
    // The name starts at word 2. Its first bytes "0123" read as a little-endian word give
    // 0x33323130.
    EXPECT_EQ(*ChunkWord(state, 0x10, 2), 0x33323130u);
    rig.soc->cardInserted = 0;
    // Clears both values so the load's restoring of them can be seen.
    std::memset(rig.soc->cardName, 0, sizeof rig.soc->cardName);
    ASSERT_TRUE(rig.soc->Load(state.size(), state.data()));
    EXPECT_EQ(rig.soc->cardInserted, 1);
    // The name comes back from the state, whatever image is loaded now.
    EXPECT_STREQ(rig.soc->cardName, "0123456789abcdef0123456789abcdef");
    sdCardImageSet(0, nullptr, nullptr);
}

// Version 1 of the generic chunk has two more words after the name.
TEST(SocSavestateTest, GenericChunkVersionOneLoads) {
    RomRig rig;
    std::vector<uint8_t> state = rig.Save();
    // The buffer starts with a chunk count, then one pair of words per chunk, type then body
    // length in words. The bodies follow in the same order.
    auto* words = reinterpret_cast<uint32_t*>(state.data());
    std::vector<uint32_t> out(words, words + state.size() / 4);
    // offset starts at the first body, after the directory of pairs.
    uint32_t count = out[0], offset = 1 + 2 * count;
    for (uint32_t i = 0; i < count; ++i) {
        if (out[1 + 2 * i] == 0x10) {
            // The generic chunk's recorded length grows by the two words inserted.
            out[2 + 2 * i] += 2;
            out[offset] = 1;
            out[offset + 2] = 0x41;  // name "A"
            // The name runs through word 9, so the two extra words go straight after it.
            out.insert(out.begin() + offset + 10, {0xAAAA, 0xBBBB});
            break;
        }
        // Steps past this chunk's body to the next one.
        offset += out[2 + 2 * i];
    }
    // The byte length is the word count times four.
    ASSERT_TRUE(rig.soc->Load(out.size() * 4, out.data()));
    EXPECT_STREQ(rig.soc->cardName, "A");
}

}  // namespace
