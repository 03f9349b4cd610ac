// The EZ's and VZ's PLL and chip-select answers: the clock, the ROM window and the dynamic RAM
// size that the session sizes its clock rate and bank table from.
#pragma once

#include <cstdint>

namespace DragonballClock {

enum : uint16_t {
    kCSGBA = 0x100,
    kCSCTRL1 = 0x10A,  // VZ
    kCSA = 0x110,
    kCSD = 0x116,
    kPLLCR = 0x200,
    kPLLFSR = 0x202,
    kSDCTRL = 0xC04,  // VZ
};

enum : uint16_t {
    kPllcrDisabled = 0x0008,
    kPllfsrClk32 = 0x8000,
    kCsEnable = 0x0001,
    kCsSizeMask = 0x000E,
    kCsdUnprotectedMask = 0x1800,
    kCsdReadOnly = 0x2000,
};

// The system clock in Hz from PLLCR and PLLFSR.
uint32_t SystemClockHz(uint16_t pllcr, uint16_t pllfsr, bool vz);
// The unprotected dynamic RAM size of a VZ from CSCTRL1 and CSD.
uint32_t VZDynamicRamSize(uint16_t csctrl1, uint16_t csd);

// The RAM address mask of the m515, whose SDRAM controller decides how its RAM is addressed,
// from SDCTRL.
uint32_t M515RamMask(uint16_t sdctrl);

}  // namespace DragonballClock
