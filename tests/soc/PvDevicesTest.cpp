// The paravirtual devices of the Ostrel board: register tables, interrupt lines, the idle and
// wake rule, display conversion, audio ring and storage commands.
#include <gtest/gtest.h>

#include <string>

#include "PvTestSupport.h"
#include "soc/AudioQueue.h"
#include "soc/SdCard.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

struct Access {
    uint32_t address;
    uint32_t size;
    bool write;
    bool ok;
    const char* message;  // on standard error
};

// Every row on a fresh SoC; reads that succeed are checked by the behaviour tests below.
TEST(PvDevicesTest, RegisterTables) {
    const Access table[] = {
        // interrupt controller
        {0x30000000, 4, false, true, ""},
        {0x30000000, 4, true, true, ""},
        {0x30000004, 4, false, true, ""},
        {0x30000004, 4, true, false, "invalid write to IC\n"},
        {0x30000000, 2, false, false, "invalid write to IC\n"},
        {0x30000000, 1, true, false, "invalid write to IC\n"},
        // timer
        {0x30000600, 4, false, true, ""},
        {0x30000600, 4, true, true, ""},
        {0x30000604, 4, false, true, ""},
        {0x30000604, 4, true, false, ""},
        {0x30000608, 4, false, true, ""},
        {0x30000608, 4, true, true, ""},
        {0x30000600, 1, false, false, ""},
        {0x30000600, 2, true, false, ""},
        // UARTs
        {0x30000110, 1, true, true, ""},
        {0x30000110, 4, true, true, ""},
        {0x30000110, 4, false, true, ""},
        {0x30000110, 2, true, false, "invalid UART access\n"},
        {0x30000100, 2, false, false, "invalid UART access\n"},
        // RTC
        {0x30000400, 4, false, true, ""},
        {0x30000400, 4, true, true, ""},
        {0x30000404, 4, false, true, ""},
        {0x30000404, 4, true, true, ""},
        {0x30000400, 1, false, false, "invalid RTC access\n"},
        // keys: writes of any width acknowledge
        {0x30000500, 4, false, true, ""},
        {0x30000510, 4, false, true, ""},
        {0x30000500, 1, true, true, ""},
        {0x3000050C, 2, true, true, ""},
        {0x30000500, 2, false, false, "invalid access to keys\n"},
        // touch
        {0x30000300, 4, false, true, ""},
        {0x30000300, 4, true, false, "invalid access to touch interface\n"},
        {0x30000300, 1, false, false, "invalid access to touch interface\n"},
        // system control (a write of 0x4 is the idle request, tested below)
        {0x30000900, 4, false, true, ""},
        {0x30000900, 4, true, false, "invalid access to sysctl interface\n"},
        {0x30000904, 4, false, false, "invalid access to sysctl interface\n"},
        {0x30000900, 1, false, false, "invalid access to sysctl interface\n"},
        // display
        {0x30000208, 4, false, true, ""},
        {0x3000020C, 4, false, false, "invalid access to display\n"},
        {0x30000210, 4, true, false, "invalid access to display\n"},
        {0x30000200, 2, false, false, "invalid access to display\n"},
        // audio
        {0x30000700, 4, false, true, ""},
        {0x30000708, 4, false, false, "invalid access to audio interface \n"},
        {0x30000700, 1, false, false, "invalid access to audio interface \n"},
        // storage
        {0x30000800, 4, false, true, ""},
        {0x30000804, 4, false, false, "invalid access to storage interface\n"},
        {0x30000808, 4, true, true, ""},
        {0x30000800, 2, false, false, "invalid access to storage interface\n"},
        // nothing between the devices
        {0x30000A00, 4, false, false, ""},
    };
    // Each row gets its own fresh rig so that a failed or accepted access cannot leave state
    // behind for the next row. Writes always store 0, and stderr is captured around the single
    // access so the expected message is compared exactly; timer rows and the unmapped gap fail
    // with no message at all.
    for (const Access& row : table) {
        PvRig rig;
        uint32_t value = 0;
        CaptureStderr();
        // Write and Read report whether the access was accepted; a rejected read leaves value
        // unchecked here, and only success and the printed text are compared.
        bool ok = row.write ? rig.Write(row.address, 0, row.size) : rig.Read(row.address, value, row.size);
        std::string printed = GetCapturedStderr();
        EXPECT_EQ(ok, row.ok) << std::hex << row.address << " size " << row.size << " write " << row.write;
        EXPECT_EQ(printed, row.message) << std::hex << row.address;
    }
}

