// What the synthetic programs roms/ez_demo.S and roms/sz_demo.S leave to check: the mailbox they
// document, their pictures, and running the session for emulated time as the main loop does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "emulator/EmSession.h"
#include "emulator/hardware/ScreenFrame.h"

namespace demo_program {

constexpr emuptr kMagic = 0x400, kTicks = 0x404, kPortD = 0x408, kFaults = 0x40C;
constexpr uint32_t kMagicEZ = 0x515A4445, kMagicSZ = 0x515A4450;
constexpr uint32_t kWidth = 160, kLines = 160;

inline void RunFor(double seconds) {
    const uint64_t end = gSession.GetSystemCycles() + uint64_t(seconds * gSession.GetClockFrequency());
    while (gSession.GetSystemCycles() < end) {
        const uint64_t left = end - gSession.GetSystemCycles();
        ASSERT_GT(gSession.RunEmulation(int32_t(std::min<uint64_t>(left, 100000))), 0);
    }
}

// ez_demo.S: 16 x 16 squares at 1 bit per pixel, dark where x / 16 + y / 16 is odd.
inline void ExpectCheckerboard(const ScreenFrame& frame) {
    ASSERT_EQ(frame.bpp, 1);
    ASSERT_EQ(frame.lineWidth, kWidth);
    ASSERT_EQ(frame.lines, kLines);
    for (uint32_t y = 0; y < kLines; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            bool dark = frame.buffer[y * frame.bytesPerLine + x / 8] >> (7 - x % 8) & 1;
            ASSERT_EQ(dark, (x / 16 + y / 16) % 2 == 1) << "pixel " << x << ", " << y;
        }
    }
}

// sz_demo.S: eight bars of width / 8 pixels, the RGB 5-6-5 colours widened to 0xFFBBGGRR.
inline void ExpectColourBars(const ScreenFrame& frame, uint32_t width = kWidth, uint32_t lines = kLines) {
    ASSERT_EQ(frame.bpp, 24);
    ASSERT_EQ(frame.lineWidth, width);
    ASSERT_EQ(frame.lines, lines);
    const uint32_t bars[] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF,
                             0xFF000000, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
    for (uint32_t y = 0; y < lines; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, frame.buffer.data() + (y * width + x) * 4, 4);
            ASSERT_EQ(pixel, bars[x / (width / 8)]) << "pixel " << x << ", " << y;
        }
    }
}

}  // namespace demo_program
