/*
 * Owns the single register set and the unpacked condition-code words, and converts them to and
 * from the packed status register. Code that reads regs.sr calls PackStatusRegister first, and a
 * new regs.sr takes effect only through UnpackStatusRegister.
 */
#include "m68k/M68kState.h"

M68kRegisters regs;
uint32_t flagC, flagZ, flagN, flagV, flagX;

void PackStatusRegister() {
    regs.sr = static_cast<uint16_t>(regs.t1 << 15 | regs.t0 << 14 | regs.s << 13 | regs.m << 12 |
                                    (regs.intmask & 7) << 8 | flagX << 4 | flagN << 3 |
                                    flagZ << 2 | flagV << 1 | flagC);
}

void UnpackStatusRegister() {
    const uint16_t sr = regs.sr;
    const uint8_t oldS = regs.s;
    regs.t1 = (sr >> 15) & 1;
    regs.t0 = (sr >> 14) & 1;
    regs.s = (sr >> 13) & 1;
    regs.m = (sr >> 12) & 1;
    regs.intmask = (sr >> 8) & 7;
    flagX = (sr >> 4) & 1;
    flagN = (sr >> 3) & 1;
    flagZ = (sr >> 2) & 1;
    flagV = (sr >> 1) & 1;
    flagC = sr & 1;
    // A7 always holds the active stack pointer, so a change of S parks it in the old mode's slot
    // (isp or usp) and loads the new mode's pointer.
    if (regs.s != oldS) {
        if (oldS) {
            regs.isp = regs.reg[15];
            regs.reg[15] = regs.usp;
        } else {
            regs.usp = regs.reg[15];
            regs.reg[15] = regs.isp;
        }
    }
    if (regs.t1 || regs.t0) {
        regs.specialflags |= kSpecialTraceArmed | kSpecialIntRecheck;
    } else {
        regs.specialflags &= ~(kSpecialTraceArmed | kSpecialTraceDue);
        regs.specialflags |= kSpecialIntRecheck;
    }
}
