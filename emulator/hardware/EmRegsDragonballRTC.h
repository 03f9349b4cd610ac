// The EZ's and VZ's real-time clock: the host's clock stands in for it. RTCTIME reads the
// host's local time of day and the alarm compares against it; nothing runs while unobserved.
#pragma once

#include <cstdint>

namespace DragonballRTC {

enum : uint16_t {
    kRTCTIME = 0xB00,
    kRTCALRM = 0xB04,
    kRTCCTL = 0xB0C,
    kRTCISR = 0xB0E,
    kRTCIENR = 0xB10,
};

enum : uint16_t {
    kRtcAlarm = 0x0004,
    kRtcDay = 0x0008,
    kRtcSources = 0x001F,
    kRtcctlEnable = 0x0080,
};

// Seconds since midnight of the host's local time.
int32_t LocalSecondOfDay(int64_t hostTime);
// The RTCTIME layout: hours in bits 28-24, minutes in 21-16, seconds in 5-0.
uint32_t PackTimeOfDay(int32_t secondOfDay);
int32_t UnpackTimeOfDay(uint32_t packed);

}  // namespace DragonballRTC
