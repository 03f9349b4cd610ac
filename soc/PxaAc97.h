// The PXA AC97 controller: the link to the board's audio and touch codec. Eight 16-entry FIFOs
// with their status bits and DMA requests, the codec register path (a read answers the value
// fetched by the previous read), and the audio tick that plays PCM out into the host's queue.
#pragma once

#include <cstdint>

#include "common/Savestate.h"

struct AudioQueue;
struct pxaDmaState;
struct pxaIcState;

inline constexpr uint32_t kPxaAc97Base = 0x40500000, kPxaAc97Size = 0x10000;

// The codec hooks; true when the codec answered (sets GSR bit 18 or 19).
using ac97RegReadF = bool (*)(void* context, uint32_t reg, uint16_t* value);
using ac97RegWriteF = bool (*)(void* context, uint32_t reg, uint16_t value);

struct pxaAc97Codec {
    ac97RegReadF read;  // null: no codec on this interface
    ac97RegWriteF write;
    void* context;
    uint16_t latch;  // the value the next read returns
};

struct pxaAc97Fifo {
    uint32_t entries[16];
    uint8_t read, count;
    uint8_t request;  // DMA request; 0 for the spare FIFOs
    uint8_t output;
    uint8_t* status;
};

enum pxaAc97FifoId : unsigned {
    kAc97PcmOut,
    kAc97PcmIn,
    kAc97SecondaryOut,
    kAc97MicIn,
    kAc97ModemOut,
    kAc97ModemIn,
    kAc97SpareModem0,
    kAc97SpareModem1,
    kAc97Fifos,
};

enum pxaAc97CodecId : unsigned { kAc97PrimaryAudio, kAc97SecondaryAudio, kAc97PrimaryModem, kAc97SecondaryModem };

struct pxaAc97State {
    pxaDmaState* dma;
    pxaIcState* ic;
    uint8_t pocr, picr, mccr, posr, pisr, mcsr, mocr, mosr, micr, misr;
    uint8_t car;  // 1 while a codec access is in progress
    uint32_t gcr, gsr;
    uint32_t reserved;
    uint8_t spareStatus;  // what the spare FIFOs report into; never read
    pxaAc97Codec codecs[4];
    pxaAc97Fifo fifos[kAc97Fifos];
};

void pxaAc97Init(pxaAc97State* ac97, pxaDmaState* dma, pxaIcState* ic);
// Attaches the primary audio codec.
void pxaAc97AttachCodec(pxaAc97State* ac97, ac97RegReadF read, ac97RegWriteF write, void* context);
bool pxaAC97PrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
void pxaAc97FifoPush(pxaAc97State* ac97, unsigned fifo, uint32_t value);
// False (and 0) when the FIFO was empty.
bool pxaAc97FifoPop(pxaAc97State* ac97, unsigned fifo, uint32_t* value);
void pxaAc97UpdateIrq(pxaAc97State* ac97);

// The audio part of scheduler event 4: one PCM-out frame to `queue` (may be null), silence into
// the input FIFOs, then `digitiser(digitiserContext)`. Answers the periods until the next call:
// 0 (the event rests) under back-pressure while audio is enabled. `injecting`: a system call is
// being injected; the tick does nothing and answers 1.
uint32_t pxaAc97AudioTick(pxaAc97State* ac97, AudioQueue* queue, bool audioEnabled, bool backpressure,
                          bool injecting, void (*digitiser)(void*), void* digitiserContext);

inline constexpr uint32_t kChunkPxaAc97 = 0xA0;
inline constexpr uint32_t kChunkPxaAc97Words = 7 + 3 + kAc97Fifos * 17;
void pxaAc97Save(const pxaAc97State& ac97, SavestateChunk* chunk);
bool pxaAc97Load(pxaAc97State& ac97, SavestateChunk* chunk);
