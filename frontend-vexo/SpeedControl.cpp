/*
 * Paces each main-loop pass. Plan turns the lag behind a deadline into an instruction budget at a
 * rate taken from a ring of measured host speeds. Account then moves the deadline by the emulated
 * time those instructions stand for and records the speed just measured. The two calls alternate,
 * and Title shows what the last Account kept.
 */
#include "frontend-vexo/SpeedControl.h"

#include <algorithm>
#include <cstdio>

namespace {

// Percent of the average measured speed that Plan runs at; kBehindPenalty lowers it to 77 while a
// pass starts at least kBehindLag late.
constexpr uint32_t kFactor = 97;
constexpr uint32_t kBehindPenalty = 20;
constexpr double kBehindLag = 24999;   // a pass this late runs at the lower factor
constexpr double kResyncLag = 49998;   // three frames: forgotten rather than caught up
constexpr uint64_t kMinimumRate = 1'000'000;
// A higher candidate replaces the rate only when the unrounded figure tops the current rate by
// more than this, so the rate does not flip between neighbouring millions.
constexpr uint64_t kRiseHysteresis = 1'500'000;
constexpr uint64_t kMinimumLimit = 10;

}  // namespace

// The ring starts with kInitialRate as its only measurement, so the first Plan picks 97 000 000,
// or the limit if that is lower.
SpeedControl::SpeedControl(uint64_t nowMicros, uint32_t mips) : fDeadline(double(nowMicros)) {
    Push(kInitialRate);
    SetMips(mips);
}

void SpeedControl::SetMips(uint32_t mips) {
    fLimit = std::max<uint64_t>(uint64_t{mips} * 1'000'000, kMinimumLimit);
}

// Once 30 values are held, the oldest is overwritten and the start moves past it.
void SpeedControl::Push(uint64_t measurement) {
    if (fCount == kRingSize) {
        fRing[fStart] = measurement;
        fStart = (fStart + 1) % kRingSize;
    } else {
        fRing[(fStart + fCount) % kRingSize] = measurement;
        ++fCount;
    }
}

void SpeedControl::KeepNewest(uint32_t count) {
    while (fCount > count) {
        fStart = (fStart + 1) % kRingSize;
        --fCount;
    }
}

uint64_t SpeedControl::RingAverage() const {
    if (fCount == 0) return 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < fCount; ++i) sum += fRing[(fStart + i) % kRingSize];
    return sum / fCount;
}

std::optional<SpeedControl::Slice> SpeedControl::Plan(uint64_t now) {
    double delta = double(now) - fDeadline;
    if (delta < 0) return std::nullopt;
    // Far behind, the lag is dropped rather than run, leaving one frame of budget, and only the
    // newest measurement is kept.
    if (delta > kResyncLag) {
        KeepNewest(1);
        fDeadline = double(now) - double(kFrameMicros);
        fFrameTime = double(kFrameMicros);
        fFactor = kFactor;
    } else if (delta >= kBehindLag) {
        // On the first late pass after on-time ones, the ring is cut to its newest three samples.
        if (fFrameTime < kBehindLag) KeepNewest(3);
        fFrameTime = delta;
        fFactor = kFactor - kBehindPenalty;
    } else {
        fFrameTime = delta;
        fFactor = kFactor;
    }

    // An average of 50 000 000 at 97 gives 4 850 000 000, rounded to 48 000 000; a fall is taken
    // at once, a rise only when 48 500 000 exceeds the rate by over 1 500 000.
    uint64_t scaled = RingAverage() * fFactor;
    uint64_t candidate = std::max(scaled / 100'000'000 * 1'000'000, kMinimumRate);
    if (candidate < fRate) {
        fRate = candidate;
    } else if (scaled / 100 > fRate + kRiseHysteresis) {
        fRate = candidate;
    }
    fRate = std::min(fRate, fLimit);

    // At 48 000 000 over a 16 666-microsecond lag the budget is 799 968 instructions.
    return Slice{static_cast<uint64_t>(double(fRate) * fFrameTime / 1'000'000), fRate};
}

void SpeedControl::Account(uint64_t now, uint64_t executed, uint64_t after) {
    // The deadline advances by emulated time rather than wall time, so a slow pass leaves lag for
    // the next Plan.
    fDeadline += double(executed) / double(fRate) * 1'000'000;
    // A pass that took no time gives no measurement, avoiding a division by zero.
    if (after != now) Push(executed * 1'000'000 / (after - now));
    fShownRate = fRate;
    fAverage = RingAverage();
}

std::string SpeedControl::Title() const {
    // With every measurement zero (a limit below one instruction a frame) there is no speed
    // to compare with: the share shows as 0.
    uint64_t percent = fAverage == 0 ? 0 : fShownRate * 100 / fAverage;
    char title[128];
    std::snprintf(title, sizeof title, "quarvel-vexo @ %.2f MIPS, limit %.2f MIPS -> %llu%%",
                  double(fShownRate) / 1'000'000, double(float(fAverage)) / 1'000'000,
                  static_cast<unsigned long long>(percent));
    return title;
}
