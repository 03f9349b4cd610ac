// Scan-out of a MediaQ-style graphics controller: turns its frame buffer into a frame of 32-bit
// pixels, following the controller's depth, doubling, stride and 90/180-degree turn bits. The
// owner (CRTP) answers the questions: its graphics-controller registers, palette, frame-buffer
// window, colour table and palette-changed flag.
//
//   uint32_t GcRegister(uint32_t offset);     // host-order word of register 0x180-0x1BC
//   uint32_t PaletteWord(uint32_t index);
//   emuptr FrameBufferBase();
//   EmRegsFrameBuffer& FrameBufferBlock();
//   std::array<uint32_t, 256>& ColourTable();
//   bool& PaletteChanged();
//   uint32_t ScreenLayout();                  // the device's, as EmDevice::ScreenLayout
//   uint32_t ScanDepthCode(uint32_t control); // log2 of the bits per pixel, 4 or more: 16 bits
//   uint32_t ScanTurnBits();                  // which of bits 12 and 13 the controller has
//   uint64_t ScanFrameStart();                // offset of the frame from the window base
//   uint32_t ScanWindowSize();                // bytes of video memory the scan-out reaches
//   uint32_t ScanColourMask();                // channel bits a palette entry keeps
#pragma once

#include <cstdint>

#include <algorithm>
#include <array>
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmRegsFrameBuffer.h"
#include "emulator/hardware/LcdPixels.h"

namespace MediaQ {

inline constexpr uint32_t kWindowSize = 0x40000;

enum : uint32_t {
    kGcControl = 0x180,
    kGcHorizontalDisplayEnd = 0x1A0,  // upper half: pixels - 1
    kGcVerticalDisplayEnd = 0x1A4,    // upper half: lines - 1
    kGcFrameStart = 0x1B0,            // low 18 bits
    kGcStride = 0x1B8,                // low 16 bits, signed
};

enum : uint32_t {
    kGcEnable = 1u << 0,
    kGcMirror = 1u << 12,   // lines read from their far end
    kGcColumns = 1u << 13,  // memory lines run down the screen
    kGcDoubleX = 1u << 14,
    kGcDoubleY = 1u << 15,
};

// The device's screen for the layout of EmDevice::ScreenLayout.
inline bool MatchesLayout(uint32_t layout, uint32_t width, uint32_t height) {
    switch (layout) {
        case 0: return width == 160 && height == 160;
        case 1: return width == 320 && height == 320;
        case 2: return width == 240 && height == 320;
        case 3: return width == 320 && height == 480;
        default: return false;
    }
}

}  // namespace MediaQ

template <class Owner>
class MediaQFramebuffer : public EmHALHandler {
public:
    bool FillScreenFrame(ScreenFrame& frame, bool fullRefresh) override;

protected:
    MediaQFramebuffer() = default;
    ~MediaQFramebuffer() override = default;

private:
    Owner& Self() { return static_cast<Owner&>(*this); }
};