// Register 0x30000000 is the mask and reads back what was written; 0x30000004 is the pending set.
// The core's irqPending follows whether any pending line is also unmasked.
TEST(PvDevicesTest, InterruptControllerDrivesTheCoreByMaskAndPending) {
    PvRig rig;
    ArmCpu* cpu = rig.soc->cpu;
    // The timer line is raised while still masked, so the core must see nothing until the mask
    // write at the next step.
    pvIcSetLine(&rig.soc->ic, kPvLineTimer, true);
    EXPECT_EQ(cpu->irqPending, 0);
    rig.Write(0x30000000, 0x10);
    EXPECT_EQ(cpu->irqPending, 1);
    EXPECT_EQ(rig.Read(0x30000000), 0x10u);
    rig.Write(0x30000000, 0);
    EXPECT_EQ(cpu->irqPending, 0);
    // The pending bit survived both mask writes, so 0x10 is the timer line's bit in both
    // registers.
    EXPECT_EQ(rig.Read(0x30000004), 0x10u);  // mask writes leave pending alone
    // A second unmasked line keeps the one raised source.
    rig.Write(0x30000000, 0x18);
    pvIcSetLine(&rig.soc->ic, kPvLineKeys, true);
    // A second unmasked source does not add to irqPending, which stays at 1, and nothing is routed
    // to FIQ.
    EXPECT_EQ(cpu->irqPending, 1);
    EXPECT_EQ(cpu->fiqPending, 0);
}

TEST(PvDevicesTest, TimerCountsDownAndAcknowledgesWithoutTouchingTheCounter) {
    PvRig rig;
    pvTimerState& timer = rig.soc->timer;
    // Writing 0x30000608 loads the countdown. With 5 loaded, a tick of 3 leaves 2, and a second
    // tick of 3 stops at 0 rather than wrapping, raising the line once.
    rig.Write(0x30000608, 5);
    pvTimerTick(&timer, 3);
    EXPECT_EQ(timer.countdown, 2u);
    EXPECT_FALSE(rig.Line(kPvLineTimer));
    pvTimerTick(&timer, 3);
    EXPECT_EQ(timer.countdown, 0u);
    EXPECT_TRUE(rig.Line(kPvLineTimer));
    EXPECT_EQ(timer.fired, 1);
    uint64_t counter = timer.counter;
    EXPECT_EQ(rig.Read(0x30000600), uint32_t(counter));
    // Any write to 0x30000600 acknowledges: it drops the line and clears fired, but the counter
    // keeps its value.
    rig.Write(0x30000600, 0x12345678);
    EXPECT_FALSE(rig.Line(kPvLineTimer));
    EXPECT_EQ(timer.fired, 0);
    EXPECT_EQ(timer.counter, counter);
    // The 64-bit counter is split across two words. 0x123456789 reads as 0x1 from 0x30000604 and
    // as 0x23456789 from 0x30000600.
    timer.counter = 0x123456789ull;
    EXPECT_EQ(rig.Read(0x30000604), 0x1u);
    EXPECT_EQ(rig.Read(0x30000600), 0x23456789u);
}

TEST(PvDevicesTest, SuspendedTimerRaisesItsLineWhenResumed) {
    PvRig rig;
    // While suspended, a countdown that reaches 0 records the firing but holds the line low until
    // the last resume.
    rig.soc->SuspendTimerIrqs(true);
    rig.Write(0x30000608, 1);
    pvTimerTick(&rig.soc->timer, 1);
    EXPECT_FALSE(rig.Line(kPvLineTimer));
    rig.soc->SuspendTimerIrqs(false);
    EXPECT_TRUE(rig.Line(kPvLineTimer));
    // A line raised before a suspension stays raised through it.
    rig.soc->SuspendTimerIrqs(true);
    EXPECT_TRUE(rig.Line(kPvLineTimer));
    rig.soc->SuspendTimerIrqs(false);
    // Suspension is counted, and the extra resume is clamped so the count rests at 0 instead of
    // wrapping.
    rig.soc->SuspendTimerIrqs(false);  // resuming below zero changes nothing
    EXPECT_EQ(rig.soc->timer.suspended, 0u);
}

// The idle rule: asleep, the timer event is pushed out to the timer's next interrupt and the
// counter catches up by the whole countdown in one firing.
TEST(PvDevicesTest, IdleTimerFiresOnceAfterItsCountdown) {
    PvRig rig;
    SocPV& soc = *rig.soc;
    // A few milliseconds of running gives the timer event a real anchor before the countdown is
    // armed.
    rig.RunMs(3);
    rig.Write(0x30000000, 1u << kPvLineTimer);
    rig.Write(0x30000608, 50);
    uint64_t counter = soc.timer.counter;
    const socSchedulerEvent& event = soc.scheduler.events[kEventTimer];
    // Any write to 0x30000904 is the idle request. It is honoured here because nothing unmasked is
    // pending.
    rig.Write(0x30000904, 0);
    ASSERT_TRUE(soc.idle);
    EXPECT_TRUE(soc.cpu->sleeping);
    EXPECT_EQ(event.count, 50u);
    // due is kept in nanoseconds: 50 ms after the anchor is anchor + 50 * 1000000.
    EXPECT_EQ(event.due, event.anchor + 50 * 1000000);
    uint64_t due = event.due;
    // This run stops 100 steps short of the event, so the counter must not have moved yet.
    soc.Run((due - soc.GetTime()) / 10 - 100, 100000000);  // asleep, steps jump to the event
    EXPECT_EQ(soc.timer.counter, counter);
    EXPECT_TRUE(soc.idle);
    // The remaining 101 steps cross due. The single firing adds the whole countdown of 50, wakes
    // the core and raises the timer line.
    soc.Run(101, 100000000);
    EXPECT_EQ(soc.timer.counter, counter + 50);
    EXPECT_FALSE(soc.idle);
    EXPECT_FALSE(soc.cpu->sleeping);
    EXPECT_TRUE(rig.Line(kPvLineTimer));
    EXPECT_GE(soc.GetTime(), due);
    // Awake again, the timer ticks every millisecond.
    EXPECT_EQ(event.count, 1u);
}

