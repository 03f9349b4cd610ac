// The PXA real-time clock: the counter always shows the host's local time (it cannot be set),
// with the alarm (line 31) and the 1 Hz tick (line 30).
#pragma once

#include <cstdint>

#include "common/Savestate.h"

struct pxaIcState;

inline constexpr uint32_t kPxaRtcBase = 0x40900000, kPxaRtcSize = 0x1000;
inline constexpr uint64_t kPxaRtcPeriodNs = 1000000000;

struct pxaRtcState {
    pxaIcState* ic;
    uint32_t rtar;
    uint32_t rttr;        // trim: stored only, with its lock bit 31
    uint8_t rtsr;         // bit 0 AL, 1 HZ, 2 ALE, 3 HZE
    uint64_t lastSample;  // hostTimeSeconds1904 at the last alarm check
};

void pxaRtcInit(pxaRtcState* rtc, pxaIcState* ic);
bool pxaRtcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
// Scheduler event 1; returns the count to re-arm it with.
uint32_t pxaRtcTick(pxaRtcState* rtc);
// Drives lines 30 and 31 from RTSR (a restore re-derives the controller's pending bits).
void pxaRtcDriveLines(pxaRtcState* rtc);

inline constexpr uint32_t kChunkPxaRtc = 0x110;
inline constexpr uint32_t kChunkPxaRtcVersion = 1;
inline constexpr uint32_t kChunkPxaRtcWords = 5;
void pxaRtcSave(const pxaRtcState& rtc, SavestateChunk* chunk);
bool pxaRtcLoad(pxaRtcState& rtc, SavestateChunk* chunk, uint32_t version);
