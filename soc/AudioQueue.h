// The sample queue between the emulated sound hardware (main thread) and the host's audio
// callback (SDL's audio thread): a ring of stereo frames, 16-bit samples with the first channel
// in the low half. A full ring never blocks the producer; the oldest frame is overwritten.
#pragma once

#include <cstdint>
#include <mutex>

struct AudioQueue {
    static constexpr uint32_t kFrames = 7350;  // 1/6 s at 44,100 Hz
    uint32_t frames[kFrames] = {};
    uint32_t count = 0;  // frames held
    uint32_t write = 0;  // index of the next frame to write
    std::mutex mutex;    // guards the three fields above
};

void audioQueuePush(AudioQueue* queue, uint32_t frame);
// The oldest frames first; returns how many were taken.
uint32_t audioQueuePop(AudioQueue* queue, uint32_t* out, uint32_t maximum);