// Asleep with no countdown the timer event rests; a wake-up by another line hands the timer at
// once every millisecond that passed, so the guest's tick count does not stand still afterwards.
TEST(PvDevicesTest, WakeWithoutACountdownCatchesTheTimerUpAtOnce) {
    PvRig rig;
    SocPV& soc = *rig.soc;
    rig.RunMs(3);
    // Only the keys line is unmasked, so the timer cannot wake the core and its event is left with
    // a count of 0.
    rig.Write(0x30000000, 1u << kPvLineKeys);
    const uint64_t counter = soc.timer.counter;
    rig.Write(0x30000904, 0);
    ASSERT_TRUE(soc.idle);
    EXPECT_EQ(soc.scheduler.events[kEventTimer].count, 0u);
    const uint64_t slept = soc.GetTime();
    rig.RunMs(250);  // asleep: only the input and RTC events pass
    ASSERT_TRUE(soc.idle);
    EXPECT_EQ(soc.timer.counter, counter);
    // The elapsed sleep is measured from the clock itself rather than from the 250 ms requested,
    // because an asleep run may overshoot.
    const uint64_t elapsedMs = (soc.GetTime() - slept) / 1000000;
    ASSERT_GE(elapsedMs, 200u);
    pvKeysPress(&soc.keys, kKeySelect);
    ASSERT_FALSE(soc.idle);
    // The catch-up happens on waking; the short run only lets the core proceed. The counter may
    // lead the elapsed milliseconds by at most 2, which covers the millisecond partly slept and
    // the steps just run.
    soc.Run(10, 100000000);
    EXPECT_GE(soc.timer.counter, counter + elapsedMs);
    EXPECT_LE(soc.timer.counter, counter + elapsedMs + 2);
    // Awake again, the timer ticks every millisecond.
    EXPECT_EQ(soc.scheduler.events[kEventTimer].count, 1u);
    const uint64_t caughtUp = soc.timer.counter;
    rig.RunMs(5);
    // Five more milliseconds must add at least four ticks, which shows the timer is ticking every
    // millisecond again rather than having stalled after the catch-up.
    EXPECT_GE(soc.timer.counter, caughtUp + 4);
}

TEST(PvDevicesTest, IdleRequestIsRefusedWhileAnInterruptIsPending) {
    PvRig rig;
    rig.Write(0x30000000, 1u << kPvLineKeys);
    // The unmasked keys line is already high when the idle request arrives, so the request is
    // refused.
    pvKeysPress(&rig.soc->keys, kKeySelect);
    rig.Write(0x30000904, 0);
    EXPECT_FALSE(rig.soc->idle);
}

TEST(PvDevicesTest, RaisingAnUnmaskedLineWakesOnlyOnItsRisingOutput) {
    PvRig rig;
    SocPV& soc = *rig.soc;
    rig.Write(0x30000000, 1u << kPvLineTimer);
    rig.Write(0x30000904, 0);
    ASSERT_TRUE(soc.idle);
    // Zeroing the count makes the re-arm to 1 on the next line observable as evidence that a
    // wake-up ran.
    soc.scheduler.events[kEventTimer].count = 0;  // disarmed by the sleep: countdown 0
    pvIcSetLine(&soc.ic, kPvLineTimer, true);
    EXPECT_FALSE(soc.idle);
    EXPECT_EQ(soc.scheduler.events[kEventTimer].count, 1u);
    // Already high: no second wake-up, which would re-arm the timer.
    soc.idle = 1;
    socSchedulerArm(&soc.scheduler, kEventTimer, 7);
    pvIcSetLine(&soc.ic, kPvLineTimer, true);
    EXPECT_TRUE(soc.idle);
    EXPECT_EQ(soc.scheduler.events[kEventTimer].count, 7u);
}

TEST(PvDevicesTest, UartZeroPrintsBytesAndUartOneDropsThem) {
    PvRig rig;
    CaptureStderr();
    rig.Write(0x30000100, 'h', 1);
    // A 4-byte write prints only the low byte: 0x1269 prints 'i', which gives "hi" together with
    // the 'h' above. The write to 0x30000110 goes to UART one and prints nothing.
    rig.Write(0x30000100, 0x1269, 4);
    rig.Write(0x30000110, 'x', 1);
    EXPECT_EQ(GetCapturedStderr(), "hi");
    // The guest's bytes reach the terminal escaped; its line ends and tabs stay.
    CaptureStderr();
    // ESC and BEL are printed as \x1b and \x07, and the backslash itself as \x5c so the escapes
    // cannot be confused with real input. Printable text, tab, CR and LF pass through unchanged.
    for (char c : std::string("\x1b[2J\t\x07\r\n\\")) rig.Write(0x30000100, uint8_t(c), 1);
    EXPECT_EQ(GetCapturedStderr(), "\\x1b[2J\t\\x07\r\n\\x5c");
    uint32_t value = 1;
    // A byte read from UART zero succeeds and returns 0, overwriting the 1 stored in value.
    EXPECT_TRUE(rig.Read(0x30000100, value, 1));
    EXPECT_EQ(value, 0u);
}

