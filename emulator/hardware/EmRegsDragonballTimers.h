// The general-purpose timers and the sound PWM of the EZ and VZ, as pure computations. The blocks
// never count ticks per instruction: they advance a timer from the cycle total when it is looked
// at, and they publish the PWM's tone instead of sampling it.
#pragma once

#include <cstdint>

namespace DragonballTimers {

enum : uint16_t {
    kTimerBase = 0x600,  // timer n at kTimerBase + 0x10 n
    kTCTL = 0x0,
    kTPRER = 0x2,
    kTCMP = 0x4,
    kTCR = 0x6,
    kTCN = 0x8,
    kTSTAT = 0xA,
    kPWMC = 0x500,
    kPWMS = 0x502,
    kPWMP = 0x504,
    kPWMCNT = 0x505,
};

enum : uint16_t {
    kTctlEnable = 0x0001,
    kTctlIrqEnable = 0x0010,
    kTctlFreeRun = 0x0100,
    kTstatCompare = 0x0001,
    kPwmcEnable = 0x0010,
    kPwmcClock32k = 0x8000,
};

// Ticks per second of a timer from its TCTL and TPRER; 0 when it has no clock.
double TimerFrequency(uint16_t tctl, uint16_t tprer, uint32_t systemClockHz);

struct PwmTone {
    bool publish = false;  // false: above the audible limit, the last tone stands
    double frequency = 0;
    double duty = 0;
};

// The tone of an enabled PWM. The EZ publishes below 20 kHz, the VZ up to and including it.
PwmTone ComputePwmTone(uint16_t pwmc, uint8_t pwmp, uint8_t sample, uint32_t systemClockHz, bool vz);

}  // namespace DragonballTimers
