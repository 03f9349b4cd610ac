// Wall-clock pacing of the emulation: how many cycles a frame may run, and how far the
// emulated time has caught up with the host's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The host's steady clock in milliseconds; replaceable so that tests can drive the frame timing.
using MillisecondClock = std::function<uint64_t()>;
uint64_t SteadyMilliseconds();

// After a stall longer than this the emulation skips ahead instead of catching up...
inline constexpr uint64_t kMaxFrameLagMs = 500;
// ...and runs this much emulated time in the frame after it.
inline constexpr uint64_t kLagRestartMs = 10;

// Cycles the frame at `elapsed` ms (since the window opened) may run at `clockRate` Hz, given
// the emulated time already `consumed`. While the debugger holds the emulation, emulated time
// follows the wall clock without running anything, so no burst of cycles follows a continue.
int32_t FrameBudget(uint64_t elapsed, uint64_t& consumed, uint32_t clockRate, bool debuggerStopped);

// Adds the emulated time that `ran` cycles took to `consumed`, in whole milliseconds; the part
// of a millisecond left over waits in `pendingMs` for the next frame. Dropping it would hand
// the next budget that time again: up to a millisecond of extra cycles every frame, emulated
// time running several percent ahead of the wall clock.
void AccountRunCycles(uint64_t& consumed, double& pendingMs, int64_t ran, uint32_t clockRate);

// Host text (UTF-8) as Palm OS text (Latin-1): at most `maxLength` bytes, characters outside
// Latin-1 as "_", ending at the first zero byte.
std::string Utf8ToLatin1(const char* text, size_t maxLength = 1000);
