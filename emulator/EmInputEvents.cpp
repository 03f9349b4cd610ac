/*
 * Holds the four input queues of kInputQueueCapacity entries each, and the frontend's entry points
 * that feed the host pen and key queues.
 */
#include "emulator/EmInputEvents.h"

#include "emulator/hardware/EmHAL.h"

EmThreadSafeQueue<PenEvent> gHostPenQueue(kInputQueueCapacity);
EmThreadSafeQueue<PenEvent> gOsPenQueue(kInputQueueCapacity);
EmThreadSafeQueue<uint16_t> gHostKeyQueue(kInputQueueCapacity);
EmThreadSafeQueue<uint16_t> gOsKeyQueue(kInputQueueCapacity);

void QueuePenEvent(int32_t x, int32_t y, bool penDown) {
    // A root hardware handler must exist before the clock state can be asked.
    EmAssert(EmHAL::GetRootHandler());
    if (EmHAL::SystemClockStopped()) return;
    gHostPenQueue.EnqueueDroppingOldest({x, y, penDown});
}

void QueueKeyEvent(uint16_t keyCode) {
    EmAssert(EmHAL::GetRootHandler());
    if (EmHAL::SystemClockStopped()) return;
    gHostKeyQueue.EnqueueDroppingOldest(keyCode);
}

void ClearPenAndKeyQueues() {
    gHostPenQueue.Clear();
    gOsPenQueue.Clear();
    gHostKeyQueue.Clear();
    gOsKeyQueue.Clear();
}
