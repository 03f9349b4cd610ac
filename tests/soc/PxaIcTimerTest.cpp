// The PXA interrupt controller and OS timer on the test bus.
#include <gtest/gtest.h>

#include "PxaTestSupport.h"
#include "soc/PxaTimer.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// IPR0 to IPR31 run from kIpr0 in 4-byte steps, and IPR32 onward start at kPxaIcBase + 0xB0. ICMR2
// masks the lines from 32 up.
constexpr uint32_t kIcmr = kPxaIcBase + 0x04, kIclr = kPxaIcBase + 0x08, kIccr = kPxaIcBase + 0x14,
                   kIchp = kPxaIcBase + 0x18, kIpr0 = kPxaIcBase + 0x1C, kIcmr2 = kPxaIcBase + 0xA0;
constexpr uint32_t kOsmr0 = kPxaTimerBase, kOsmr3 = kPxaTimerBase + 0x0C, kOscr = kPxaTimerBase + 0x10,
                   kOssr = kPxaTimerBase + 0x14, kOwer = kPxaTimerBase + 0x18, kOier = kPxaTimerBase + 0x1C;

TEST(PxaIcTest, HighestPriorityTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned, uint32_t>> priorities;  // IPR index, value
        std::vector<unsigned> lines;
        uint32_t iclr;
        uint32_t expected;
    };
    const Case cases[] = {
        {"nothing pending", {{0, 0x80000011}}, {}, 0, 0x001F001F},
        {"one IRQ", {{0, 0x80000011}}, {17}, 0, 0x8011001F},
        {"one FIQ", {{0, 0x80000011}}, {17}, 1u << 17, 0x001F8011},
        {"the first valid entry wins", {{0, 0x80000016}, {1, 0x80000011}}, {17, 22}, 0, 0x8016001F},
        {"an entry without VAL is skipped", {{0, 0x00000016}, {1, 0x80000011}}, {17, 22}, 0, 0x8011001F},
        {"IRQ and FIQ found separately", {{0, 0x8000001A}, {1, 0x80000011}}, {17, 26}, 1u << 26, 0x8011801A},
        {"bank 2 through IPR32", {{32, 0x80000021}}, {33}, 0, 0x8021001F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PxaTestSoc soc(2);
        for (auto [index, value] : c.priorities) {
            // IPR32 is at offset 0xB0, which puts IPR39 at 0xCC.
            uint32_t address = index < 32 ? kIpr0 + 4 * index : kPxaIcBase + 0xB0 + 4 * (index - 32);
            ASSERT_TRUE(soc.Write(address, value));
        }
        // Every line is unmasked, so only the priorities and ICLR decide the result.
        soc.Write(kIcmr, 0xFFFFFFFF);
        soc.Write(kIcmr2, 0xFFFFFFFF);
        // Each ICLR bit routes its line to the FIQ half.
        soc.Write(kIclr, c.iclr);
        for (unsigned line : c.lines) pxaIcSetLine(&soc.ic, line, true);
        EXPECT_EQ(soc.Read(kIchp), c.expected);
    }
}

// With ICCR DIM clear, any raised line wakes an idle core, masked or not; with DIM set, only an
// unmasked line does. A wake is counted in soc.wakes and clears both idle and the core's sleeping
// flag.
TEST(PxaIcTest, IdleWakeRule) {
    struct Case {
        uint32_t dim;
        bool masked;
        bool wakes;
    };
    for (Case c : {Case{0, true, true}, Case{0, false, true}, Case{1, true, false}, Case{1, false, true}}) {
        SCOPED_TRACE(testing::Message() << "DIM " << c.dim << " masked " << c.masked);
        PxaTestSoc soc;
        soc.Write(kIccr, c.dim);
        soc.Write(kIcmr, c.masked ? 0 : 1u << kPxaLineLcd);
        soc.idle = 1;
        soc.cpu->sleeping = 1;
        pxaIcSetLine(&soc.ic, kPxaLineLcd, true);
        EXPECT_EQ(soc.wakes, c.wakes ? 1u : 0u);
        EXPECT_EQ(soc.idle, c.wakes ? 0 : 1);
        EXPECT_EQ(soc.cpu->sleeping, c.wakes ? 0 : 1);
    }
}