template <class Owner>
bool MediaQFramebuffer<Owner>::FillScreenFrame(ScreenFrame& frame, bool fullRefresh) {
    using namespace MediaQ;
    Owner& owner = Self();
    const uint32_t control = owner.GcRegister(kGcControl);
    const uint32_t depthCode = owner.ScanDepthCode(control);
    const uint32_t bits = 1u << depthCode;
    const uint32_t scaleX = control & kGcDoubleX ? 2 : 1;
    const uint32_t scaleY = control & kGcDoubleY ? 2 : 1;
    const uint16_t strideWord = uint16_t(owner.GcRegister(kGcStride));
    const bool negative = (strideWord & 0x8000) != 0;
    const uint32_t stride = negative ? uint32_t(0x10000 - strideWord) : strideWord;
    const bool columns = (control & owner.ScanTurnBits() & kGcColumns) != 0;
    const bool mirror = (control & owner.ScanTurnBits() & kGcMirror) != 0;
    uint32_t x = (owner.GcRegister(kGcHorizontalDisplayEnd) >> 16) + 1;
    uint32_t y = (owner.GcRegister(kGcVerticalDisplayEnd) >> 16) + 1;

    // A stride shorter than the visible line shrinks the picture.
    uint32_t lineBytes;
    if (!columns) {
        x = std::min<uint64_t>(x, (uint64_t(stride) * scaleX * 8) >> depthCode);
        lineBytes = uint32_t((uint64_t(x) << depthCode) / (scaleX * 8));
    } else {
        y = std::min<uint64_t>(y, (uint64_t(stride) * scaleY * 8) >> depthCode);
        lineBytes = uint32_t((uint64_t(y) << depthCode) / (scaleY * 8));
    }
    if (!MatchesLayout(owner.ScreenLayout(), x, y)) return false;

    const uint32_t width = x / scaleX, height = y / scaleY;
    if (!LcdPixels::SetFrameHead(frame, width, height, uint8_t(scaleX), uint8_t(scaleY))) return false;

    // Where the lowest memory line starts, relative to the window base.
    const int64_t memoryLines = columns ? width : height;
    const int64_t pixelsPerLine = columns ? height : width;
    const int64_t pixelBytes = depthCode == 4 ? 2 : 1;
    const uint64_t frameStart = owner.ScanFrameStart();
    if (uint64_t(owner.FrameBufferBase()) + frameStart > 0xFFFFFFFFu) return false;
    int64_t lowest = int64_t(frameStart);
    if (mirror) lowest += pixelBytes - int64_t(lineBytes);
    if (negative) lowest -= int64_t(stride) * (memoryLines - 1);
    const int64_t end = lowest + int64_t(stride) * (memoryLines - 1) + (pixelsPerLine * bits) / 8;
    const int64_t window = std::min<int64_t>(owner.ScanWindowSize(), owner.FrameBufferBlock().GetAddressRange());
    if (lowest < 0 || end >= window) return false;

    const emuptr base = owner.FrameBufferBase();
    frame.ComputeDirtyLines(base + uint32_t(lowest), stride, fullRefresh, columns);
    if (!frame.hasChanges) return true;
    const uint32_t firstLine = frame.firstDirtyLine, lastLine = frame.lastDirtyLine;
    if (!columns && negative) {
        frame.firstDirtyLine = uint32_t(height - 1 - lastLine);
        frame.lastDirtyLine = uint32_t(height - 1 - firstLine);
    } else if (columns) {
        // A changed memory line touches every row.
        frame.firstDirtyLine = 0;
        frame.lastDirtyLine = height - 1;
        frame.isRotated = false;
    }

    std::array<uint32_t, 256>& colours = owner.ColourTable();
    if (depthCode <= 3 && owner.PaletteChanged()) {
        for (uint32_t i = 0; i < 256; ++i) colours[i] = (owner.PaletteWord(i) & owner.ScanColourMask()) | LcdPixels::kOpaqueBlack;
        owner.PaletteChanged() = false;
    }

    const uint8_t* video = owner.FrameBufferBlock().HostAddress(base);
    for (uint32_t k = firstLine; k <= lastLine; ++k) {
        const uint32_t lineOffset = uint32_t(lowest) + k * stride;
        for (uint32_t j = 0; j < uint32_t(pixelsPerLine); ++j) {
            uint32_t pixel;
            if (depthCode <= 3) {
                pixel = colours[LcdPixels::IndexedPixel(video, lineOffset, j, depthCode)];
            } else {
                // Depths above 16 bits show the first two bytes of each pixel's slot.
                pixel = LcdPixels::Rgb565(LcdPixels::BigEndianPixel(video, lineOffset + j * (bits / 8)));
            }
            uint32_t row, column;
            if (!columns) {
                row = negative ? height - 1 - k : k;
                column = mirror ? width - 1 - j : j;
            } else {
                column = negative ? width - 1 - k : k;
                row = mirror ? height - 1 - j : j;
            }
            LcdPixels::StorePixel(frame, row, column, pixel);
        }
    }
    return true;
}
