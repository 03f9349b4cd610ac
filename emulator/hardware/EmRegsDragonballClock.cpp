/*
 * Turns the PLL and chip-select register values of the EZ and VZ into a clock rate in Hz, a ROM
 * window and base, and a dynamic RAM size, and handles the writes that change them. The
 * DragonballClock functions do the arithmetic on raw register words, and the EmRegsDragonball
 * methods read the stored registers and pass them in. Writes reach the handlers that
 * InstallClockAndChipSelects installs. A PLL write reschedules timers and dispatches the
 * clock-change event. A chip-select write that changes a bit the size depends on asks the CPU
 * session to rebuild its memory banks.
 */
#include "emulator/hardware/EmRegsDragonballClock.h"

#include "common/Diagnostics.h"
#include "emulator/EmDevice.h"
#include "emulator/EmEvent.h"
#include "emulator/EmSession.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmCPU.h"
#include "emulator/hardware/EmCPUSession.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegsDragonball.h"

using namespace DragonballClock;

// The VCO rate is (14·P + Q + 15) times a reference that a PLLCR bit picks. PLLCR bits 11-8 then
// divide by 2, 4, 8 or 16, and any other value leaves the rate undivided. Example, non-VZ: P = 1,
// Q = 0 and bit 0x0020 clear give 29 × 32768 = 950272, and a divider field of 0 halves that to
// 475136.
uint32_t DragonballClock::SystemClockHz(uint16_t pllcr, uint16_t pllfsr, bool vz) {
    uint32_t p = pllfsr & 0xFF;
    uint32_t q = (pllfsr >> 8) & 0xF;
    uint32_t vco;
    if (vz) {
        vco = (14 * p + q + 15) * ((pllcr & 0x0080) ? 32768u : 65536u);
        if (pllcr & 0x0020) vco /= 2;
    } else {
        vco = (14 * p + q + 15) * ((pllcr & 0x0020) ? 16384u : 32768u);
    }
    switch ((pllcr >> 8) & 0xF) {
        case 0: return vco / 2;
        case 1: return vco / 4;
        case 2: return vco / 8;
        case 3: return vco / 16;
        default: return vco;
    }
}

// Without CSCTRL1 bit 0x4000 the size is 32 KiB shifted by CSD's unprotected field. Otherwise the
// CSD size field sets the range, which moves to 8 MiB steps when CSCTRL1 0x0040 and CSD 0x0200 are
// both set, and the result is divided by 2^(7 − x). Example: SIZ = 2, only 0x4000 set and
// unprotected = 3 give 0x20000, x = 3, 0x20000 / 16 = 0x2000.
uint32_t DragonballClock::VZDynamicRamSize(uint16_t csctrl1, uint16_t csd) {
    uint32_t unprotected = (csd & kCsdUnprotectedMask) >> 11;
    if (!(csctrl1 & 0x4000)) return 0x8000u << unprotected;
    uint32_t siz = (csd & kCsSizeMask) >> 1;
    uint32_t size = 0x8000u << siz;
    if ((csctrl1 & 0x0040) && (csd & 0x0200)) {
        if (siz <= 1) {
            size = 0x800000u << siz;
        } else if (siz == 7) {
            size = 0x800000;
            Log("out-of-spec combination of DSIZ=1 and SIZ=0x07 --- assuming %u bytes DRAM memory range", size);
        }
    }
    uint32_t x = ((csctrl1 & 0x0010) ? 4 : 0) + unprotected;
    return size / (1u << (7 - x));
}

// Example: SDCTRL 0x0018 has bits 3-2 equal to 2 and bits 5-4 equal to 1, giving 0xBFFFFF |
// 0x400000 = 0xFFFFFF.
uint32_t DragonballClock::M515RamMask(uint16_t sdctrl) {
    uint32_t mask = ((sdctrl >> 2) & 3) == 2 ? 0xBFFFFF : 0x3FFFFF;
    if (((sdctrl >> 4) & 3) == 1) mask |= 0x400000;
    return mask;
}

void EmRegsDragonball::InstallClockAndChipSelects() {
    Install(kPLLCR, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WritePLL);
    Install(kPLLFSR, 2, &EmRegsDragonball::ReadPLLFSR, &EmRegsDragonball::WritePLL);
    Install(kCSA, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteCSA);
    Install(kCSD, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteCSD);
    if (IsVZ()) {
        Install(kCSCTRL1, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteCSCTRL1);
        Install(kSDCTRL, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteSDCTRL);
    }
}

uint32_t EmRegsDragonball::SystemClockHz() { return DragonballClock::SystemClockHz(Reg16(kPLLCR), Reg16(kPLLFSR), IsVZ()); }

