// The EZ's and VZ's built-in LCD controller: no continuous scan-out. The frontend asks for a
// frame and gets the lines the guest changed; the frame buffer is marked in meta memory so that
// the RAM bank records which bytes were written.
#pragma once

#include <cstdint>

namespace DragonballLCD {

enum : uint16_t {
    kLSSA = 0xA00,
    kLVPW = 0xA05,
    kLXMAX = 0xA08,
    kLYMAX = 0xA0A,
    kLPICF = 0xA20,
    kLPOSR = 0xA2D,
    kLGPMR = 0xA33,
};

// The EZ's LCD address counter wraps inside a 128 KiB page.
inline constexpr uint32_t kEZLcdPageSize = 0x20000;
inline constexpr uint32_t kLssaMask = 0x1FFFFFFE;

// Four 4-bit grey levels for pixel values 0-3 from LGPMR.
inline uint16_t GrayLevels(uint8_t lgpmr) { return uint16_t(0xF000 | lgpmr << 4); }

}  // namespace DragonballLCD