TEST(PvDevicesTest, KeysSetTheirBitsOnceAndRaiseTheirLine) {
    // Each known key id maps to a single bit in the word at 0x30000500; ids not in this table set
    // no bit.
    const std::pair<uint32_t, uint32_t> bits[] = {
        {kKeyApp1, 0x8}, {kKeyApp2, 0x10},       {kKeyApp3, 0x20},        {kKeyApp4, 0x40},
        {kKeyUp, 0x2},   {kKeyDown, 0x4},        {kKeyLeft, 0x1000000},   {kKeyRight, 0x2000000},
        {kKeySelect, 0x8000000}, {kKeyPower, 0x1},
    };
    for (auto [key, bit] : bits) {
        PvRig rig;
        // Each key is tried on its own fresh rig, so exactly one bit is ever set when the word is
        // compared.
        rig.soc->PressKey(key, 100);
        EXPECT_EQ(rig.Read(0x30000500), bit) << key;
        EXPECT_TRUE(rig.Line(kPvLineKeys));
        // A 1-byte write acknowledges the line; the state word keeps the key's bit.
        rig.Write(0x30000500, 0, 1);
        EXPECT_FALSE(rig.Line(kPvLineKeys));
        pvKeysPress(&rig.soc->keys, key);  // already down: nothing
        EXPECT_FALSE(rig.Line(kPvLineKeys));
        // Releasing clears the bit and raises the line again, so both edges are reported. The word
        // at 0x30000504 stays 0 throughout.
        pvKeysRelease(&rig.soc->keys, key);
        EXPECT_EQ(rig.Read(0x30000500), 0u);
        EXPECT_TRUE(rig.Line(kPvLineKeys));
        EXPECT_EQ(rig.Read(0x30000504), 0u);
    }
    // Another id only raises the line; releasing it does nothing.
    PvRig rig;
    // Id 11 is outside the table, so pressing it raises the line but sets no bit, and its release
    // after the acknowledge raises nothing.
    pvKeysPress(&rig.soc->keys, 11);
    EXPECT_TRUE(rig.Line(kPvLineKeys));
    EXPECT_EQ(rig.Read(0x30000500), 0u);
    rig.Write(0x30000500, 0);
    pvKeysRelease(&rig.soc->keys, 11);
    EXPECT_FALSE(rig.Line(kPvLineKeys));
}

TEST(PvDevicesTest, TouchWordChangesRaiseAndReadsAcknowledge) {
    PvRig rig;
    pvTouchSet(&rig.soc->touch, true, 10, 20);
    EXPECT_TRUE(rig.Line(kPvLineTouch));
    // The touch word packs y into the high half and x into the low half: (10, 20) reads as
    // 0x0014000A. The read also drops the line.
    EXPECT_EQ(rig.Read(0x30000300), 0x0014000Au);
    EXPECT_FALSE(rig.Line(kPvLineTouch));
    // Setting the same touch state again changes nothing in the word, so no line is raised.
    pvTouchSet(&rig.soc->touch, true, 10, 20);
    EXPECT_FALSE(rig.Line(kPvLineTouch));
    // Lifting the touch with -1, -1 gives a word of all ones.
    pvTouchSet(&rig.soc->touch, false, -1, -1);
    EXPECT_EQ(rig.Read(0x30000300), 0xFFFFFFFFu);
}

TEST(PvDevicesTest, RtcAndSystemControlRegisters) {
    PvRig rig;
    // The system control word reads 32 << 20, the same RAM size that StorageTest takes as the end
    // of RAM.
    EXPECT_EQ(rig.Read(0x30000900), 32u << 20);
    uint32_t seconds = rig.Read(0x30000400);
    // The RTC counts seconds since 1904. A two-second window absorbs the time between the emulated
    // read and the host clock call.
    EXPECT_NEAR(double(seconds), double(hostTimeSeconds1904()), 2.0);
    // The seconds register ignores writes; the read that follows still shows the earlier value.
    rig.Write(0x30000400, 5);
    EXPECT_EQ(rig.Read(0x30000400), seconds);
    EXPECT_EQ(rig.Read(0x30000404), 0u);
    pvRtcTick(&rig.soc->rtc);
    EXPECT_TRUE(rig.Line(kPvLineRtc));
    rig.Write(0x30000404, 0);
    EXPECT_FALSE(rig.Line(kPvLineRtc));
}

