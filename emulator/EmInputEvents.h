// Host input on its way to the emulated device: hardware-button events, pen samples and Palm
// key codes. The frontend fills the host queues; the trap dispatch moves pens and keys one at a
// time into the OS queues, which the event patches drain; the processor register model takes
// button events from the session in its hardware tick.
#pragma once

#include <cstdint>

#include "emulator/EmThreadSafeQueue.h"

// A hardware button pressed or released. The register models map the numbers to the device's
// keys; kButtonNone is what the session answers when nothing is queued.
struct ButtonEvent {
    int32_t button = 10;
    int32_t released = 0;  // 0 pressed, 1 released
};
inline constexpr int32_t kButtonNone = 10;

// One pen sample in screen coordinates.
struct PenEvent {
    int32_t x = 0;
    int32_t y = 0;
    bool penDown = false;
};

inline constexpr int32_t kInputQueueCapacity = 20;

extern EmThreadSafeQueue<PenEvent> gHostPenQueue;
extern EmThreadSafeQueue<PenEvent> gOsPenQueue;
extern EmThreadSafeQueue<uint16_t> gHostKeyQueue;
extern EmThreadSafeQueue<uint16_t> gOsKeyQueue;

// A pen sample from the frontend. Lost while the processor clock is stopped: the OS would see
// a stale stroke when it wakes up.
void QueuePenEvent(int32_t x, int32_t y, bool penDown);
// A Palm key code from the frontend; lost while the processor clock is stopped.
void QueueKeyEvent(uint16_t keyCode);
// Empties the two pen queues and the two key queues.
void ClearPenAndKeyQueues();
