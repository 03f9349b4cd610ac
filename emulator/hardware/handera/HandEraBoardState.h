// What the HandEra 330's CPLD sets and the board and the CompactFlash card read: the key rows,
// the LCD and backlight enables, a serial line driver, the SPI 2 slave choice, the SD card's
// select and the CompactFlash slot's power, access and byte order. The board owns it.
#pragma once

#include <array>
#include <cstdint>

struct HandEraBoardState {
    std::array<uint16_t, 4> rowDriven{1, 1, 1, 1};
    int32_t cfPowered = 0;
    int32_t cfAccessEnabled = 1;
    int32_t cfByteSwap = 0;
    bool lcdOn = false;
    bool backlightOn = false;
    bool lineDriver1On = false;
    bool spi2SelectsCurrentSense = false;
    bool cardChangePending = false;
    bool statusFlagA = false;  // the CPLD's status bit 15 reads its inverse
    bool statusFlagC = false;
    bool statusFlagB = false;  // the CPLD's status bit 13 reads its inverse
    bool sdSelectActive = false;
};
