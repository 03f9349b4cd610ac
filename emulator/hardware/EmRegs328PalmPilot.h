// The Pilot, PalmPilot, Palm III and Palm VII board on the 328, which the Symbol 1500, 1700 and
// 1740 take too: LCD enable on PF4, backlight on PG7, the serial line drivers on PG3 (high: on)
// and PJ4 (low: on), port M pin 7 strapped high. The keys reach port D through the block itself;
// the board has no key matrix.
#pragma once

#include "emulator/hardware/EmRegs328.h"

class EmRegs328PalmPilot : public EmRegs328 {
public:
    bool LcdEnabled() override { return Reg8(0x429) & 0x10; }
    bool BacklightEnabled() override { return Reg8(0x431) & 0x80; }
    bool LineDriverOn(int transportKind) override;
    uint8_t ReadPortInput(char port) override;
};
