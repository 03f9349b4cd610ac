// The PXA GPIO unit: four banks of 32 pins with output latch, external input, direction, edge
// detection (lines 8, 9 and 10) and alternate functions, a change hook per pin for the board's
// chips, and the hard keys wired to its inputs (direct keys and an optional key matrix).
#pragma once

#include <cstdint>

#include "common/Savestate.h"

struct pxaIcState;

inline constexpr uint32_t kPxaGpioBase = 0x40E00000, kPxaGpioSize = 0x1000;
inline constexpr unsigned kPxaGpioMaxPins = 121;

// (context, pin, old level, new level)
using pxaGpioPinHookF = void (*)(void* context, unsigned pin, bool oldLevel, bool newLevel);
using pxaGpioDirHookF = void (*)(void* context);

struct pxaGpioBank {
    uint32_t latch;
    uint32_t input;  // external levels
    uint32_t level;  // GPLR
    uint32_t gpdr;   // 1 = output
    uint32_t grer;
    uint32_t gfer;
    uint32_t gedr;
};

struct pxaGpioState {
    pxaIcState* ic;
    uint8_t variant;  // 0 PXA255, 1 PXA26x, 2 PXA270
    uint8_t pins;     // 85, 90 or 121
    pxaGpioBank banks[4];
    uint32_t gafr[8];  // GAFR0_L, GAFR0_U, ... GAFR3_U
    struct {
        pxaGpioPinHookF function;
        void* context;
    } pinHooks[kPxaGpioMaxPins];
    pxaGpioDirHookF dirHook;
    void* dirHookContext;
};

// What pxaGpioPinFunction answers.
enum pxaGpioFunction : uint8_t {
    kPxaPinOutputLow = 0,
    kPxaPinOutputHigh = 1,
    kPxaPinInput = 2,
    kPxaPinAlternate = 3,  // 3-6: alternate function 0-3
    kPxaPinNone = 7,
};

void pxaGpioInit(pxaGpioState* gpio, pxaIcState* ic, uint8_t variant);
bool pxaGpioPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
void pxaGpioSetInput(pxaGpioState* gpio, unsigned pin, bool level);
uint8_t pxaGpioPinFunction(const pxaGpioState* gpio, unsigned pin);
void pxaGpioSetPinHook(pxaGpioState* gpio, unsigned pin, pxaGpioPinHookF function, void* context);
// Drives lines 8-10 from GEDR again (a restore re-derives the controller's pending bits).
void pxaGpioDriveLines(pxaGpioState* gpio);

inline constexpr uint32_t kChunkPxaGpio = 0x50;
inline constexpr uint32_t kChunkPxaGpioWords = 36;
void pxaGpioSave(const pxaGpioState& gpio, SavestateChunk* chunk);
bool pxaGpioLoad(pxaGpioState& gpio, SavestateChunk* chunk);

// The hard keys.
inline constexpr unsigned kHardKeysDirect = 64;
inline constexpr unsigned kHardKeysRows = 12, kHardKeysCols = 8;

struct hardKeysState {
    pxaGpioState* gpio;
    struct {
        uint32_t key;  // 0: free slot
        int8_t pin;    // negative: none
        uint8_t activeHigh;
    } direct[kHardKeysDirect];
    int8_t rowPins[kHardKeysRows];  // -1: no pin
    int8_t colPins[kHardKeysCols];
    struct {
        uint32_t key;
        uint8_t pressed;
    } matrix[kHardKeysRows][kHardKeysCols];
    uint8_t busy;       // resolving the matrix
    uint8_t idleLevel;  // of an undriven line
};

// Empty tables on `gpio`, installed as its direction-change hook.
void hardKeysInit(hardKeysState* keys, pxaGpioState* gpio);
// Takes the first free slot and drives the pin to the released level; false when none is free.
bool hardKeysAddDirect(hardKeysState* keys, uint32_t key, int8_t pin, bool activeHigh);
void hardKeysSet(hardKeysState* keys, uint32_t key, bool pressed);
void hardKeysResolve(hardKeysState* keys);
// After a restore: every direct key at its released level, every matrix entry released.
void hardKeysReleaseAll(hardKeysState* keys);

// The ten keys of the PXA boards and the board's input levels; false after printing the line
// of a key that found no free slot.
bool pxaBoardKeysInstall(hardKeysState* keys);
