// The 68000's exception processing after the program around the core has decided that a frame
// is to be built: supervisor switch, frame, vector fetch, trace cleared. Shared by the quarvel
// processor and by the test devices of the core's own tests.
#pragma once

#include <cstdint>

#include "m68k/M68kState.h"

// Mem: WriteWord(address, value), WriteLong(address, value), ReadVector(address).
// The status register must be packed already: the frame stacks regs.sr as it stands.
template <class Mem>
void M68kEnterExceptionFrame(int32_t vector) {
    uint32_t base;
    if (!regs.s) {
        regs.s = 1;
        regs.usp = regs.reg[15];
        base = regs.isp;
    } else {
        base = regs.reg[15];
    }
    if (vector == 2 || vector == 3) {
        // Access information, access address and instruction register are not kept.
        regs.reg[15] = base - 14;
        const uint32_t sp = regs.reg[15];
        Mem::WriteWord(sp, 0);
        Mem::WriteLong(sp + 2, 0);
        Mem::WriteWord(sp + 6, 0);
        Mem::WriteWord(sp + 8, regs.sr);
        Mem::WriteLong(sp + 10, regs.pc);
    } else {
        regs.reg[15] = base - 6;
        const uint32_t sp = regs.reg[15];
        Mem::WriteWord(sp, regs.sr);
        Mem::WriteLong(sp + 2, regs.pc);
    }
}

inline void M68kExceptionEntered() {
    regs.specialflags &= ~(kSpecialTraceArmed | kSpecialTraceDue);
    regs.m = 0;
    regs.t1 = 0;
    regs.t0 = 0;
}
