// The PXA OS timer: a 32-bit counter at 3.6864 MHz (one scheduler period of 271 ns), four
// match registers raising lines 26-29, and the watchdog on match 3.
#pragma once

#include <cstdint>

#include "common/Savestate.h"

struct pxaIcState;

inline constexpr uint32_t kPxaTimerBase = 0x40A00000, kPxaTimerSize = 0x10000;
inline constexpr uint64_t kPxaTimerPeriodNs = 271;

struct pxaTimrState {
    pxaIcState* ic;
    uint32_t osmr[4];
    uint32_t oscr;
    uint8_t oier;        // bits 0-3
    uint8_t ower;        // bit 0: match 3 is the watchdog
    uint8_t ossr;        // bits 0-3
    uint32_t suspended;  // SoC::SuspendTimerIrqs count; not saved
};

// All registers 0, the outputs low.
void pxaTimrInit(pxaTimrState* timer, pxaIcState* ic);
bool pxaTimrPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
// Scheduler event 0 after `periods` elapsed periods; returns the count to re-arm it with.
uint32_t pxaTimrTick(pxaTimrState* timer, uint32_t periods);
// Periods to the next enabled match (1 when one is already pending), all ones when none is on.
uint32_t pxaTimrTicksToNextMatch(const pxaTimrState* timer);
void pxaTimrUpdateLines(pxaTimrState* timer);
void pxaTimrSuspendIrqs(pxaTimrState* timer, bool suspend);

inline constexpr uint32_t kChunkPxaTimr = 0x60;
inline constexpr uint32_t kChunkPxaTimrWords = 6;
void pxaTimrSave(const pxaTimrState& timer, SavestateChunk* chunk);
bool pxaTimrLoad(pxaTimrState& timer, SavestateChunk* chunk);