bool EmRegsDragonball::SystemClockStopped() { return Reg16(kPLLCR) & kPllcrDisabled; }

bool EmRegsDragonball::RomChipSelectEnabled() { return Reg16(kCSA) & kCsEnable; }

uint32_t EmRegsDragonball::RomWindowSize() {
    uint16_t csa = Reg16(kCSA);
    // When enabled, the window is 128 KiB shifted by the CSA size field, so a field of 3 gives
    // 0x100000. When disabled, it spans 16 MiB.
    return (csa & kCsEnable) ? 0x20000u << ((csa & kCsSizeMask) >> 1) : 0x1000000u;
}

uint32_t EmRegsDragonball::RomBaseAddress() {
    // CSGBA counts in 8 KiB units. With the chip select off, all ones is returned instead of a
    // base.
    return RomChipSelectEnabled() ? uint32_t(Reg16(kCSGBA)) << 13 : 0xFFFFFFFFu;
}

uint32_t EmRegsDragonball::DynamicRamSize() {
    uint16_t csd = Reg16(kCSD);
    if (IsVZ()) return VZDynamicRamSize(Reg16(kCSCTRL1), csd);
    return 0x8000u << ((csd & kCsdUnprotectedMask) >> 11);
}

void EmRegsDragonball::WritePLL(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    // The EZ advances its timer at the old clock rate, before the session learns the new one;
    // the VZ after.
    if (!IsVZ()) RescheduleTimers();
    // The redraw is asked for even where an external controller owns the screen: the frontend
    // must draw the picture again at the new clock.
    gSystemState.screenDirtyMode = kScreenDirtyAll;
    // PLLCR is stored before the event fires, so anything reading the clock during dispatch sees
    // the new value.
    gSystemClockChangeEvent.Dispatch();
    if (IsVZ()) RescheduleTimers();
    fClockStopped = SystemClockStopped();
}

uint32_t EmRegsDragonball::ReadPLLFSR(emuptr address, int size) {
    // The 32 kHz clock status toggles; boot code waits for it to change.
    SetReg16(kPLLFSR, Reg16(kPLLFSR) ^ kPllfsrClk32);
    return ReadRegisterWords(address, size);
}

void EmRegsDragonball::StoreAndRebuildOnChange(emuptr address, int size, uint32_t value, int32_t offset,
                                               uint16_t mask) {
    uint16_t before = Reg16(offset);
    WriteRegisterWords(address, size, value);
    // A rebuild is requested only when the masked bits change, so rewriting the same size or
    // changing other bits leaves the banks alone.
    if ((before ^ Reg16(offset)) & mask) SessionRequestBankRebuild();
}

void EmRegsDragonball::WriteCSA(emuptr address, int size, uint32_t value) {
    StoreAndRebuildOnChange(address, size, value, kCSA, kCsSizeMask);
}

void EmRegsDragonball::WriteCSD(emuptr address, int size, uint32_t value) {
    StoreAndRebuildOnChange(address, size, value, kCSD, kCsdUnprotectedMask);
    // The write-protect flag is refreshed on every CSD write, whether or not a rebuild was
    // requested.
    gStorageWriteProtect = Reg16(kCSD) & kCsdReadOnly;
}

void EmRegsDragonball::WriteCSCTRL1(emuptr address, int size, uint32_t value) {
    // The mask holds exactly the CSCTRL1 bits that VZDynamicRamSize reads: 0x4000, 0x0040 and
    // 0x0010.
    StoreAndRebuildOnChange(address, size, value, kCSCTRL1, 0x4050);
}

void EmRegsDragonball::WriteSDCTRL(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    UpdateRamMask();
}

void EmRegsDragonball::UpdateRamMask() {
    // Only a VZ running as the m515 derives its RAM mask from SDCTRL; other devices keep their
    // mask.
    if (!IsVZ() || SessionDeviceId() != kPalmM515DeviceId) return;
    uint32_t mask = M515RamMask(Reg16(kSDCTRL));
    // The mask never reaches past the RAM the session allocated.
    if (gRAM.store && mask < gRAM.size) gRAM.mask = mask;
}

void EmRegsDragonball::SessionRequestBankRebuild() {
    // Blocks driven without a processor (host tools, tests) have no run loop to leave.
    if (!gCPU) return;
    if (EmCPUSession* session = gCPU->Session()) session->bankResetScheduled = true;
    // Setting the flag alone does not act on it; the exit makes the run loop return so the
    // scheduled bank reset can be carried out.
    gCPU->RequestExit();
}

uint32_t EmRegsDragonball::SessionClockRate() { return gSession.GetClockFrequency(); }

uint64_t EmRegsDragonball::SessionCycleTotal() {
    if (gCPU && gCPU->Session()) return gCPU->Session()->systemCycles;
    return 0;
}
