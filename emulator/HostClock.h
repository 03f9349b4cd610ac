// The host's wall clock as the emulation sees it (day changes, database dates). One clock for
// the whole program, replaceable so that tests can choose the day.
#pragma once

#include <cstdint>
#include <functional>

// Seconds since the epoch.
using HostClock = std::function<int64_t()>;

// Installs a clock; an empty one restores the system clock.
void SetHostClock(HostClock clock);
int64_t HostTimeNow();
// The host's local date, packed (year << 16) | (month << 8) | day, month 1-12.
uint32_t CurrentHostDate();
