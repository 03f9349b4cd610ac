// The PXA I2S controller: register file and 16-entry FIFOs that move only through register
// access (its scheduler event is reserved and never armed).
#pragma once

#include <cstdint>

#include "common/Savestate.h"

struct pxaDmaState;
struct pxaIcState;

inline constexpr uint32_t kPxaI2sBase = 0x40400000, kPxaI2sSize = 0x10000;

struct pxaI2sState {
    pxaDmaState* dma;
    pxaIcState* ic;
    uint16_t sacr0, sasr0;
    uint8_t sacr1, sadiv, saimr;
    uint32_t tx[16], rx[16];  // the head at index 0
    uint8_t txCount, rxCount;
};

void pxaI2sInit(pxaI2sState* i2s, pxaDmaState* dma, pxaIcState* ic);
bool pxaI2sPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
// Drives line 13 from SASR0 and SAIMR (a restore re-derives the controller's pending bits).
void pxaI2sDriveLine(pxaI2sState* i2s);

inline constexpr uint32_t kChunkPxaI2s = 0xB0;
inline constexpr uint32_t kChunkPxaI2sWords = 35;
void pxaI2sSave(const pxaI2sState& i2s, SavestateChunk* chunk);
bool pxaI2sLoad(pxaI2sState& i2s, SavestateChunk* chunk);