TEST(PxaIcTest, CoreInputsChangeOnlyOnAChange) {
    PxaTestSoc soc;
    soc.Write(kIcmr, 0xFFFFFFFF);
    pxaIcSetLine(&soc.ic, 17, true);
    pxaIcSetLine(&soc.ic, 18, true);
    pxaIcSetLine(&soc.ic, 18, true);
    EXPECT_EQ(soc.cpu->irqPending, 1);
    EXPECT_EQ(soc.cpu->fiqPending, 0);
    // Steering one of them to FIQ raises FIQ and keeps IRQ up for the other.
    soc.Write(kIclr, 1u << 18);
    EXPECT_EQ(soc.cpu->irqPending, 1);
    EXPECT_EQ(soc.cpu->fiqPending, 1);
    // Masking every line drops both core inputs, and repeating the same write leaves them down.
    soc.Write(kIcmr, 0);
    EXPECT_EQ(soc.cpu->intPending, 0);
    soc.Write(kIcmr, 0);
    EXPECT_EQ(soc.cpu->intPending, 0);
    // Pending bits are the devices' alone.
    soc.Write(kPxaIcBase + 0x10, 0);
    EXPECT_EQ(soc.Read(kPxaIcBase + 0x10), 3u << 17);
}

TEST(PxaIcTest, Pxa270RegistersFailSilentlyOnOtherVariants) {
    // On variant 0, these offsets fail both read and write without any stderr message; on variant
    // 2 they can be read.
    for (uint32_t offset : {0x18u, 0x9Cu, 0xA0u, 0xA4u, 0xA8u, 0xACu}) {
        SCOPED_TRACE(offset);
        PxaTestSoc pxa255(0), pxa270(2);
        uint32_t value;
        CaptureStderr();
        EXPECT_FALSE(pxa255.Read(kPxaIcBase + offset, value));
        EXPECT_FALSE(pxa255.Write(kPxaIcBase + offset, 0));
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_TRUE(pxa270.Read(kPxaIcBase + offset, value));
    }
    PxaTestSoc soc;
    uint32_t value;
    // Offset 0xD0 lies past IPR39, so the access fails.
    EXPECT_FALSE(soc.Read(kPxaIcBase + 0xD0, value));
    EXPECT_TRUE(soc.Read(kPxaIcBase + 0xCC, value));  // IPR39 is on every variant
    CaptureStderr();
    // A 2-byte access is refused and reported on stderr.
    EXPECT_FALSE(soc.Read(kIcmr, value, 2));
    EXPECT_EQ(GetCapturedStderr(), "pxaIcPrvMemAccessF: Unexpected read of 2 bytes to 0x40d00004\n");
}

// After the state, the arguments are: the second-form flag, load (read into the core register),
// op1, the core register, CRn, CRm and op2. CRn 1 selects ICMR, CRn 0 ICIP and CRn 10 ICPR2.
TEST(PxaIcTest, Coprocessor6) {
    PxaTestSoc soc(2);
    ArmCpu* cpu = soc.cpu;
    cpu->gpr[3] = 0x00420000;
    // MCR p6, 0, r3, c1, c0, 0 writes ICMR; MRC reads ICMR back.
    EXPECT_TRUE(pxaIcPrvCoproc6Access(cpu, &soc.ic, false, 0, 0, 3, 1, 0, 0));
    EXPECT_EQ(soc.ic.icmr[0], 0x00420000u);
    EXPECT_TRUE(pxaIcPrvCoproc6Access(cpu, &soc.ic, false, 1, 0, 4, 1, 0, 0));
    EXPECT_EQ(cpu->gpr[4], 0x00420000u);
    pxaIcSetLine(&soc.ic, 17, true);
    EXPECT_TRUE(pxaIcPrvCoproc6Access(cpu, &soc.ic, false, 1, 0, 4, 0, 0, 0));  // ICIP
    EXPECT_EQ(cpu->gpr[4], 1u << 17);
    EXPECT_TRUE(pxaIcPrvCoproc6Access(cpu, &soc.ic, false, 1, 0, 4, 10, 0, 0));  // ICPR2
    struct Refused {
        bool two;
        uint8_t load, op1, crn, crm, op2;
    };
    // These are refused: the second form, any nonzero op1, CRm or op2, a read of CRn 11, and
    // writes to CRn 0 or CRn 5.
    for (Refused r : {Refused{true, 1, 0, 0, 0, 0}, Refused{false, 1, 1, 0, 0, 0}, Refused{false, 1, 0, 0, 1, 0},
                      Refused{false, 1, 0, 0, 0, 1}, Refused{false, 1, 0, 11, 0, 0}, Refused{false, 0, 0, 0, 0, 0},
                      Refused{false, 0, 0, 5, 0, 0}}) {
        EXPECT_FALSE(pxaIcPrvCoproc6Access(cpu, &soc.ic, r.two, r.load, r.op1, 4, r.crn, r.crm, r.op2));
    }
}

