// Entry points, exception entry and the register-level helpers of the fake Palm OS; the rest
// is in fakeos.c. Everything runs in supervisor mode with interrupts masked.
#include "FakePalmOS.h"

    .section .text.entry, "ax"
    .globl _start
_start:
    bra.w   reset           // FAKEOS_ENTRY_RESET
    bra.w   memmgr_busy     // FAKEOS_ENTRY_MEMMGR
    bra.w   idle            // FAKEOS_ENTRY_IDLE
    bra.w   copy            // FAKEOS_ENTRY_COPY
    bra.w   paste           // FAKEOS_ENTRY_PASTE

reset:
    move.w  #0x2700, %sr
    // As a VZ boot loader does before it touches RAM: the DRAM chip select opened to its whole
    // size (CSCTRL1, then CSD). The session tests' board just keeps the values.
    move.w  #0x4050, 0xFFFFF10A
    move.w  #0x1A00, 0xFFFFF116
    jsr     FakeOsBoot      // never returns

// The OS interrupted inside a memory-manager operation: it finishes after D1 + 1 loops.
memmgr_busy:
1:  dbra    %d1, 1b
    clr.l   FAKEOS_MEMMGR_BUSY
idle:
    bra.s   idle

copy:
    trap    #15
    .word   0xA370
    bra.s   idle

paste:
    pea     FAKEOS_STATE+0x20
    clr.w   -(%sp)
    trap    #15
    .word   0xA10C
    addq.l  #6, %sp
    bra.s   idle

    .text
// TRAP #15: the trap word follows the TRAP instruction. The C dispatcher gets the word, the
// saved registers (D0-D7, A0-A6, which it may change) and the caller's parameters, which lie
// above the 6-byte exception frame.
    .globl FakeOsTrapEntry
FakeOsTrapEntry:
    movem.l %d0-%d7/%a0-%a6, -(%sp)
    movea.l %sp, %a2
    movea.l 62(%sp), %a1
    moveq   #0, %d0
    move.w  (%a1), %d0
    addq.l  #2, 62(%sp)
    pea     66(%a2)
    move.l  %a2, -(%sp)
    move.l  %d0, -(%sp)
    jsr     FakeOsDispatch
    lea     12(%sp), %sp
    movem.l (%sp)+, %d0-%d7/%a0-%a6
    rte

// Any other exception: the vector's number goes into the log, then the OS idles.
    .globl FakeOsUnexpected
FakeOsUnexpected:
    move.w  #0x2700, %sr
    jsr     FakeOsLogUnexpected
1:  bra.s   1b

// UInt32 FakeOsCallProc(UInt32 proc, UInt32 arg): calls proc(UInt16 0x1234, UInt32 arg) the
// way Palm OS code calls a code pointer.
    .globl FakeOsCallProc
FakeOsCallProc:
    movea.l 4(%sp), %a0
    move.l  8(%sp), -(%sp)
    move.w  #0x1234, -(%sp)
    jsr     (%a0)
    addq.l  #6, %sp
    rts

// UInt32 FakeOsCallWithParams(UInt32 proc, const void* params, UInt32 bytes): calls proc with a
// copy of the (even number of) parameter bytes on the stack, as Palm OS code calls a procedure
// pointer; returns D0.
    .globl FakeOsCallWithParams
FakeOsCallWithParams:
    movem.l %d2-%d7/%a2-%a6, -(%sp)
    movea.l 44+4(%sp), %a2
    movea.l 44+8(%sp), %a0
    move.l  44+12(%sp), %d3
    adda.l  %d3, %a0
    move.l  %d3, %d2
    lsr.l   #1, %d2
    bra.s   2f
1:  move.w  -(%a0), -(%sp)
2:  dbra    %d2, 1b
    jsr     (%a2)
    adda.l  %d3, %sp
    movem.l (%sp)+, %d2-%d7/%a2-%a6
    rts