// CDP p0 with every field 0 is the hypercall; anything else on p0 is undefined.
TEST(PvDevicesTest, HypercallsThroughTheCore) {
    // Only the p0 encoding with every field zero is a hypercall. kOpcode1 differs only in opcode1
    // and must trap as undefined.
    constexpr uint32_t kHypercall = 0xEE000000;     // cdp p0, 0, c0, c0, c0, 0
    constexpr uint32_t kOpcode1 = 0xEE100000;       // cdp p0, 1, c0, c0, c0, 0
    constexpr uint32_t kMovR0 = 0xE3A00000;         // mov r0, #n
    struct Case {
        uint32_t function;
        uint32_t instruction;
        bool undefined;
        uint32_t r0;
        const char* printed;
    } cases[] = {
        {0, kHypercall, false, 32u << 20, ""},
        {1, kHypercall, false, 0, ""},
        {2, kHypercall, false, 1, "hypercall: attempt to read sector\n"},
        {3, kHypercall, false, 1, "hypercall: attempt to write sector\n"},
        {4, kHypercall, true, 4, ""},
        {0, kOpcode1, true, 0, ""},
    };
    for (const Case& c : cases) {
        // The program loads the function number into r0, runs the instruction under test, then
        // spins. Two steps are just enough to execute the first two instructions.
        PvRig rig({kMovR0 | c.function, c.instruction, kBranchToSelf});
        CaptureStderr();
        cpuRunMpu(rig.soc->cpu, 2);
        std::string printed = GetCapturedStderr();
        ArmCpu* cpu = rig.soc->cpu;
        EXPECT_EQ(cpu->curMode == kModeUnd, c.undefined) << c.function;
        // On a hypercall, r0 is replaced by the result: the RAM size for 0, 0 for 1, and 1 for the
        // sector calls, which print a notice. An undefined instruction leaves r0 holding the
        // function number.
        EXPECT_EQ(cpu->gpr[0], c.r0) << c.function;
        if (!c.undefined) {
            EXPECT_EQ(printed, c.printed);
        }
    }
}

TEST(PvDevicesTest, DisplayRegistersAndGeometry) {
    PvRig rig;
    // The geometry word packs width / 4 - 1 into bits 0-8, height / 4 - 1 into bits 9-17 and
    // density / 36 - 1 into bits 18-20. 79, 79 and 3 therefore decode to 320 x 320 at 144.
    EXPECT_EQ(rig.Read(0x30000210), 79u + (79u << 9) + (3u << 18));
    rig.Write(0x30000208, 3);
    EXPECT_EQ(rig.Read(0x30000208), 3u);
    EXPECT_EQ(rig.Read(0x30000208), 3u);
    CaptureStderr();
    // Depth 5 is rejected with a message, and the next read shows the earlier depth of 3 was kept.
    EXPECT_FALSE(rig.Write(0x30000208, 5));
    EXPECT_EQ(GetCapturedStderr(), "invalid display depth 5\n");
    EXPECT_EQ(rig.Read(0x30000208), 3u);
    // The palette write carries the index in the top byte and RGB in the low 24 bits. Index 5
    // lands at byte 20 of four-byte entries, stored as R, G, B with alpha forced to 0xFF.
    rig.Write(0x3000020C, 5u << 24 | 0x123456);
    const uint8_t* entry = rig.soc->display.palette + 20;
    EXPECT_EQ(entry[0], 0x12);
    EXPECT_EQ(entry[1], 0x34);
    EXPECT_EQ(entry[2], 0x56);
    EXPECT_EQ(entry[3], 0xFF);
    // Base and stride both drop their low two bits: 0x20100003 reads back as 0x20100000 and 0x283
    // as 0x280.
    rig.Write(0x30000200, 0x20100003);
    rig.Write(0x30000204, 0x283);
    EXPECT_EQ(rig.Read(0x30000200), 0x20100000u);
    EXPECT_EQ(rig.Read(0x30000204), 0x280u);
    // Each display type is built on its own rig, and its geometry word must decode to the same
    // table that displayGeometryForType returns.
    for (uint32_t type = 1; type <= 8; ++type) {
        PvRig other({kBranchToSelf}, 8, type);
        socDisplayGeometry g = displayGeometryForType(type);
        uint32_t word = other.Read(0x30000210);
        EXPECT_EQ(((word & 0x1FF) + 1) * 4, g.width);
        EXPECT_EQ((((word >> 9) & 0x1FF) + 1) * 4, g.height);
        EXPECT_EQ((((word >> 18) & 7) + 1) * 36, g.density);
    }
}

// A 320 x 320 RGB565 frame buffer 1 MiB into RAM with a stride of 640.
struct DisplayRig : PvRig {
    static constexpr uint32_t kFrame = 0x20100000;
    // The constructor sets base, stride and depth 4, then fetches and clears once. Each test
    // therefore starts with no line dirty and no notification pending.
    DisplayRig(uint32_t stride = 640) {
        Write(0x30000200, kFrame);
        Write(0x30000204, stride);
        Write(0x30000208, 4);
        uint32_t first, last;
        soc->GetFramebuffer(first, last);
        soc->ClearDirty();
    }
    // Writes through this pointer go straight into the memory image and bypass the bus, so they
    // never mark a display line dirty.
    uint8_t* Guest(uint32_t address) { return soc->memoryImage.data + (address - kPvRamBase); }
};

