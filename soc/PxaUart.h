// The PXA's 16550-style UARTs (FFUART, BTUART, STUART, HWUART) with 64-entry FIFOs, and the
// board's BCM2035 Bluetooth chip on the HWUART, modelled as far as its firmware-upload handshake.
// A UART moves one character per service tick; a peer device exchanges bytes through four hooks.
#pragma once

#include <cstdint>

#include "common/Savestate.h"
#include "soc/PxaDma.h"

class SoC;
struct pxaIcState;

inline constexpr uint32_t kPxaFfuartBase = 0x40100000, kPxaBtuartBase = 0x40200000,
                          kPxaStuartBase = 0x40700000, kPxaHwuartBase = 0x41600000, kPxaUartSize = 0x10000;
inline constexpr uint16_t kUartNoData = 256;  // the receive hook's "nothing"
inline constexpr uint16_t kUartBreak = 0x800;

// Receive answers a byte 0-255 or kUartNoData; transmit takes a byte or kUartBreak.
using pxaUartReceiveF = uint16_t (*)(void* context);
using pxaUartTransmitF = void (*)(void* context, uint16_t value);
using pxaUartBusyF = bool (*)(void* context);
using pxaUartStepF = void (*)(void* context);

struct pxaUartState {
    pxaIcState* ic;
    unsigned line;
    uint32_t base;
    pxaServiceKickF kick;
    void* kickContext;
    pxaUartReceiveF receive;
    pxaUartTransmitF transmit;
    pxaUartBusyF busy;  // may be null
    pxaUartStepF step;  // may be null
    void* peer;
    uint16_t txFifo[64];
    uint8_t txRead, txWrite;  // read 255: empty
    uint16_t txShift, txHolding;
    uint16_t rxFifo[64];      // byte in bits 0-7; 9 parity, 10 framing, 11 break
    uint8_t rxRead, rxWrite;  // read 255: empty
    uint16_t rxHolding;
    uint8_t ier, iir, fcr, lcr, lsr, mcr, msr, spr, dll, dlh, isr;
    uint8_t idleTicks;  // service ticks without received data, up to 5
};

void pxaUartInit(pxaUartState* uart, pxaIcState* ic, unsigned line, uint32_t base, pxaServiceKickF kick,
                 void* kickContext);
// Attaches a peer; null hooks take the defaults (no data, sent bytes discarded).
void pxaUartAttach(pxaUartState* uart, void* peer, pxaUartReceiveF receive, pxaUartTransmitF transmit,
                   pxaUartBusyF busy, pxaUartStepF step);
bool pxaUartPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
void pxaUartSend(pxaUartState* uart, uint16_t value);
void pxaUartUpdate(pxaUartState* uart);
// One service-tick step (the signature of pxaDmaAddServiced): true while the peer is busy or the
// transmitter still holds data.
bool pxaUartTick(void* uart);

inline constexpr uint32_t kChunkPxaFfuart = 0x30, kChunkPxaHwuart = 0x31, kChunkPxaStuart = 0x32,
                          kChunkPxaBtuart = 0x33;
inline constexpr uint32_t kChunkPxaUartWords = 72;
void pxaUartSave(const pxaUartState& uart, SavestateChunk* chunk);
bool pxaUartLoad(pxaUartState& uart, SavestateChunk* chunk);

// The BCM2035's upload handshake.
enum bcm2035Mode : uint8_t { kBcmSending = 0, kBcmExpecting = 1, kBcmWaiting = 2 };

struct bcm2035State {
    SoC* soc;  // the clock of the waits
    uint8_t state;  // 0-5
    uint8_t mode;
    const uint8_t* sequence;
    uint32_t length, position;
    uint64_t waitDelay, waitStart;  // ns
};

void bcm2035Init(bcm2035State* chip, SoC* soc);
// Installs the chip's hooks on the UART.
void bcm2035Attach(bcm2035State* chip, pxaUartState* uart);
uint16_t bcm2035Receive(void* chip);
void bcm2035Transmit(void* chip, uint16_t value);
bool bcm2035Busy(void* chip);
void bcm2035Step(void* chip);

inline constexpr uint32_t kChunkBcm2035 = 0x150;
inline constexpr uint32_t kChunkBcm2035Words = 7;
void bcm2035Save(const bcm2035State& chip, SavestateChunk* chunk);
bool bcm2035Load(bcm2035State& chip, SavestateChunk* chunk);
