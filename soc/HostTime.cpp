/*
 * Returns the host's time as seconds since 1904 in local time. It adds the host's UTC offset,
 * which is cached and looked up again when it is over 10 seconds old or when the clock moves
 * backward.
 */
#include "soc/HostTime.h"

#include <ctime>

uint64_t hostTimeSeconds1904() {
    constexpr int64_t kSeconds1904To1970 = 2082844800;
    constexpr int64_t kOffsetLifetime = 10;
    // Only the emulation thread reads the clock devices.
    static int64_t offset = 0;
    static int64_t offsetTakenAt = INT64_MIN;
    int64_t now = int64_t(std::time(nullptr));
    if (offsetTakenAt == INT64_MIN || now - offsetTakenAt > kOffsetLifetime || now < offsetTakenAt) {
        std::time_t host = std::time_t(now);
        std::tm local;
        localtime_r(&host, &local);
        offset = local.tm_gmtoff;
        offsetTakenAt = now;
    }
    return uint64_t(now + offset + kSeconds1904To1970);
}
