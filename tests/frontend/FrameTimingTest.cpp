#include "frontend/FrameTiming.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FrameTimingTest, BudgetFollowsTheWallClock) {
    struct Case {
        uint64_t elapsed;
        uint64_t consumed;
        uint32_t clockRate;
        int32_t budget;
        uint64_t consumedAfter;
    };
    const Case cases[] = {
        {1016, 1000, 16000000, 256000, 1000},       // 16 ms at 16 MHz
        {1000, 1000, 16000000, 0, 1000},            // nothing unconsumed: no slice
        {1500, 1000, 16000000, 8000000, 1000},      // a lag of exactly 500 ms runs in full
        {1501, 1000, 16000000, 160000, 1491},       // 501 ms: skip ahead, run 10 ms
        {1000, 1005, 16000000, 160000, 990},        // consumed ahead of the clock wraps: restart
        {1016, 1000, 0, 0, 1000},                   // no clock: nothing to run
        {5000, 1000, 4294967295u, 42949672, 4990},  // the largest rate after a stall
    };
    for (const Case& c : cases) {
        uint64_t consumed = c.consumed;
        EXPECT_EQ(FrameBudget(c.elapsed, consumed, c.clockRate, false), c.budget) << c.elapsed << " " << c.consumed;
        EXPECT_EQ(consumed, c.consumedAfter) << c.elapsed << " " << c.consumed;
    }
}

TEST(FrameTimingTest, DebuggerStopHoldsEmulatedTimeWithTheClock) {
    uint64_t consumed = 1000;
    EXPECT_EQ(FrameBudget(4000, consumed, 16000000, true), 0);
    EXPECT_EQ(consumed, 4000u);
    // After the continue: only the time since the last stopped frame runs, no catch-up burst.
    EXPECT_EQ(FrameBudget(4016, consumed, 16000000, false), 256000);
}

TEST(FrameTimingTest, RunCyclesAdvanceTheConsumedTime) {
    uint64_t consumed = 1000;
    double pending = 0;
    AccountRunCycles(consumed, pending, 256000, 16000000);
    EXPECT_EQ(consumed, 1016u);
    AccountRunCycles(consumed, pending, 15999, 16000000);  // whole milliseconds only...
    EXPECT_EQ(consumed, 1016u);
    AccountRunCycles(consumed, pending, 1, 16000000);  // ...the rest counts once it makes one
    EXPECT_EQ(consumed, 1017u);
    AccountRunCycles(consumed, pending, 1000, 0);  // never a division by zero
    EXPECT_EQ(consumed, 1017u);
}

TEST(FrameTimingTest, EmulatedTimeKeepsPaceWithTheWallClock) {
    // 17 ms frames at the VZ's reset clock, each running exactly its budget: after a minute of
    // them the cycles run are a minute's worth, not a millisecond more per frame.
    const uint32_t rate = 4145152;
    uint64_t consumed = 0;
    double pending = 0;
    int64_t total = 0;
    uint64_t elapsed = 0;
    for (int frame = 0; frame < 3530; ++frame) {
        elapsed += 17;
        const int32_t budget = FrameBudget(elapsed, consumed, rate, false);
        total += budget;
        AccountRunCycles(consumed, pending, budget, rate);
    }
    EXPECT_LE(elapsed - consumed, 1u);
    EXPECT_NEAR(double(total), double(elapsed) * rate / 1000.0, rate / 1000.0);
}

TEST(FrameTimingTest, ClipboardTextBecomesLatin1) {
    EXPECT_EQ(Utf8ToLatin1("gr\xC3\xBC\xC3\x9F"), "gr\xFC\xDF");
    EXPECT_EQ(Utf8ToLatin1("a\xE2\x82\xAC" "b"), "a_b");  // outside Latin-1
    EXPECT_EQ(Utf8ToLatin1("x\xC3"), "x_");                  // a lead byte that ends the text
    EXPECT_EQ(Utf8ToLatin1("ab\xC0\x80" "cd"), "ab");        // decodes to zero: the text ends
    EXPECT_EQ(Utf8ToLatin1(std::string(1500, 'q').c_str()).size(), 1000u);
    EXPECT_EQ(Utf8ToLatin1(nullptr), "");
}

}  // namespace
