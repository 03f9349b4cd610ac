// Smallest boot code: interrupts off, a stack in RAM, then wait forever. The ROM kit places it
// at its link address and points the card headers' reset vector at it.
    .text
    .globl _start
_start:
    move.w  #0x2700, %sr
    lea     0x3000, %sp
1:  bra.s   1b
