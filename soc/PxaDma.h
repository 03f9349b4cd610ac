// The PXA DMA controller (32 channels, descriptor chains or single commands, peripheral
// requests through DRCMR) and the service tick of scheduler event 5, which also steps the
// devices that have work queued (UARTs, SSP ports, the NAND chip's busy timer).
#pragma once

#include <cstdint>

#include "common/Savestate.h"

struct memBus;
struct pxaIcState;

inline constexpr uint32_t kPxaDmaBase = 0x40000000, kPxaDmaSize = 0x2000;
inline constexpr uint64_t kPxaServicePeriodNs = 9765;
inline constexpr unsigned kPxaDmaChannels = 32;
inline constexpr unsigned kPxaDmaRequests = 75;

// DCSR bits.
enum : uint32_t {
    kDcsrRun = 1u << 31,
    kDcsrNoDescFetch = 1u << 30,
    kDcsrStopIrqEn = 1u << 29,
    kDcsrSetCmpSt = 1u << 25,
    kDcsrClrCmpSt = 1u << 24,
    kDcsrMaskRun = 1u << 22,
    kDcsrCmpSt = 1u << 10,
    kDcsrEorInt = 1u << 9,
    kDcsrRequestPending = 1u << 8,
    kDcsrRasIntr = 1u << 4,
    kDcsrStopState = 1u << 3,
    kDcsrEndIntr = 1u << 2,
    kDcsrStartIntr = 1u << 1,
    kDcsrBusErrIntr = 1u << 0,
};

// DCMD bits.
enum : uint32_t {
    kDcmdIncSrcAddr = 1u << 31,
    kDcmdIncTrgAddr = 1u << 30,
    kDcmdFlowSrc = 1u << 29,
    kDcmdFlowTrg = 1u << 28,
    kDcmdStartIrqEn = 1u << 22,
    kDcmdEndIrqEn = 1u << 21,
    kDcmdLength = 0x1FFF,
};

// Arms the service event (the SoC's kick; reason 0 is "work queued").
using pxaServiceKickF = void (*)(void* context, unsigned reason);
// One step of a device served by the tick; true while it still has work.
using pxaServiceStepF = bool (*)(void* context);

struct pxaDmaChannel {
    uint32_t ddadr, dsadr, dtadr, dcmd, dcsr;
    uint8_t sourceWritten, targetWritten, commandWritten;
};

struct pxaDmaState {
    pxaIcState* ic;
    memBus* bus;
    pxaServiceKickF kick;
    void* kickContext;
    uint32_t dalgn;
    uint32_t reserved;  // always 0; kept for the chunk
    uint32_t dint;
    pxaDmaChannel channels[kPxaDmaChannels];
    uint8_t drcmr[kPxaDmaRequests];  // bit 7 MAPVLD, bits 0-4 the channel
    // The devices stepped after the channels, in the order they were added.
    struct {
        pxaServiceStepF step;
        void* context;
    } serviced[12];
    unsigned servicedCount;
};

void pxaDmaInit(pxaDmaState* dma, pxaIcState* ic, memBus* bus, pxaServiceKickF kick, void* kickContext);
// False when the table is full.
bool pxaDmaAddServiced(pxaDmaState* dma, pxaServiceStepF step, void* context);
bool pxaDmaPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
void pxaDmaRequest(pxaDmaState* dma, unsigned request, bool active);
// Recomputes DINT from the channels and drives line 25 from it (also after a restore).
void pxaDmaDriveLine(pxaDmaState* dma);
// Scheduler event 5: periods until the next call, 0 to let the event rest.
uint32_t pxaDmaServiceTick(pxaDmaState* dma);

inline constexpr uint32_t kChunkPxaDma = 0x90;
inline constexpr uint32_t kChunkPxaDmaWords = 3 + 19 + kPxaDmaChannels * 6;
void pxaDmaSave(const pxaDmaState& dma, SavestateChunk* chunk);
bool pxaDmaLoad(pxaDmaState& dma, SavestateChunk* chunk);
