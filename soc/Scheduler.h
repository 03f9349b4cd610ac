// The event scheduler of a quarvel-vexo SoC: a 64-bit nanosecond clock and up to eight
// periodic device events kept in a due-ordered list. Devices compute their state lazily and
// only their next interesting edge is an event.
#pragma once

#include <cstdint>

inline constexpr unsigned kSchedulerEvents = 8;
inline constexpr uint8_t kSchedulerListEnd = 255;

struct socSchedulerEvent {
    uint32_t count;   // 0 = not armed; else periods from the anchor to the due time
    uint64_t period;  // ns
    uint64_t anchor;  // ns
    uint64_t due;     // ns
};

// The device work of one event; returns the count with which the event is re-armed (0 stops it).
using socSchedulerWorkF = uint32_t (*)(void* owner, unsigned event);

struct socScheduler {
    void* owner;
    socSchedulerWorkF work;
    socSchedulerEvent events[kSchedulerEvents];
    uint8_t head;                     // first armed event, or > 7 for none
    uint8_t next[kSchedulerEvents];   // links of the due list
    uint64_t clock;                   // ns
    uint64_t nextWakeup;              // due time of the head, or clock + 1 s
};

// Everything zero, the list empty, the next wake-up one second away.
void socSchedulerInit(socScheduler* scheduler, void* owner, socSchedulerWorkF work);
// Arms `event` for `count` periods from its anchor (re-anchored to its old phase when it was not
// armed), or disarms it with count 0.
void socSchedulerArm(socScheduler* scheduler, unsigned event, uint32_t count);
// Arms `event`, armed or not, with the whole periods between its anchor and the clock (at least
// one), keeping the anchor: the periods that passed are due at once. The idle model's wake-up.
void socSchedulerCatchUp(socScheduler* scheduler, unsigned event);
// Adds the time of `cycles` at `rate` cycles per second and fires every event that came due;
// returns the next wake-up time.
uint64_t socSchedulerAdvance(socScheduler* scheduler, uint64_t cycles, uint64_t rate);
// Whole periods of `event` between its anchor and the clock (the idle model's catch-up).
uint64_t socSchedulerPeriodsSinceAnchor(const socScheduler* scheduler, unsigned event);
