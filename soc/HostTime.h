// The host's local time as Palm OS counts it: seconds since 1 January 1904, local time.
#pragma once

#include <cstdint>

// 64 bits wide; the local offset (with daylight saving) is looked up again after 10 seconds.
uint64_t hostTimeSeconds1904();
