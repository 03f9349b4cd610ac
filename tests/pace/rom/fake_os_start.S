// The fake Palm OS's 68k entry points (FakeOs.h); the system calls themselves are in fake_os.c.
#include "FakeOs.h"

    .section .text.entry, "ax"
    .globl _start
_start:
    bra.w   boot            // FAKEOS_BOOT
    bra.w   dispatch        // FAKEOS_DISPATCH

// Entered through PACE from the ARM boot with A7 = FAKEOS_STACK_TOP.
boot:
    jsr     FakeOsBoot
// The application's event loop: each EvtGetEvent is the point where the host may make its calls.
event_loop:
    tst.w   FAKEOS_CFG_BUSY
    bne.s   event_loop
    pea     -1.w            // timeout: wait for ever
    pea     FAKEOS_EVENT
    trap    #15
    .word   0xA11D          // EvtGetEvent
    addq.l  #8, %sp
    bra.s   event_loop

// A system call handed over by PACE's callout: D1 the trap word, the caller's arguments above
// the return address, as for a 68k function. The result in D0; A0 keeps its value unless the
// call answers a pointer (FakeOsDispatch's third argument points at A0's stack slot).
dispatch:
    move.l  %a0, -(%sp)
    pea     (%sp)
    pea     12(%sp)
    move.l  %d1, -(%sp)
    jsr     FakeOsDispatch
    lea     12(%sp), %sp
    movea.l (%sp)+, %a0
    rts

// UInt32 FakeOsCall(UInt32 proc, const UInt16* params, UInt32 words): calls a procedure pointer
// the way Palm OS code does, with the given parameter words on the stack (the first lowest);
// returns D0.
    .text
    .globl FakeOsCall
FakeOsCall:
    movem.l %d2-%d7/%a2-%a6, -(%sp)
    movea.l 44+4(%sp), %a2
    movea.l 44+8(%sp), %a0
    move.l  44+12(%sp), %d2
    move.l  %d2, %d3
    add.l   %d3, %d3
    adda.l  %d3, %a0
    bra.s   2f
1:  move.w  -(%a0), -(%sp)
2:  dbra    %d2, 1b
    jsr     (%a2)
    adda.l  %d3, %sp
    movem.l (%sp)+, %d2-%d7/%a2-%a6
    rts
