// Speed regulation of quarvel-vexo's main loop: each pass runs as many instructions as the lag
// behind the wall clock allows, at 97% of the speed the host has shown over the last 30 passes
// (77% while falling behind), never above the user's MIPS limit. Times are microseconds of a
// monotonic clock; the class never reads a clock itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class SpeedControl {
public:
    static constexpr uint64_t kFrameMicros = 16666;
    static constexpr uint32_t kRingSize = 30;
    static constexpr uint64_t kInitialRate = 100'000'000;

    SpeedControl(uint64_t nowMicros, uint32_t mips);

    // The user's limit: mips x 1,000,000 instructions per second (in 64 bits, so every 32-bit
    // value means what it says), at least 10.
    void SetMips(uint32_t mips);
    uint64_t Limit() const { return fLimit; }

    struct Slice {
        uint64_t instructions;  // the budget of this pass
        uint64_t rate;          // instructions per second it is run at
    };
    // Paces the pass that starts at `now`; nothing when emulation is ahead of the wall clock.
    std::optional<Slice> Plan(uint64_t now);
    // After running `executed` instructions of the planned slice, measured at `after`.
    void Account(uint64_t now, uint64_t executed, uint64_t after);

    // "quarvel-vexo @ <rate> MIPS, limit <average> MIPS -> <percent>%".
    std::string Title() const;

    uint64_t Rate() const { return fRate; }
    uint64_t ShownRate() const { return fShownRate; }
    uint64_t Average() const { return fAverage; }
    double Deadline() const { return fDeadline; }
    double FrameTime() const { return fFrameTime; }
    uint32_t Factor() const { return fFactor; }
    uint32_t MeasurementCount() const { return fCount; }

private:
    void Push(uint64_t measurement);
    void KeepNewest(uint32_t count);
    uint64_t RingAverage() const;

    uint64_t fRate = kInitialRate;
    double fDeadline;
    double fFrameTime = 0;
    uint64_t fShownRate = 0;
    uint64_t fAverage = 0;
    std::array<uint64_t, kRingSize> fRing{};
    uint32_t fStart = 0;
    uint32_t fCount = 0;
    uint32_t fFactor = 97;
    uint64_t fLimit = 0;
};