// UInt32 FakeOsTrap(UInt32 trapWord, UInt32 refNum): a library or system call made by the OS
// itself, with the reference number as its only (16-bit) parameter; returns D0. The trap word
// goes into a RAM trampoline (code in ROM cannot write itself), which jumps back through A1.
    .globl FakeOsTrap
FakeOsTrap:
    movem.l %d2-%d7/%a2-%a6, -(%sp)
    move.l  44+8(%sp), %d1
    move.w  %d1, -(%sp)
    lea     FAKEOS_TRAMPOLINE, %a0
    move.w  #0x4E4F, (%a0)
    move.w  44+4+2+2(%sp), 2(%a0)
    move.w  #0x4ED1, 4(%a0)     // JMP (A1): the parameters stay right above the stack pointer
    lea     1f(%pc), %a1
    jmp     (%a0)
1:  addq.l  #2, %sp
    movem.l (%sp)+, %d2-%d7/%a2-%a6
    rts

// UInt32 FakeOsTrapLong(UInt32 trapWord, UInt32 param): a call with one 32-bit parameter.
    .globl FakeOsTrapLong
FakeOsTrapLong:
    movem.l %d2-%d7/%a2-%a6, -(%sp)
    move.l  44+8(%sp), -(%sp)
    lea     FAKEOS_TRAMPOLINE, %a0
    move.w  #0x4E4F, (%a0)
    move.w  44+4+4+2(%sp), 2(%a0)
    move.w  #0x4ED1, 4(%a0)
    lea     1f(%pc), %a1
    jmp     (%a0)
1:  addq.l  #4, %sp
    movem.l (%sp)+, %d2-%d7/%a2-%a6
    rts

// The clobber test trap: every register but A7 changes before the inner call, and comes back.
    .globl FakeOsClobber
FakeOsClobber:
    movem.l %d0-%d7/%a0-%a6, -(%sp)
    move.l  #0x11111111, %d0
    move.l  #0x22222222, %d1
    move.l  #0x33333333, %d2
    move.l  #0x44444444, %d3
    move.l  #0x55555555, %d4
    move.l  #0x66666666, %d5
    move.l  #0x77777777, %d6
    move.l  #0x88888888, %d7
    movea.l #0x99999999, %a0
    movea.l #0xAAAAAAAA, %a1
    movea.l #0xBBBBBBBB, %a2
    movea.l #0xCCCCCCCC, %a3
    movea.l #0xDDDDDDDD, %a4
    movea.l #0xEEEEEEEE, %a5
    movea.l #0x12345678, %a6
    trap    #15
    .word   FAKEOS_TRAP_INNER
    movem.l (%sp)+, %d0-%d7/%a0-%a6
    rts

// The event loop: the OS's event calls, forever. The wait for events is marked in the event
// manager's globals, as the host's input delivery expects.
    .globl FakeOsEventLoop
FakeOsEventLoop:
1:  clr.w   -(%sp)              // EvtSysEventAvail(false)
    trap    #15
    .word   0xA2CD
    addq.l  #2, %sp
    pea     50                  // EvtGetEvent(event record, 50 ticks)
    pea     FAKEOS_STATE+0x100
    trap    #15
    .word   0xA11D
    addq.l  #8, %sp
    tst.w   FAKEOS_CFG_NO_WAIT
    bne.s   2f
    move.b  #1, FAKEOS_EVT_WAITING
2:  pea     50                  // SysEvGroupWait(0, 0, 0, 0, 50 ticks)
    clr.l   -(%sp)
    clr.l   -(%sp)
    clr.l   -(%sp)
    clr.l   -(%sp)
    trap    #15
    .word   0xA2CB
    lea     20(%sp), %sp
    clr.b   FAKEOS_EVT_WAITING
    trap    #15                 // EvtGetPen: one of the calls at which host input goes in
    .word   0xA253
    addq.l  #1, FAKEOS_LOOPS
    bra.s   1b
