// Frames for the stack trace: _start calls outer, outer calls middle, middle calls a routine
// it copied into RAM, which spins there. outer and middle end in RTS followed by a MacsBug
// name (a length byte, the characters, a zero); outer's name holds a byte with bit 7 set.
// Frame sizes: the RAM routine's frame reaches 40 bytes up to middle's, middle's 8 to outer's.
    .text
    .globl _start
_start:
    move.w  #0x2700, %sr
    lea     0x3000, %sp
    move.l  #0, %a6
    jsr     outer
1:  bra.s   1b
    // No RTS within 1024 bytes of _start's call: its name is not found.
    .space  1040
outer:
    link.w  %a6, #0
    jsr     middle
    unlk    %a6
    rts
    .byte   0x85
    .ascii  "out\xe5r"
    .byte   0
    .even
middle:
    link.w  %a6, #-32
    move.l  #0x11223344, -4(%a6)
    move.l  #0x4E56FFF8, 0x2000     // link.w %a6, #-8
    move.w  #0x60FE, 0x2004         // bra.s to itself
    jsr     0x2000
    unlk    %a6
    rts
    .byte   0x86
    .ascii  "middle"
    .byte   0
    .even
