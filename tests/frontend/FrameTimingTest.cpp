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
    AccountRunCycles(consumed, 256000, 16000000);
    EXPECT_EQ(consumed, 1016u);
    AccountRunCycles(consumed, 15999, 16000000);  // truncated toward zero
    EXPECT_EQ(consumed, 1016u);
    AccountRunCycles(consumed, 1000, 0);  // never a division by zero
    EXPECT_EQ(consumed, 1016u);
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
