// The PXA LCD controller: descriptor DMA on channel 0 turned into 32-bit host pixels in a
// double-buffered frame. Only one frame in 64 is converted, and a frame in RAM only after the
// guest wrote into it (the SoC's display watch) or the palette or the enable bit changed.
#pragma once

#include <cstdint>
#include <memory>

#include "common/Savestate.h"

class SoC;
struct memBus;
struct pxaIcState;

inline constexpr uint32_t kPxaLcdBase = 0x44000000, kPxaLcdSize = 0x1000;
inline constexpr uint64_t kPxaLcdPeriodNs = 86805;
inline constexpr uint32_t kPxaLcdPaletteBytes = 512;

struct pxaLcdState {
    pxaIcState* ic;
    memBus* bus;
    SoC* soc;
    uint32_t lccr[6];
    uint32_t liidr, trgbr, tcr;
    uint32_t fbr[4];
    uint32_t word34;   // answers at 0x34 and 0x110
    uint32_t word114;
    uint32_t fdadr[7], fsadr[7], fidr[7], ldcmd[7];
    uint16_t lcsr;
    uint16_t enableSet;  // the LCSR bits that raise line 17
    uint8_t phase;       // 0 fetch descriptor, 1 transfer, 2 end of frame
    uint8_t lastIrq;
    uint8_t enableChanged;
    uint16_t width, height;
    std::unique_ptr<uint32_t[]> front, back;  // width x height pixels: R, G, B, 0xFF
    uint32_t backIndex;
    uint8_t newFrame;
    uint32_t frameCounter;     // not saved
    uint8_t* paletteSource;    // kPxaLcdPaletteBytes of raw RGB565 entries
    uint32_t palette[256];
    uint32_t lastAddress, lastLength;
    uint8_t lastDepth;
    uint8_t lastWatched;
    uint8_t redraw;
};

// `paletteSource` is the SoC's 32 KiB palette sub-buffer; false when the pixels cannot be had.
bool pxaLcdInit(pxaLcdState* lcd, pxaIcState* ic, memBus* bus, SoC* soc, uint16_t width, uint16_t height,
                uint8_t* paletteSource);
bool pxaLcdPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
// Scheduler event 2: one DMA phase; returns the count to re-arm it with.
uint32_t pxaLcdTick(pxaLcdState* lcd);
void pxaLcdPaletteChanged(pxaLcdState* lcd, uint32_t count);
// Drives line 17 from LCSR and the enable set, whatever level it drove last (after a restore).
void pxaLcdDriveLine(pxaLcdState* lcd);
// The SoC's OnFramebufferDirty: the frame memory changed.
inline void pxaLcdFramebufferDirty(pxaLcdState* lcd) { lcd->redraw = 1; }
inline bool pxaLcdEnabled(const pxaLcdState* lcd) { return lcd->lccr[0] & 1; }

inline constexpr uint32_t kChunkPxaLcd = 0x80;
inline constexpr uint32_t kChunkPxaLcdWords = 25;
void pxaLcdSave(const pxaLcdState& lcd, SavestateChunk* chunk);
// Also converts the palette again and re-establishes the display watch.
bool pxaLcdLoad(pxaLcdState& lcd, SavestateChunk* chunk);
