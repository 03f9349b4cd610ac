// A PXA PWM unit: its three registers only hold their values (nothing on the boards listens).
#pragma once

#include <cstdint>

#include "common/Savestate.h"

struct memBus;

inline constexpr uint32_t kPxaPwm0Base = 0x40B00000, kPxaPwm1Base = 0x40C00000, kPxaPwm2Base = 0x40B00010,
                          kPxaPwm3Base = 0x40C00010, kPxaPwmSize = 16;

struct pxaPwmState {
    uint32_t ctrl, pwduty, perval;
};

// Constructs a unit and registers its region; null after printing the line when it cannot.
pxaPwmState* pxaPwmCreate(memBus* bus, uint32_t base);
void pxaPwmDestroy(pxaPwmState* pwm);
bool pxaPwmPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);

inline constexpr uint32_t kChunkPxaPwm = 0xF0;  // to 0xF3 in instance order
inline constexpr uint32_t kChunkPxaPwmWords = 3;
void pxaPwmSave(const pxaPwmState& pwm, SavestateChunk* chunk);
bool pxaPwmLoad(pxaPwmState& pwm, SavestateChunk* chunk);
