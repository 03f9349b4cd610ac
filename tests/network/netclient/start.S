| Entry of the NetLib client program, and the one way it calls NetLib: a library trap with the
| parameters at A7, as a 68000 caller of Palm OS pushes them.
#include "NetClient.h"

    .text
    .globl _start
_start:
    move.l #NETCLIENT_STACK, %sp
    jsr NetClientMain
1:  bra.s 1b

| UInt32 NetCall(UInt32 trapWord, const void* params, UInt32 length): copies the parameter
| bytes to the stack, runs the trap and returns its D0. The trap word is written into the
| instruction stream: the program runs from RAM.
    .globl NetCall
NetCall:
    movem.l %d2/%a2, -(%sp)
    move.l 12(%sp), %d0
    move.w %d0, trapWord
    move.l 16(%sp), %a0
    move.l 20(%sp), %d1
    move.l %sp, %a2
    sub.l %d1, %sp
    move.l %sp, %a1
    bra.s 2f
1:  move.b (%a0)+, (%a1)+
2:  subq.l #1, %d1
    bcc.s 1b
    trap #15
trapWord:
    .word 0
    move.l %a2, %sp
    movem.l (%sp)+, %d2/%a2
    rts

    .section .note.GNU-stack,"",@progbits
