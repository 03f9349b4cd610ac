// The PXA synchronous serial ports (SSP, NSSP, ASSP; SSP2 and SSP3 on the PXA270): 16-word FIFOs
// with their status bits, interrupt and DMA request. A word moves per service tick; nothing is
// attached on the PXA boards, so a word sent without loopback reads back as 0.
#pragma once

#include <cstdint>

#include "common/Savestate.h"
#include "soc/PxaDma.h"

struct memBus;
struct pxaIcState;

inline constexpr uint32_t kPxaSspBase = 0x41000000, kPxaNsspBase = 0x41400000, kPxaAsspBase = 0x41500000,
                          kPxaSsp2Base = 0x41700000, kPxaSsp3Base = 0x41900000, kPxaSspSize = 0x10000;

// A slave shifts back a word for each one sent; `bits` is the frame size.
using pxaSspSlaveF = uint32_t (*)(void* context, unsigned bits, uint32_t word);

struct pxaSspState {
    pxaDmaState* dma;
    pxaIcState* ic;
    pxaServiceKickF kick;
    void* kickContext;
    uint32_t base;
    unsigned line;
    unsigned request;  // both directions
    uint32_t sscr0, sscr1, sssr;
    struct {
        pxaSspSlaveF function;
        void* context;
    } slaves[8];
    uint16_t rx[16], tx[16];  // the head at index 0
    uint8_t rxCount, txCount;
};

// Constructs a port and registers its region; null after printing the line when it cannot.
pxaSspState* pxaSspCreate(memBus* bus, pxaDmaState* dma, pxaIcState* ic, pxaServiceKickF kick, void* kickContext,
                          uint32_t base, unsigned line, unsigned request);
void pxaSspDestroy(pxaSspState* ssp);
bool pxaSspAddSlave(pxaSspState* ssp, pxaSspSlaveF function, void* context);
bool pxaSspPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
// Drives the port's line from SSSR and SSCR1 (a restore re-derives the controller's pending bits).
void pxaSspDriveLine(pxaSspState* ssp);
// The port's step in the service tick; true while it is busy (SSSR bit 4).
bool pxaSspTick(void* ssp);

inline constexpr uint32_t kChunkPxaSsp = 0x40;  // 0x41, 0x42 for the second and third port
inline constexpr uint32_t kChunkPxaSspWords = 20;
void pxaSspSave(const pxaSspState& ssp, SavestateChunk* chunk);
bool pxaSspLoad(pxaSspState& ssp, SavestateChunk* chunk);
