/*
 * Both operations take the mutex, so the emulator thread's pushes and the audio callback's pops
 * never interleave. The ring is tracked only by write and count.
 */
#include "soc/AudioQueue.h"

void audioQueuePush(AudioQueue* queue, uint32_t frame) {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->frames[queue->write] = frame;
    queue->write = (queue->write + 1) % AudioQueue::kFrames;
    if (queue->count < AudioQueue::kFrames) ++queue->count;
}

uint32_t audioQueuePop(AudioQueue* queue, uint32_t* out, uint32_t maximum) {
    std::lock_guard<std::mutex> lock(queue->mutex);
    uint32_t taken = 0;
    while (taken < maximum && queue->count) {
        // The oldest frame sits count places behind write: write 2, count 3 gives (2 + 7350 - 3) %
        // 7350 = 7349.
        uint32_t oldest = (queue->write + AudioQueue::kFrames - queue->count) % AudioQueue::kFrames;
        out[taken++] = queue->frames[oldest];
        --queue->count;
    }
    return taken;
}