TEST(PxaIcTest, ChunkRoundTrip) {
    PxaTestSoc soc(2), fresh(2);
    soc.Write(kIcmr, 0xFFFDFFFF);
    soc.Write(kIclr, 0x00060000);
    soc.Write(kIccr, 1);
    soc.Write(kIpr0 + 8, 0x80000015);
    soc.Write(kPxaIcBase + 0xCC, 0x8000003F);
    soc.Write(kIcmr2, 0xF0);
    pxaIcSetLine(&soc.ic, 18, true);
    pxaIcSetLine(&soc.ic, 35, true);
    // The levels are derived from the words at the end of the restore, the core's with them.
    auto load = [](pxaIcState& ic, SavestateChunk* chunk) {
        // The begin/end pair brackets the load, so the core inputs are recomputed once, after
        // every word is in place.
        pxaIcBeginRedrive(&ic);
        bool taken = pxaIcLoad(ic, chunk);
        pxaIcEndRedrive(&ic);
        return taken;
    };
    ExpectChunkRoundTrip(soc.ic, fresh.ic, kChunkPxaIc, 0, kChunkPxaIcWords, pxaIcSave, load);
    // IPR39, written as 0x8000003F, is kept as 0xBF: VAL moves to bit 7 beside the line number.
    EXPECT_EQ(fresh.ic.ipr[39], 0xBF);
    EXPECT_EQ(fresh.ic.lastFiq, 1);
    EXPECT_EQ(fresh.cpu->fiqPending, 1);
    EXPECT_EQ(fresh.cpu->irqPending, 0);
}

// Each rig maps one timer wired to its own interrupt controller and unmasks every ICMR line.
struct TimerRig {
    PxaTestSoc soc;
    pxaTimrState timer;
    TimerRig() {
        pxaTimrInit(&timer, &soc.ic);
        memBusAddRegion(soc.bus, kPxaTimerBase, kPxaTimerSize, pxaTimrPrvMemAccessF, &timer);
        soc.Write(kIcmr, 0xFFFFFFFF);
    }
};

