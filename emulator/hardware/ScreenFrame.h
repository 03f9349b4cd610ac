// The frame that the frontend hands down the hardware-abstraction chain: the display's handler
// fills in the geometry and copies the changed lines into the pixel buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/hardware/EmMemory.h"

struct ScreenFrame {
    uint8_t bpp = 0;            // bits per pixel; 24 means 32-bit pixels 0xFFBBGGRR
    uint32_t lineWidth = 0;     // pixels per line
    uint32_t lines = 0;         // line count
    uint8_t margin = 0;         // pixel offset of the first pixel
    uint32_t bytesPerLine = 0;
    bool hasChanges = false;    // preset by the caller
    bool isRotated = false;     // the dirty "lines" count columns
    uint32_t firstDirtyLine = 0;
    uint32_t lastDirtyLine = 0;
    uint8_t scaleX = 1;
    uint8_t scaleY = 1;
    std::vector<uint8_t> buffer;

    size_t GetBufferSize() const { return buffer.size(); }

    // The lines that the screen-dirty range touches in a frame buffer at `base`; clears
    // hasChanges when none.
    void ComputeDirtyLines(emuptr base, uint32_t bytesPerLine, bool fullRefresh, bool rotated);
};