TEST(PvDevicesTest, OnlyTheDirtyLineIsConverted) {
    DisplayRig rig;
    // Behind the watch: line 1 is not converted again, line 2 is converted whole.
    uint16_t red = 0xF800;
    std::memcpy(rig.Guest(DisplayRig::kFrame + 640 + 4), &red, 2);
    std::memcpy(rig.Guest(DisplayRig::kFrame + 2 * 640 + 4), &red, 2);
    uint16_t white = 0xFFFF;
    ASSERT_TRUE(memBusWrite16(rig.soc->bus, DisplayRig::kFrame + 1282, &white));
    uint32_t first = 99, last = 99;
    const uint32_t* rgba = rig.soc->GetFramebuffer(first, last);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(last, 2u);
    const uint8_t* row = reinterpret_cast<const uint8_t*>(rgba + 2 * 320);
    EXPECT_EQ(std::vector<uint8_t>(row + 4, row + 12), (std::vector<uint8_t>{255, 255, 255, 255, 255, 0, 0, 255}));
    EXPECT_EQ(rgba[320 + 2], 0xFF000000u);
    // A second write widens the range without a second notification.
    rig.soc->ClearDirty();
    ASSERT_TRUE(memBusWrite16(rig.soc->bus, DisplayRig::kFrame, &white));
    // The first bus write after the clear sets the notification to 1. Setting it back to 1 ensures
    // the next write cannot be counted as a second one.
    EXPECT_EQ(rig.soc->framebufferNotified, 1);
    rig.soc->framebufferNotified = 1;
    ASSERT_TRUE(memBusWrite16(rig.soc->bus, DisplayRig::kFrame + 640 * 10, &white));
    rig.soc->GetFramebuffer(first, last);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 10u);
}

TEST(PvDevicesTest, StrideRules) {
    {
        DisplayRig rig(0x284);  // 4 bytes skipped after each 640-byte line
        uint16_t white = 0xFFFF;
        ASSERT_TRUE(memBusWrite16(rig.soc->bus, DisplayRig::kFrame + 0x284, &white));
        uint32_t first, last;
        const uint32_t* rgba = rig.soc->GetFramebuffer(first, last);
        ASSERT_NE(rgba, nullptr);
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(rgba[320], 0xFFFFFFFFu);
    }
    {
        DisplayRig rig(636);
        uint16_t white = 0xFFFF;
        ASSERT_TRUE(memBusWrite16(rig.soc->bus, DisplayRig::kFrame, &white));
        uint32_t first, last;
        // A stride of 636 is shorter than a 640-byte line, so no frame is produced.
        EXPECT_EQ(rig.soc->GetFramebuffer(first, last), nullptr);
    }
    {
        // A frame buffer running off the end of RAM shows nothing.
        PvRig rig({kBranchToSelf}, 8);
        CaptureStderr();
        // On 8 MiB of RAM, a base one line before the end leaves no room for 320 lines. The base
        // write itself reports this, and later frame requests return nothing.
        rig.Write(0x30000200, kPvRamBase + (8u << 20) - 640);
        rig.Write(0x30000204, 640);
        EXPECT_EQ(GetCapturedStderr(), "framebuffer not in RAM\n");
        uint32_t first, last;
        EXPECT_EQ(rig.soc->GetFramebuffer(first, last), nullptr);
    }
}

TEST(PvDevicesTest, NoFrameBufferReportsLineZero) {
    PvRig rig;
    uint16_t white = 0xFFFF;
    ASSERT_TRUE(memBusWrite16(rig.soc->bus, kPvRamBase + 0x1000, &white));
    uint32_t first = 7, last = 7;
    EXPECT_EQ(rig.soc->GetFramebuffer(first, last), nullptr);
    // With no frame buffer set, a dirty write still resets both out-arguments to 0.
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 0u);
    // Cleared and not notified: the out-arguments are left alone.
    rig.soc->ClearDirty();
    // The assignments inside the call preset both out-arguments to 7, so the check can show they
    // were left untouched.
    EXPECT_EQ(rig.soc->GetFramebuffer(first = 7, last = 7), nullptr);
    EXPECT_EQ(first, 7u);
}

struct AudioRig : PvRig {
    static constexpr uint32_t kRing = 0x20080000;
    AudioQueue queue;
    // The queue is attached at construction so that every frame played in these tests can be
    // popped and compared.
    AudioRig() { soc->SetAudioQueue(&queue); }
};

