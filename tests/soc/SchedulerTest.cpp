/*
 * Checks socScheduler, which keeps a period, count, anchor and due time per event, advances a
 * nanosecond clock by cycles scaled by a rate, and fires due events through a work callback whose
 * return value is that event's next count (0 stops it). The fixture registers RecordWork with a
 * Recorder that logs each firing with the clock and answers from its rearm table. The last test
 * drives the real scheduler and ReferenceScheduler with the same random steps and scripted work,
 * and requires equal clocks, wake-ups and firing logs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "soc/Scheduler.h"

namespace {

// One call of the work callback: the event and the scheduler clock when it fired. The defaulted
// equality lets whole firing vectors be compared.
struct Firing {
    unsigned event;
    uint64_t clock;
    bool operator==(const Firing&) const = default;
};

// Device work that records each firing and re-arms with a fixed count per event.
struct Recorder {
    socScheduler* scheduler = nullptr;
    std::vector<Firing> firings;
    // The count RecordWork returns for each event. 1 re-arms for one more period; tests set an
    // entry to 0 so that its event fires once and stops.
    uint32_t rearm[kSchedulerEvents] = {1, 1, 1, 1, 1, 1, 1, 1};
};

// Reads the clock through `scheduler`, which SetUp fills in right after initialising, before any
// test advances.
uint32_t RecordWork(void* owner, unsigned event) {
    auto* r = static_cast<Recorder*>(owner);
    r->firings.push_back({event, r->scheduler->clock});
    return r->rearm[event];
}

class SchedulerTest : public testing::Test {
protected:
    void SetUp() override {
        socSchedulerInit(&s, &recorder, RecordWork);
        recorder.scheduler = &s;
    }
    socScheduler s;
    Recorder recorder;
};

// 1 cycle = 1 ns at this rate.
constexpr uint64_t kNsRate = 1'000'000'000;

// With nothing armed, the wake-up sits one second past the clock. 500 ns stays short of it; the
// remaining 999,999,500 ns land exactly on 1,000,000,000, which moves the wake-up to 2,000,000,000
// without firing anything.
TEST_F(SchedulerTest, StartsEmptyWithAWakeupOneSecondAway) {
    EXPECT_EQ(s.head, kSchedulerListEnd);
    EXPECT_EQ(s.nextWakeup, 1'000'000'000u);
    EXPECT_EQ(socSchedulerAdvance(&s, 500, kNsRate), 1'000'000'000u);
    EXPECT_EQ(socSchedulerAdvance(&s, 1'000'000'000 - 500, kNsRate), 2'000'000'000u);
    EXPECT_TRUE(recorder.firings.empty());
}

// Both events fall due at 1000 (1 × 1000 and 2 × 500). Event 5 was armed first, so it heads the
// list and fires first.
TEST_F(SchedulerTest, EqualDueTimesFireInArmingOrder) {
    s.events[5].period = 1000;
    s.events[2].period = 500;
    socSchedulerArm(&s, 5, 1);
    socSchedulerArm(&s, 2, 2);
    EXPECT_EQ(s.head, 5);
    recorder.rearm[5] = recorder.rearm[2] = 0;
    socSchedulerAdvance(&s, 1000, kNsRate);
    EXPECT_EQ(recorder.firings, (std::vector<Firing>{{5, 1000}, {2, 1000}}));
}

// A zero advance leaves the clock at 0, short of due 100. Once the clock is set to 100 by hand, a
// zero advance fires the event at 100.
TEST_F(SchedulerTest, AdvancingByZeroFiresOnlyWhatIsAlreadyDue) {
    s.events[0].period = 100;
    socSchedulerArm(&s, 0, 1);
    socSchedulerAdvance(&s, 0, kNsRate);
    EXPECT_TRUE(recorder.firings.empty());
    s.clock = 100;  // the clock reached the due time without an advance firing it
    socSchedulerAdvance(&s, 0, kNsRate);
    EXPECT_EQ(recorder.firings, (std::vector<Firing>{{0, 100}}));
}

// Arming at clock 0 with count 6 gives anchor 0 and due 6000, and disarming at 5000 leaves the due
// time alone. At clock 9500 a new arm takes the anchor 9500 − (3500 mod 1000) = 9000, the last
// point on the old phase, so the event is due at 10,000.
TEST_F(SchedulerTest, RearmingKeepsThePhaseOfTheLastDueTime) {
    s.events[1].period = 1000;
    socSchedulerArm(&s, 1, 6);  // due 6,000
    socSchedulerAdvance(&s, 5000, kNsRate);
    socSchedulerArm(&s, 1, 0);
    EXPECT_EQ(s.events[1].due, 6000u);
    socSchedulerAdvance(&s, 4500, kNsRate);
    socSchedulerArm(&s, 1, 1);
    EXPECT_EQ(s.events[1].anchor, 9000u);
    EXPECT_EQ(s.events[1].due, 10000u);
    EXPECT_EQ(s.nextWakeup, 10000u);
}

// Advancing to 2715 passes the due times 271, 542, … 2710, so all ten fire in one call. Each
// re-arm with 1 moves the anchor by one period, which leaves the next due time at 2981.
TEST_F(SchedulerTest, LateEventsCatchUpInOneAdvance) {
    s.events[0].period = 271;
    socSchedulerArm(&s, 0, 1);
    socSchedulerAdvance(&s, 271 * 10 + 5, kNsRate);
    EXPECT_EQ(recorder.firings.size(), 10u);
    EXPECT_EQ(s.events[0].due, 271u * 11);
    EXPECT_EQ(s.nextWakeup, 271u * 11);
}

// 3 × 1e9 / 200e6 = 15 ns. 1e10 cycles × 1e9 = 1e19 still fits in 64 bits, and dividing by 1e8
// adds 1e11 ns.
TEST_F(SchedulerTest, ClockIsScaledByTheRateIn64Bits) {
    // 3 cycles at 200 MHz = 15 ns; a big product must not overflow 32 bits.
    socSchedulerAdvance(&s, 3, 200'000'000);
    EXPECT_EQ(s.clock, 15u);
    socSchedulerAdvance(&s, 10'000'000'000ull, 100'000'000);
    EXPECT_EQ(s.clock, 15u + 100'000'000'000ull);
}

// Count 50 at 1 ms falls due at 50,000,000. The event fires once, stops because rearm is 0, and
// its anchor moves to that due time; after 3.5 ms more, three whole periods have passed since the
// anchor.
TEST_F(SchedulerTest, IdleCatchUpCountsWholePeriodsSinceTheAnchor) {
    s.events[0].period = 1'000'000;
    socSchedulerArm(&s, 0, 50);  // the idle model's countdown of 50 ms
    recorder.rearm[0] = 0;
    socSchedulerAdvance(&s, 50'000'000, kNsRate);
    ASSERT_EQ(recorder.firings.size(), 1u);
    EXPECT_EQ(recorder.firings[0].clock, 50'000'000u);
    EXPECT_EQ(s.events[0].anchor, 50'000'000u);
    socSchedulerAdvance(&s, 3'500'000, kNsRate);
    EXPECT_EQ(socSchedulerPeriodsSinceAnchor(&s, 0), 3u);
}

// The wake-up hands every whole period since the anchor at once, whether or not the sleep had
// disarmed the event; whole rounds of 2^32 periods are stepped over.
TEST_F(SchedulerTest, CatchUpMakesThePeriodsSinceTheAnchorDueNow) {
    constexpr uint64_t kRounds = uint64_t{1} << 32;
    struct Case {
        const char* name;
        bool armed;
        uint64_t clock;
        uint32_t count;
        uint64_t anchor;
        size_t firings;
    } cases[] = {
        {"disarmed, long sleep", false, 250'300, 250, 0, 1},
        {"armed, long sleep", true, 250'300, 250, 0, 1},
        {"disarmed, within the first period", false, 700, 1, 0, 0},
        {"disarmed, beyond 2^32 periods", false, (kRounds + 3) * 1000 + 10, 3, kRounds * 1000, 1},
        {"armed, exactly 2^32 periods", true, kRounds * 1000 + 10, 1, kRounds * 1000, 0},
    };
    // Each case arms at clock 0 (anchor 0, period 1000), may disarm, jumps the clock and catches
    // up. The count becomes the periods since the anchor, at least 1, and whole rounds of 2^32
    // periods move into the anchor. Clock 250,300 gives count 250 and due 250,000, so one firing.
    // Clock 700 gives count 1 and due 1000, so none. Exactly 2^32 periods leaves count 1, due
    // still ahead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Re-initialises the scheduler for each case. SetUp does not touch the recorder, so its
        // firings are cleared by hand.
        SetUp();
        recorder.firings.clear();
        s.events[0].period = 1000;
        socSchedulerArm(&s, 0, 5);
        if (!c.armed) socSchedulerArm(&s, 0, 0);
        s.clock = c.clock;
        socSchedulerCatchUp(&s, 0);
        EXPECT_EQ(s.events[0].count, c.count);
        EXPECT_EQ(s.events[0].anchor, c.anchor);
        EXPECT_EQ(s.events[0].due, c.anchor + c.count * 1000);
        EXPECT_EQ(s.nextWakeup, s.events[0].due);
        socSchedulerAdvance(&s, 0, kNsRate);
        EXPECT_EQ(recorder.firings.size(), c.firings);
    }
}

// A plain model of the same rules, kept as a list sorted by (due, arming sequence) and scanned.
struct ReferenceScheduler {
    // seq records the arming order and breaks ties between equal due times: the first armed fires
    // first.
    struct Event { uint32_t count = 0; uint64_t period = 0, anchor = 0, due = 0, seq = 0; };
    Event events[kSchedulerEvents];
    uint64_t clock = 0, nextWakeup = 1'000'000'000, seq = 0;

    // Arming from count 0 picks a new anchor on the phase of the last due time, or the current
    // clock when the period is 0. Arming an event that is already armed keeps its anchor and only
    // changes the count. Every nonzero arm takes a fresh seq, and every arm recomputes the
    // wake-up.
    void Arm(unsigned i, uint32_t count) {
        Event& e = events[i];
        if (count) {
            if (!e.count) e.anchor = e.period ? clock - (clock - e.due) % e.period : clock;
            e.count = count;
            e.due = e.anchor + uint64_t(count) * e.period;
            e.seq = ++seq;
        } else {
            e.count = 0;
        }
        int head = Head();
        nextWakeup = head >= 0 ? events[head].due : clock + 1'000'000'000;
    }
    int Head() const {
        int best = -1;
        for (unsigned i = 0; i < kSchedulerEvents; ++i) {
            if (!events[i].count) continue;
            if (best < 0 || events[i].due < events[best].due ||
                (events[i].due == events[best].due && events[i].seq < events[best].seq)) {
                best = int(i);
            }
        }
        return best;
    }
    // Returns early while the clock is short of the wake-up, then fires the head for as long as it
    // is due. Before re-arming with the work's answer, the anchor steps forward by count periods
    // to the due time just reached. Because the count is still nonzero at that point, Arm keeps
    // this anchor, so the next due time stays on phase.
    template <class Work>
    void Advance(uint64_t cycles, uint64_t rate, Work work) {
        clock += cycles * 1'000'000'000 / rate;
        if (clock < nextWakeup) return;
        for (;;) {
            int i = Head();
            if (i < 0) { nextWakeup = clock + 1'000'000'000; return; }
            if (clock < events[i].due) { nextWakeup = events[i].due; return; }
            uint32_t r = work(unsigned(i));
            events[i].anchor += uint64_t(events[i].count) * events[i].period;
            Arm(unsigned(i), r);
        }
    }
};

// The device work of the comparison: decisions depend only on the firing number, so both
// schedulers are driven identically; some firings also arm or disarm another event.
struct ScriptedWork {
    uint64_t seed;
    uint64_t n = 0;
    std::vector<Firing> firings;
    // Hashes the firing number with the seed. While both schedulers fire in the same order, the
    // nth firing gets the same decision in each.
    uint64_t Mix(uint64_t x) const {
        x += seed + 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    template <class ArmFn>
    uint32_t Fire(unsigned event, uint64_t clock, ArmFn arm) {
        firings.push_back({event, clock});
        uint64_t h = Mix(++n);
        if ((h & 7) == 0) arm(unsigned((h >> 8) % kSchedulerEvents), uint32_t((h >> 16) % 4));
        return uint32_t((h >> 24) % 5);  // 0 stops the event
    }
};

struct RandomisedHarness {
    socScheduler real;
    ReferenceScheduler model;
    ScriptedWork realWork, modelWork;
};

// Arms made from inside the work go straight to the real scheduler while it is still advancing,
// just as the model's work calls Arm inside its own loop.
uint32_t HarnessWork(void* owner, unsigned event) {
    auto* h = static_cast<RandomisedHarness*>(owner);
    return h->realWork.Fire(event, h->real.clock,
                            [h](unsigned e, uint32_t c) { socSchedulerArm(&h->real, e, c); });
}

// Twenty seeds of 4000 steps each. One step in ten arms the same event in both schedulers; the
// others advance both by under 200,000 cycles at 100 to 400 MHz.
TEST(SchedulerReferenceTest, RandomisedRunsMatchAPlainModel) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        auto h = std::make_unique<RandomisedHarness>();
        h->realWork.seed = h->modelWork.seed = seed;
        socSchedulerInit(&h->real, h.get(), HarnessWork);
        std::mt19937_64 rng(seed);
        const uint64_t periods[kSchedulerEvents] = {271, 1'000'000'000, 86'805, 999,
                                                    68'027, 9'765, 33'333'333, 7};
        for (unsigned i = 0; i < kSchedulerEvents; ++i) {
            h->real.events[i].period = h->model.events[i].period = periods[i];
        }
        for (int step = 0; step < 4000; ++step) {
            uint64_t pick = rng();
            if (pick % 10 == 0) {
                unsigned e = unsigned((pick >> 8) % kSchedulerEvents);
                uint32_t c = uint32_t((pick >> 16) % 4);
                socSchedulerArm(&h->real, e, c);
                h->model.Arm(e, c);
            } else {
                uint64_t cycles = (pick >> 20) % 200'000;
                uint64_t rate = 100'000'000 + (pick >> 40) % 300'000'000;
                uint64_t wake = socSchedulerAdvance(&h->real, cycles, rate);
                h->model.Advance(cycles, rate, [&](unsigned e) {
                    return h->modelWork.Fire(e, h->model.clock,
                                             [&](unsigned o, uint32_t c) { h->model.Arm(o, c); });
                });
                ASSERT_EQ(wake, h->model.nextWakeup) << "seed " << seed << " step " << step;
            }
            ASSERT_EQ(h->real.clock, h->model.clock);
            ASSERT_EQ(h->real.nextWakeup, h->model.nextWakeup) << "seed " << seed << " step " << step;
        }
        EXPECT_EQ(h->realWork.firings, h->modelWork.firings) << "seed " << seed;
        // More than 1000 firings per seed shows the schedulers did not agree only because nothing
        // fired.
        EXPECT_GT(h->realWork.firings.size(), 1000u);
    }
}

}  // namespace
