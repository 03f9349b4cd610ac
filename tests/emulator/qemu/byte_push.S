// How a 68000 caller lays out the parameters (UInt8 a, UInt16 b, UInt32 c) of a Palm OS call:
// pushed last to first, the byte with a byte push. Writes the number of bytes pushed (32-bit)
// and the 8 bytes from the new stack pointer up to standard output, then exits (Linux system
// calls, for qemu-m68k).
    .text
    .globl _start
_start:
    move.l  %sp, %d7
    move.l  #0x11223344, -(%sp)
    move.w  #0x5566, -(%sp)
    move.b  #0x77, -(%sp)
    sub.l   %sp, %d7
    move.l  %d7, -(%sp)
    moveq   #4, %d0         // write(1, sp, 12)
    moveq   #1, %d1
    move.l  %sp, %d2
    moveq   #12, %d3
    trap    #0
    moveq   #1, %d0         // exit(0)
    moveq   #0, %d1
    trap    #0
