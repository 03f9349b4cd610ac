/*
 * Opens, pauses and closes an SDL playback device and feeds it from the SoC's audio queue. AudioOn
 * opens the device once at 44100 Hz, 16-bit stereo; later calls only unpause it. AudioOff pauses
 * without closing, and AudioClose releases the device. The callback runs on SDL's audio thread: it
 * reads the queue's fill under the queue mutex, updates the underrun and back-pressure flags with
 * hysteresis, then copies frames or silence.
 */
#include "frontend-vexo/AudioOutput.h"

#include <cstdio>
#include <cstring>

namespace {

// These are compared with the queue's count. Back-pressure turns on above kPressureOn and off only
// below the lower kPressureOff, so it does not flip on every period.
constexpr uint32_t kResumeLevel = 2940;
constexpr uint32_t kPressureOn = 5880;
constexpr uint32_t kPressureOff = 5145;

}  // namespace

void AudioOn(AudioOutput& output) {
    if (output.open) {
        SDL_PauseAudioDevice(output.device, 0);
        output.soc->SetAudioEnabled(true);
        return;
    }
    // The audio subsystem starts on first use: a host without sound still runs the device.
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::puts("failed to open audio device");
        std::fflush(stdout);
        return;
    }
    SDL_AudioSpec wanted{}, granted{};
    wanted.freq = 44100;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = 512;
    wanted.callback = audioCallback;
    wanted.userdata = &output;
    output.device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &granted, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (output.device == 0) {
        std::puts("failed to open audio device");
        std::fflush(stdout);
        return;
    }
    std::printf("audio running, period size %u\n", unsigned(granted.samples));
    std::fflush(stdout);
    // SDL_AUDIO_ALLOW_SAMPLES_CHANGE lets the granted period differ from 512. The callback treats
    // a fill below one period as an underrun.
    output.period = granted.samples;
    output.resumeLevel = kResumeLevel;
    output.pressureOn = kPressureOn;
    output.pressureOff = kPressureOff;
    output.soc->SetAudioEnabled(true);
    SDL_PauseAudioDevice(output.device, 0);
    output.open = true;
}

void AudioOff(AudioOutput& output) {
    if (!output.open) return;
    output.soc->SetAudioEnabled(false);
    SDL_PauseAudioDevice(output.device, 1);
}

void AudioClose(AudioOutput& output) {
    if (!output.open) return;
    SDL_CloseAudioDevice(output.device);
    output.open = false;
}

void audioCallback(void* userData, Uint8* buffer, int length) {
    auto& output = *static_cast<AudioOutput*>(userData);
    AudioQueue* queue = output.queue;
    // Each frame is two 16-bit samples, 4 bytes, so a 2048-byte buffer asks for 512 frames.
    const uint32_t frames = uint32_t(length) / 4;
    uint32_t fill;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        fill = queue->count;
    }
    // Muting starts when less than one period is queued and ends only once the fill exceeds
    // resumeLevel, so a nearly empty queue is not played in fragments.
    if (output.underrun && fill > output.resumeLevel) {
        output.underrun = false;
    } else if (!output.underrun && fill < output.period) {
        output.underrun = true;
        std::puts("audio underrun");
        std::fflush(stdout);
    }
    if (!output.backpressure && fill > output.pressureOn) output.backpressure = true;
    else if (output.backpressure && fill < output.pressureOff) output.backpressure = false;
    if (output.underrun) {
        std::memset(buffer, 0, size_t(length));
        return;
    }
    uint32_t taken = audioQueuePop(queue, reinterpret_cast<uint32_t*>(buffer), frames);
    // A short pop leaves the tail silent: with 512 frames asked and 300 taken, bytes 1200 to 2047
    // are zeroed.
    std::memset(buffer + 4 * taken, 0, size_t(length) - 4 * taken);
}
