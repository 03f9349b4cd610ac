// The WM9712L audio and touch codec behind the AC97 controller's primary codec interface: its
// register file and the touch-screen digitiser, which delivers 12-bit conversions through the
// read-back register (polled mode) or into the AC97 modem-in FIFO (continuous mode) on the audio
// tick, and drives the pen-down GPIO.
#pragma once

#include <cstdint>

#include "common/Savestate.h"

struct pxaAc97State;
struct pxaGpioState;

inline constexpr int kWm9712lPenPin = 50;

struct wm9712lState {
    pxaGpioState* gpio;
    int penPin;  // negative: none
    pxaAc97State* ac97;
    uint16_t regs[64];     // by AC97 register number / 2
    uint16_t inputs[8];    // ADC sources 1-7 (12 bits); [0] unused
    uint8_t penDown;
    uint8_t dataReady;     // cleared by reading 0x7A
    uint16_t queued[2];    // [count - 1] is delivered next
    uint8_t queuedCount;
    uint8_t reserved;
};

void wm9712lInit(wm9712lState* codec, pxaGpioState* gpio, int penPin, pxaAc97State* ac97);
// The AC97 primary-codec hooks.
bool wm9712lRegRead(void* codec, uint32_t reg, uint16_t* value);
bool wm9712lRegWrite(void* codec, uint32_t reg, uint16_t value);
// A pen state in screen pixels from the input tick; negative coordinates mean pen up.
void wm9712lSetPen(wm9712lState* codec, int32_t x, int32_t y);
// The digitiser step of the audio tick.
void wm9712lDigitiserStep(void* codec);

inline constexpr uint32_t kChunkWm9712l = 0x140;
inline constexpr uint32_t kChunkWm9712lWords = 20;
void wm9712lSave(const wm9712lState& codec, SavestateChunk* chunk);
bool wm9712lLoad(wm9712lState& codec, SavestateChunk* chunk);
