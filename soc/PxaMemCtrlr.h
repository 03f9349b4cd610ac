// The PXA memory controller: its registers only read back what was written; every write is
// logged, since a guest reprogramming the memory timing is worth seeing.
#pragma once

#include <cstdint>

#include "common/Savestate.h"

inline constexpr uint32_t kPxaMemCtrlrBase = 0x48000000, kPxaMemCtrlrSize = 0x4000;

struct pxaMemCtrlrState {
    uint32_t mdcnfg, mdrefr, msc[3], mecr, sxcnfg, sxmrs;
    uint32_t mcmem[2], mcatt[2], mcio[2];
    uint32_t mdmrs, arbCntl, bscntr[4], mdmrslp, flycnfg;
    uint16_t sa1111cr;
    uint8_t lcdbscntr;
    uint8_t pxa270;
};

void pxaMemCtrlrInit(pxaMemCtrlrState* state, bool pxa270);
bool pxaMemCtrlrPrvClockMgrMemAccessF(void* context, uint32_t address, uint32_t size, bool write,
                                      void* buffer);

inline constexpr uint32_t kChunkPxaMemCtrlr = 0xD0;
inline constexpr uint32_t kChunkPxaMemCtrlrWords = 24;
void pxaMemCtrlrSave(const pxaMemCtrlrState& state, SavestateChunk* chunk);
bool pxaMemCtrlrLoad(pxaMemCtrlrState& state, SavestateChunk* chunk);
