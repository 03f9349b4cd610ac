#include "soc/Scheduler.h"

namespace {

constexpr uint64_t kOneSecondNs = 1'000'000'000;

void Unlink(socScheduler* s, unsigned event) {
    uint8_t* link = &s->head;
    while (*link < kSchedulerEvents) {
        if (*link == event) {
            *link = s->next[event];
            s->next[event] = kSchedulerListEnd;
            return;
        }
        link = &s->next[*link];
    }
}

// After every event with an earlier or equal due time: equal times fire in arming order.
void Insert(socScheduler* s, unsigned event) {
    uint64_t due = s->events[event].due;
    uint8_t* link = &s->head;
    while (*link < kSchedulerEvents && s->events[*link].due <= due) link = &s->next[*link];
    s->next[event] = *link;
    *link = uint8_t(event);
}

void UpdateWakeup(socScheduler* s) {
    s->nextWakeup = s->head < kSchedulerEvents ? s->events[s->head].due : s->clock + kOneSecondNs;
}

void ArmFromAnchor(socScheduler* s, unsigned event, uint32_t count) {
    socSchedulerEvent& e = s->events[event];
    e.count = count;
    e.due = e.anchor + uint64_t(count) * e.period;
    Unlink(s, event);
    Insert(s, event);
    UpdateWakeup(s);
}

}  // namespace

void socSchedulerInit(socScheduler* s, void* owner, socSchedulerWorkF work) {
    *s = socScheduler{};
    s->owner = owner;
    s->work = work;
    s->head = kSchedulerListEnd;
    for (uint8_t& link : s->next) link = kSchedulerListEnd;
    s->nextWakeup = kOneSecondNs;
}

void socSchedulerArm(socScheduler* s, unsigned event, uint32_t count) {
    if (event >= kSchedulerEvents) return;
    socSchedulerEvent& e = s->events[event];
    if (count == 0) {
        e.count = 0;
        Unlink(s, event);
        UpdateWakeup(s);
        return;
    }
    if (e.count == 0) {
        // Keep the old phase. A period of 0 has no phase (an event that was never given a
        // period): anchor at the clock rather than divide by zero.
        e.anchor = e.period ? s->clock - (s->clock - e.due) % e.period : s->clock;
    }
    ArmFromAnchor(s, event, count);
}

void socSchedulerCatchUp(socScheduler* s, unsigned event) {
    if (event >= kSchedulerEvents) return;
    socSchedulerEvent& e = s->events[event];
    uint64_t elapsed = socSchedulerPeriodsSinceAnchor(s, event);
    uint32_t periods = uint32_t(elapsed);
    // Whole rounds of 2^32 periods are stepped over rather than fired one period at a time
    // afterwards; the counters fed by these events are 32 bits wide.
    e.anchor += (elapsed - periods) * e.period;
    if (e.period == 0) e.anchor = s->clock;
    ArmFromAnchor(s, event, periods ? periods : 1);
}

uint64_t socSchedulerAdvance(socScheduler* s, uint64_t cycles, uint64_t rate) {
    if (rate != 0) s->clock += cycles * kOneSecondNs / rate;
    if (s->clock < s->nextWakeup) return s->nextWakeup;
    for (;;) {
        unsigned i = s->head;
        if (i >= kSchedulerEvents) {
            s->nextWakeup = s->clock + kOneSecondNs;
            return s->nextWakeup;
        }
        if (s->clock < s->events[i].due) {
            s->nextWakeup = s->events[i].due;
            return s->nextWakeup;
        }
        uint32_t rearm = s->work(s->owner, i);
        socSchedulerEvent& e = s->events[i];
        e.anchor += uint64_t(e.count) * e.period;
        socSchedulerArm(s, i, rearm);
    }
}

uint64_t socSchedulerPeriodsSinceAnchor(const socScheduler* s, unsigned event) {
    const socSchedulerEvent& e = s->events[event];
    return e.period ? (s->clock - e.anchor) / e.period : 0;
}
