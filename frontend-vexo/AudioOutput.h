// Sound output of quarvel-vexo: SDL's audio thread drains the SoC's AudioQueue through the
// callback, muted until the queue has refilled after an underrun, and raises back-pressure when
// the queue runs nearly full so that the main loop slows the emulated sound clock.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>

#include "soc/AudioQueue.h"
#include "soc/SoC.h"

struct AudioOutput {
    SoC* soc;
    AudioQueue* queue;
    SDL_AudioDeviceID device = 0;
    bool open = false;
    std::atomic<bool> underrun{true};
    std::atomic<bool> backpressure{false};  // written by the audio thread, read by the main loop
    uint32_t period = 0;
    uint32_t resumeLevel = 0;
    uint32_t pressureOn = 0;
    uint32_t pressureOff = 0;
};

// Opens (or resumes) the device and enables the SoC's sound; "failed to open audio device".
void AudioOn(AudioOutput& output);
// Disables the SoC's sound and pauses the device, which stays open.
void AudioOff(AudioOutput& output);
// Pauses and closes the device at shut-down.
void AudioClose(AudioOutput& output);
void audioCallback(void* userData, Uint8* buffer, int length);