TEST(PvDevicesTest, AudioRingRaisesHalfAndEndLines) {
    AudioRig rig;
    uint8_t* ring = rig.soc->memoryImage.data + (AudioRig::kRing - kPvRamBase);
    // The ring is filled so that frame i holds the value i, which makes any lost or reordered
    // frame show up in the final comparison.
    for (uint32_t i = 0; i < 1024; ++i) std::memcpy(ring + 4 * i, &i, 4);
    rig.Write(0x30000708, AudioRig::kRing);
    // The 4096-byte length holds 1024 four-byte frames, so the half line is due after frame 512
    // and the end line after frame 1024.
    rig.Write(0x30000704, 4096);
    EXPECT_EQ(rig.Read(0x30000700), 0x8000AC44u);
    EXPECT_EQ(rig.Read(0x30000704), 4096u);
    pvAudioTick(&rig.soc->audio, 511);
    EXPECT_FALSE(rig.Line(kPvLineAudioHalf));
    pvAudioTick(&rig.soc->audio, 1);
    EXPECT_TRUE(rig.Line(kPvLineAudioHalf));
    EXPECT_FALSE(rig.Line(kPvLineAudioEnd));
    pvAudioTick(&rig.soc->audio, 511);
    EXPECT_FALSE(rig.Line(kPvLineAudioEnd));
    pvAudioTick(&rig.soc->audio, 1);
    EXPECT_TRUE(rig.Line(kPvLineAudioEnd));
    // At the end line the position wraps back to 0 for the next pass.
    EXPECT_EQ(rig.soc->audio.position, 0u);
    // Writing 3 acknowledges the half and end lines together.
    rig.Write(0x30000700, 3);
    EXPECT_FALSE(rig.Line(kPvLineAudioHalf));
    EXPECT_FALSE(rig.Line(kPvLineAudioEnd));
    uint32_t frames[1100];
    // Although 1100 frames are asked for, only the 1024 frames played are available.
    ASSERT_EQ(audioQueuePop(&rig.queue, frames, 1100), 1024u);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(frames[i], i);
}

TEST(PvDevicesTest, AudioLengthEnablesAndAnOutsideRingPlaysSilence) {
    AudioRig rig;
    rig.Write(0x30000708, AudioRig::kRing + 5);
    // The ring address drops its low bits: kRing + 5 is stored as kRing.
    EXPECT_EQ(rig.soc->audio.address, AudioRig::kRing);
    // A length of 4 leaves audio disabled; 8 enables it.
    rig.Write(0x30000704, 4);
    EXPECT_FALSE(rig.soc->audio.enabled);
    rig.Write(0x30000704, 8);
    EXPECT_TRUE(rig.soc->audio.enabled);
    // Partly past the end of RAM: 128 zero frames per firing, no line.
    rig.Write(0x30000708, kPvRamBase + (32u << 20) - 8);
    rig.Write(0x30000704, 4096);
    // The bytes inside RAM are filled with 0x55, so the all-zero frames below show the ring was
    // treated as outside rather than read from those bytes.
    std::memset(rig.soc->memoryImage.data + (32u << 20) - 8, 0x55, 8);
    pvAudioTick(&rig.soc->audio, 128);
    EXPECT_EQ(rig.Pending(), 0u);
    uint32_t frames[200];
    ASSERT_EQ(audioQueuePop(&rig.queue, frames, 200), 128u);
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(frames[i], 0u);
}

TEST(PvDevicesTest, AudioEventFollowsTheClockAndBackpressure) {
    PvRig rig;
    SocPV& soc = *rig.soc;
    const socSchedulerEvent& event = soc.scheduler.events[kEventAudio];
    // The event starts with its disabled period and a count of 128 frames; enabling audio switches
    // it to the shorter period.
    EXPECT_EQ(event.period, 68027u);
    EXPECT_EQ(event.count, 128u);
    soc.SetAudioEnabled(true);
    EXPECT_EQ(event.period, 22573u);
    soc.audioBackpressure = 1;
    soc.UpdateAudioBackpressure();
    // Back-pressure parks the event with a count of 0. Clearing it restores 128 and sets
    // kStopSlice so the core ends its current slice.
    EXPECT_EQ(event.count, 0u);
    soc.audioBackpressure = 0;
    soc.UpdateAudioBackpressure();
    EXPECT_EQ(event.count, 128u);
    EXPECT_TRUE(soc.cpu->stopFlags & kStopSlice);
}

class StorageTest : public testing::Test {
protected:
    static constexpr uint32_t kBuffer = 0x20001000;
    void SetUp() override {
        // Each byte is i * 7 + i / 512, so no two sectors hold the same contents and a wrong
        // sector number fails the comparison.
        std::unique_ptr<uint8_t[]> data(new uint8_t[16 * 512]);
        for (uint32_t i = 0; i < 16 * 512; ++i) data[i] = uint8_t(i * 7 + i / 512);
        sdCardImageSet(16, std::move(data), "card");
    }
    // The image is unloaded after each test so no card carries over into the next one.
    void TearDown() override { sdCardImageSet(0, nullptr, nullptr); }
    // A command is issued by writing the buffer address, then the command word, with bit 31
    // selecting a write and the low bits the sector. The result code is read back from the buffer
    // register.
    uint32_t Command(PvRig& rig, uint32_t buffer, uint32_t command) {
        rig.Write(0x30000808, buffer);
        rig.Write(0x30000804, command);
        return rig.Read(0x30000808);
    }
};

