#include "frontend-vexo/SpeedControl.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kFrame = SpeedControl::kFrameMicros;

// A host that runs `mips` million instructions a second and a main loop that starts a pass
// every frame. The device runs its budget down to a multiple of `mips`, so that every
// measurement comes out at exactly mips x 1,000,000.
struct Loop {
    uint64_t now = 1'000'000;
    SpeedControl speed{now, 100};

    // One pass; false when it ran nothing because emulation was ahead.
    bool Pass(uint64_t mips, uint64_t* budget = nullptr) {
        std::optional<SpeedControl::Slice> slice = speed.Plan(now);
        if (slice) {
            uint64_t executed = slice->instructions - slice->instructions % mips;
            if (budget) *budget = slice->instructions;
            speed.Account(now, executed, now + executed / mips);
        }
        now += kFrame;
        return slice.has_value();
    }
    void Passes(int count, uint64_t mips) {
        for (int i = 0; i < count; ++i) Pass(mips);
    }
};

TEST(SpeedControlTest, LimitIsComputedInSixtyFourBits) {
    SpeedControl speed(0, 100);
    EXPECT_EQ(speed.Limit(), 100'000'000u);
    speed.SetMips(5000);  // 32 bits would wrap this to 705,032,704
    EXPECT_EQ(speed.Limit(), 5'000'000'000u);
    speed.SetMips(0);
    EXPECT_EQ(speed.Limit(), 10u);
}

TEST(SpeedControlTest, SettlesAtTheLimitAndShowsItInTheTitle) {
    Loop loop;
    loop.speed.SetMips(50);
    loop.Passes(40, 200);
    EXPECT_EQ(loop.speed.Rate(), 50'000'000u);
    EXPECT_EQ(loop.speed.Average(), 200'000'000u);
    EXPECT_EQ(loop.speed.Title(), "quarvel-vexo @ 50.00 MIPS, limit 200.00 MIPS -> 25%");
}

TEST(SpeedControlTest, RunsBelowTheMeasuredSpeedAndRisesOnlyByMoreThanTheHysteresis) {
    Loop loop;
    loop.speed.SetMips(1000);
    loop.Passes(31, 100);
    EXPECT_EQ(loop.speed.Rate(), 97'000'000u);  // 97% of the host, in whole millions
    loop.Passes(31, 101);
    EXPECT_EQ(loop.speed.Rate(), 97'000'000u);  // 97.97 is within 1.5 of 97: no rise
    loop.Passes(31, 102);
    EXPECT_EQ(loop.speed.Rate(), 98'000'000u);
    loop.Passes(31, 90);
    EXPECT_EQ(loop.speed.Rate(), 87'000'000u);  // a fall is taken at once
}

TEST(SpeedControlTest, AStallIsForgottenNotCaughtUp) {
    Loop loop;
    loop.Passes(40, 300);
    ASSERT_EQ(loop.speed.MeasurementCount(), SpeedControl::kRingSize);
    const uint64_t rate = loop.speed.Rate();

    loop.now += 100'000;
    uint64_t budget = 0;
    ASSERT_TRUE(loop.Pass(300, &budget));
    EXPECT_EQ(budget, rate * kFrame / 1'000'000);  // exactly one frame's budget
    EXPECT_EQ(loop.speed.FrameTime(), double(kFrame));
    EXPECT_EQ(loop.speed.Factor(), 97u);
    EXPECT_EQ(loop.speed.MeasurementCount(), 2u);  // the newest kept, then this pass's
}

TEST(SpeedControlTest, FallingBehindRunsAtSeventySevenPercent) {
    Loop loop;
    loop.speed.SetMips(1000);
    loop.Passes(40, 300);
    loop.now += 15'000;  // a pass that starts about 31.7 ms after the deadline
    ASSERT_TRUE(loop.Pass(300));
    EXPECT_EQ(loop.speed.Factor(), 77u);
    EXPECT_GT(loop.speed.FrameTime(), 24999.0);
    EXPECT_EQ(loop.speed.MeasurementCount(), 4u);  // the newest three, then this pass's
    EXPECT_EQ(loop.speed.Rate(), 231'000'000u);  // 77% of 300
}

TEST(SpeedControlTest, APassAheadOfTheDeadlineRunsNothing) {
    Loop loop;
    loop.Passes(5, 300);
    loop.now = static_cast<uint64_t>(loop.speed.Deadline()) - 1;
    EXPECT_FALSE(loop.Pass(300));
    EXPECT_TRUE(loop.Pass(300));
}

TEST(SpeedControlTest, TitleWithoutAMeasuredSpeed) {
    SpeedControl speed(0, 100);
    EXPECT_EQ(speed.Title(), "quarvel-vexo @ 0.00 MIPS, limit 0.00 MIPS -> 0%");
    // set-mips 0: a limit of ten instructions a second runs nothing in a frame.
    speed.SetMips(0);
    for (int i = 1; i <= 40; ++i) {
        uint64_t now = uint64_t(i) * kFrame;
        std::optional<SpeedControl::Slice> slice = speed.Plan(now);
        ASSERT_TRUE(slice);
        EXPECT_EQ(slice->instructions, 0u);
        speed.Account(now, 0, now + 3);
    }
    EXPECT_EQ(speed.Title(), "quarvel-vexo @ 0.00 MIPS, limit 0.00 MIPS -> 0%");
}

}  // namespace
