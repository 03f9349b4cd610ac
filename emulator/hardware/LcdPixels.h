// Pixel helpers of the external LCD controllers' scan-outs: their video memory is kept like RAM
// (host-order 16-bit words, the byte of offset o at host byte o ^ 1), and their frames hold one
// 32-bit host word per pixel, red in bits 0-7, green 8-15, blue 16-23, 0xFF in 24-31.
#pragma once

#include <cstdint>
#include <cstring>

#include "emulator/hardware/ScreenFrame.h"

namespace LcdPixels {

inline constexpr uint32_t kOpaqueBlack = 0xFF000000;

inline uint8_t VideoByte(const uint8_t* video, uint32_t offset) { return video[offset ^ 1]; }

// Pixel j of a line of 1 << depthCode bits per pixel (codes 0-3), leftmost pixel in the most
// significant bits of its byte.
inline uint32_t IndexedPixel(const uint8_t* video, uint32_t lineOffset, uint32_t j, uint32_t depthCode) {
    const uint32_t bits = 1u << depthCode;
    const uint32_t bit = j << depthCode;
    const uint8_t byte = VideoByte(video, lineOffset + (bit >> 3));
    return (byte >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}

// A big-endian 16-bit pixel: the byte at the lower address is the high byte.
inline uint16_t BigEndianPixel(const uint8_t* video, uint32_t offset) {
    return uint16_t(VideoByte(video, offset) << 8 | VideoByte(video, offset + 1));
}

// RGB565 widened channel by channel, the freed low bits filled from the field's own low bits
// (red 9 for 0x0800, not 8 or 15): the controllers' DACs do it this way.
inline uint32_t Rgb565(uint16_t w) {
    const uint32_t r5 = w >> 11, g6 = (w >> 5) & 0x3F, b5 = w & 0x1F;
    const uint32_t r = r5 << 3 | (r5 & 7), g = g6 << 2 | (g6 & 3), b = b5 << 3 | (b5 & 7);
    return kOpaqueBlack | b << 16 | g << 8 | r;
}

inline void StorePixel(ScreenFrame& frame, uint32_t row, uint32_t column, uint32_t pixel) {
    std::memcpy(frame.buffer.data() + (size_t(row) * frame.lineWidth + column) * 4, &pixel, 4);
}

// The head of a frame of 32-bit pixels; false when the frame's buffer cannot hold it.
inline bool SetFrameHead(ScreenFrame& frame, uint32_t width, uint32_t lines, uint8_t scaleX = 1,
                         uint8_t scaleY = 1) {
    frame.bpp = 24;
    frame.lineWidth = width;
    frame.lines = lines;
    frame.margin = 0;
    frame.bytesPerLine = width * 4;
    frame.hasChanges = true;
    frame.scaleX = scaleX;
    frame.scaleY = scaleY;
    return frame.GetBufferSize() >= size_t(width) * lines * 4;
}

}  // namespace LcdPixels