TEST_F(StorageTest, ResultCodes) {
    const uint32_t romBuffer = kPvRomBase + 0x200;
    const uint32_t ramEnd = kPvRamBase + (32u << 20);
    struct Case {
        bool inserted;
        uint32_t buffer;
        uint32_t command;
        uint32_t result;
    } cases[] = {
        {false, kBuffer, 0, 1},                    // no card
        {false, kBuffer, 0x80000000, 1},
        {true, kBuffer, 0, 0},                     // read sector 0
        {true, kBuffer, 15, 0},                    // the last sector
        {true, kBuffer, 16, 1},                    // beyond the card
        {true, kBuffer, 0x80000010, 1},
        {true, romBuffer, 0, 4},                   // a read into ROM
        {true, ramEnd - 256, 0, 4},                // a read past the end of RAM
        {true, ramEnd - 256, 16, 4},               // the buffer is checked first
        {true, romBuffer, 0x80000002, 0},          // a write from ROM copies the image
        {true, kBuffer, 0x80000003, 0},
        {true, ramEnd - 256, 0x80000003, 7},       // a write from outside RAM and ROM
        {true, 0x30000000, 0x80000003, 7},
    };
    for (const Case& c : cases) {
        PvRig rig;
        if (c.inserted) rig.soc->InsertCard();
        EXPECT_EQ(Command(rig, c.buffer, c.command), c.result) << std::hex << c.buffer << " " << c.command;
    }
}

TEST_F(StorageTest, SectorsMoveBetweenCardAndMemory) {
    PvRig rig;
    rig.soc->InsertCard();
    uint8_t* ram = rig.soc->memoryImage.data + (kBuffer - kPvRamBase);
    ASSERT_EQ(Command(rig, kBuffer, 3), 0u);
    EXPECT_EQ(std::memcmp(ram, sdCardImage().data.get() + 3 * 512, 512), 0);
    // A storage read bypasses the bus, so it marks nothing on the display.
    EXPECT_EQ(rig.soc->dirtyLowest, 0u);
    rig.soc->ClearDirty();
    ASSERT_EQ(Command(rig, kBuffer, 4), 0u);
    EXPECT_EQ(rig.soc->framebufferNotified, 0);
    std::memset(ram, 0xA5, 512);
    ASSERT_EQ(Command(rig, kBuffer, 0x80000007), 0u);
    EXPECT_EQ(sdCardImage().data[7 * 512 + 511], 0xA5);
    // A write may take its source from ROM. Sector 8 must then equal the first 512 bytes of the
    // rig's ROM.
    ASSERT_EQ(Command(rig, kPvRomBase, 0x80000008), 0u);
    EXPECT_EQ(std::memcmp(sdCardImage().data.get() + 8 * 512, rig.rom.data(), 512), 0);
}

TEST_F(StorageTest, MediaChangesRaiseLineEight) {
    PvRig rig;
    EXPECT_EQ(rig.Read(0x30000800), 0u);
    rig.soc->InsertCard();
    EXPECT_TRUE(rig.Line(kPvLineStorage));
    // The status word sets bit 31 for a present card and reports its 16 sectors in the low bits.
    EXPECT_EQ(rig.Read(0x30000800), 0x80000010u);
    rig.Write(0x30000800, 0);
    EXPECT_FALSE(rig.Line(kPvLineStorage));
    // Inserting a card that is already present is not a media change and raises nothing.
    rig.soc->InsertCard();  // already present
    EXPECT_FALSE(rig.Line(kPvLineStorage));
    rig.soc->RemoveCard();
    EXPECT_TRUE(rig.Line(kPvLineStorage));
    EXPECT_EQ(rig.Read(0x30000800), 0u);
}

TEST(SdCardTest, SectorBoundsNameAndReplacement) {
    std::unique_ptr<uint8_t[]> data(new uint8_t[1024 * 512]());
    data[1023 * 512] = 0x42;
    sdCardImageSet(1024, std::move(data), "0123456789abcdef0123456789abcdefXYZ");
    // The name is cut to its first 32 characters.
    EXPECT_STREQ(sdCardImage().name, "0123456789abcdef0123456789abcdef");
    uint8_t sector[512];
    EXPECT_TRUE(sdCardReadSector(1023, sector));
    EXPECT_EQ(sector[0], 0x42);
    EXPECT_FALSE(sdCardReadSector(1024, sector));
    EXPECT_FALSE(sdCardWriteSector(1024, sector));
    EXPECT_TRUE(sdCardWriteSector(1023, sector));
    // A new image replaces the old one, and the bounds follow the new sector count of 2.
    sdCardImageSet(2, std::unique_ptr<uint8_t[]>(new uint8_t[1024]()), "small");
    EXPECT_EQ(sdCardImage().sectors, 2u);
    EXPECT_FALSE(sdCardReadSector(2, sector));
    // A null buffer unloads the card and ignores the count of 7, while the name from the earlier
    // image is kept.
    sdCardImageSet(7, nullptr, "ignored");
    EXPECT_FALSE(sdCardLoaded());
    EXPECT_EQ(sdCardImage().sectors, 0u);
    EXPECT_STREQ(sdCardImage().name, "small");
    EXPECT_FALSE(sdCardReadSector(0, sector));
}

}  // namespace