// A tick adds the periods to OSCR and sets the OSSR bit of each OIER-enabled match it crosses. The
// new value counts, but the starting value does not: from 90, ten periods land on 100 and fire,
// while nine stop at 99. Across the wrap, 0xFFFFFFF0 + 0x20 ends at 0x10, crossing both 0xFFFFFFFF
// and 4.
TEST(PxaTimerTest, MatchTable) {
    struct Case {
        const char* name;
        uint32_t oscr;
        uint32_t osmr[4];
        uint32_t oier;
        uint32_t periods;
        uint8_t ossr;
    };
    const Case cases[] = {
        {"one tick reaches a match", 99, {100, 5, 5, 5}, 0xF, 1, 0x1},
        {"one tick short of it", 98, {100, 5, 5, 5}, 0xF, 1, 0x0},
        {"disabled match", 99, {100, 5, 5, 5}, 0xE, 1, 0x0},
        {"catch-up passes it", 90, {100, 5, 5, 5}, 0xF, 20, 0x1},
        {"catch-up lands on it", 90, {100, 5, 5, 5}, 0xF, 10, 0x1},
        {"catch-up stops short", 90, {100, 5, 5, 5}, 0xF, 9, 0x0},
        {"the old value does not fire again", 100, {100, 5, 5, 5}, 0xF, 50, 0x0},
        {"catch-up across the wrap", 0xFFFFFFF0, {4, 0xFFFFFFFF, 5, 5}, 0x3, 0x20, 0x3},
        {"several at once", 0, {10, 20, 30, 40}, 0xF, 40, 0xF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimerRig rig;
        rig.soc.Write(kOier, c.oier);
        for (unsigned i = 0; i < 4; ++i) rig.soc.Write(kOsmr0 + 4 * i, c.osmr[i]);
        // Writing 1s clears any OSSR bits left over from setup.
        rig.soc.Write(kOssr, 0xF);
        rig.soc.Write(kOscr, c.oscr);  // no match check
        // Outside idle, a tick always returns 1.
        EXPECT_EQ(pxaTimrTick(&rig.timer, c.periods), 1u);
        EXPECT_EQ(rig.soc.Read(kOscr), c.oscr + c.periods);
        EXPECT_EQ(rig.soc.Read(kOssr), c.ossr);
        for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(rig.soc.Line(kPxaLineTimer0 + i), (c.ossr >> i) & 1);
    }
}

// With OSCR standing on match 0, clearing the OSSR bit sticks only when OIER no longer enables
// that match. While the match is enabled, the bit and the line come straight back.
TEST(PxaTimerTest, ClearingStatusOnAStandingMatch) {
    for (uint32_t oier : {0u, 1u}) {
        SCOPED_TRACE(oier);
        TimerRig rig;
        rig.soc.Write(kOsmr0, 50);
        rig.soc.Write(kOscr, 49);
        rig.soc.Write(kOier, 1);
        pxaTimrTick(&rig.timer, 1);
        ASSERT_EQ(rig.soc.Read(kOssr), 1u);
        rig.soc.Write(kOier, oier);
        rig.soc.Write(kOssr, 1);
        EXPECT_EQ(rig.soc.Read(kOssr), oier);
        EXPECT_EQ(rig.soc.Line(kPxaLineTimer0), oier != 0);
    }
}

// Writing OSCR onto the match value does not fire it, and the next tick from 70 to 71 excludes its
// start value. Only a tick arriving at 70 from 69 sets the status.
TEST(PxaTimerTest, CounterWriteDoesNoMatchCheck) {
    TimerRig rig;
    rig.soc.Write(kOsmr0, 70);
    rig.soc.Write(kOier, 1);
    rig.soc.Write(kOscr, 70);
    EXPECT_EQ(rig.soc.Read(kOssr), 0u);
    pxaTimrTick(&rig.timer, 1);
    EXPECT_EQ(rig.soc.Read(kOssr), 0u);
    rig.soc.Write(kOscr, 69);
    pxaTimrTick(&rig.timer, 1);
    EXPECT_EQ(rig.soc.Read(kOssr), 1u);
}

// While idle, a tick returns the number of ticks left to the nearest enabled match, or 0xFFFFFFFF
// if none is enabled. After two ticks OSCR is 2, so match 0 at 1001 is 999 away; enabling match 1
// at 501 makes the answer 499.
TEST(PxaTimerTest, IdleAsksForTheNextMatch) {
    TimerRig rig;
    rig.soc.idle = 1;
    EXPECT_EQ(pxaTimrTick(&rig.timer, 1), 0xFFFFFFFFu);  // nothing enabled
    rig.soc.Write(kOsmr0, 1001);
    rig.soc.Write(kOsmr0 + 4, 501);
    rig.soc.Write(kOier, 1);
    EXPECT_EQ(pxaTimrTick(&rig.timer, 1), 999u);  // OSCR is 2; match 1 is not enabled
    rig.soc.Write(kOier, 3);
    EXPECT_EQ(pxaTimrTicksToNextMatch(&rig.timer), 499u);
    pxaTimrTick(&rig.timer, 499);
    EXPECT_EQ(pxaTimrTicksToNextMatch(&rig.timer), 1u);  // match 1 is pending
    rig.soc.idle = 0;
    // Once idle is cleared, the tick returns 1 again.
    EXPECT_EQ(pxaTimrTick(&rig.timer, 1), 1u);
}

// With OWER set, reaching match 3 and then ticking once more prints the message once and halts the
// core. OIER is clear, so OSSR stays 0.
TEST(PxaTimerTest, WatchdogHaltsTheCore) {
    for (uint32_t periods : {1u, 10u}) {
        SCOPED_TRACE(periods);
        TimerRig rig;
        rig.soc.Write(kOsmr3, 10);
        rig.soc.Write(kOscr, 10 - periods);
        rig.soc.Write(kOwer, 1);
        CaptureStderr();
        pxaTimrTick(&rig.timer, periods);
        pxaTimrTick(&rig.timer, 1);
        EXPECT_EQ(GetCapturedStderr(), "WDT fires\n");
        EXPECT_EQ(rig.soc.cpu->halted, 1);
        EXPECT_EQ(rig.soc.Read(kOssr), 0u);
    }
}

// Suspensions nest. OSSR still records the match, but the line stays low until there have been as
// many releases as suspends. An extra release leaves the count at 0.
TEST(PxaTimerTest, SuspensionHoldsTheLinesLow) {
    TimerRig rig;
    rig.soc.Write(kOsmr0, 1);
    rig.soc.Write(kOier, 1);
    pxaTimrSuspendIrqs(&rig.timer, true);
    pxaTimrSuspendIrqs(&rig.timer, true);
    pxaTimrTick(&rig.timer, 1);
    EXPECT_EQ(rig.soc.Read(kOssr), 1u);
    EXPECT_FALSE(rig.soc.Line(kPxaLineTimer0));
    pxaTimrSuspendIrqs(&rig.timer, false);
    EXPECT_FALSE(rig.soc.Line(kPxaLineTimer0));
    pxaTimrSuspendIrqs(&rig.timer, false);
    EXPECT_TRUE(rig.soc.Line(kPxaLineTimer0));
    pxaTimrSuspendIrqs(&rig.timer, false);  // never below 0
    EXPECT_EQ(rig.timer.suspended, 0u);
}

TEST(PxaTimerTest, AccessesAndChunk) {
    TimerRig rig, fresh;
    uint32_t value;
    CaptureStderr();
    EXPECT_FALSE(rig.soc.Read(kOscr, value, 1));
    EXPECT_EQ(GetCapturedStderr(), "pxaTimrPrvMemAccessF: Unexpected read of 1 bytes to 0x40a00010\n");
    // Offset 0x20 accepts a write and reads back zero.
    EXPECT_TRUE(rig.soc.Write(kPxaTimerBase + 0x20, 5));
    EXPECT_EQ(rig.soc.Read(kPxaTimerBase + 0x20), 0u);
    // With matches at 0x1000 to 0x4000, OSCR at 0xFFF and OIER 5, the tick lands on match 0 only,
    // so OSSR becomes 1.
    for (unsigned i = 0; i < 4; ++i) rig.soc.Write(kOsmr0 + 4 * i, 0x1000 * (i + 1));
    rig.soc.Write(kOscr, 0xFFF);
    rig.soc.Write(kOier, 0x5);
    rig.soc.Write(kOwer, 0);
    pxaTimrTick(&rig.timer, 1);
    ExpectChunkRoundTrip(rig.timer, fresh.timer, kChunkPxaTimr, 0, kChunkPxaTimrWords, pxaTimrSave,
                         pxaTimrLoad);
    EXPECT_EQ(fresh.timer.ossr, 1);
    EXPECT_EQ(fresh.timer.oier, 5);
    // A load takes the fields as saved and leaves the lines alone.
    EXPECT_FALSE(fresh.soc.Line(kPxaLineTimer0));
}

}  // namespace
