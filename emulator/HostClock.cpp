/*
 * Returns the host wall-clock time and local date, using an installed clock or else the system
 * clock.
 */
#include "emulator/HostClock.h"

#include <ctime>

namespace {
HostClock gHostClock;
}

void SetHostClock(HostClock clock) { gHostClock = std::move(clock); }

// An empty clock (none installed, or a reset) reads the system time.
int64_t HostTimeNow() { return gHostClock ? gHostClock() : int64_t(std::time(nullptr)); }

uint32_t CurrentHostDate() {
    const std::time_t now = std::time_t(HostTimeNow());
    std::tm local{};
    localtime_r(&now, &local);
    return uint32_t(local.tm_year + 1900) << 16 | uint32_t(local.tm_mon + 1) << 8 | uint32_t(local.tm_mday);
}
