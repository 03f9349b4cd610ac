// A display and clock for the window and input tests, at the root of the HAL chain.
#pragma once

#include <cstring>

#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/ScreenFrame.h"

class TestDisplay : public EmHALHandler {
public:
    bool FillScreenFrame(ScreenFrame& frame, bool) override {
        if (!fFrameValid) return false;
        const std::vector<uint8_t> pixels = fFrame.buffer;
        std::vector<uint8_t> buffer = std::move(frame.buffer);
        const bool hasChanges = frame.hasChanges;  // preset by the caller
        frame = fFrame;
        frame.hasChanges = hasChanges;
        std::memcpy(buffer.data(), pixels.data(), std::min(pixels.size(), buffer.size()));
        frame.buffer = std::move(buffer);
        return true;
    }
    uint16_t LcdGrayLevels() override { return fGrayLevels; }
    bool SystemClockStopped() override { return fClockStopped; }

    ScreenFrame fFrame;  // its buffer holds the pixels to hand out
    bool fFrameValid = true;
    uint16_t fGrayLevels = 0x3210;
    bool fClockStopped = false;
};
