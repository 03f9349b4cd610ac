| The benchmark's ten-instruction loop: register arithmetic, a shift, a store and a load through
| A0, SWAP, NOT and the counted branch. The benchmark enters it at `loop` (offset 2) with its
| own D0 and A0; as a Linux program (for qemu-m68k) _start runs it kIterations times on a scratch
| long and exits.
    .equ    kIterations, 10000000
    .text
    .globl  _start
_start:
    bra.s   setup
loop:
    add.l   %d1, %d2
    eor.l   %d2, %d3
    lsl.l   #3, %d3
    addq.l  #7, %d1
    move.l  %d3, (%a0)
    add.l   (%a0), %d2
    swap    %d2
    not.w   %d3
    subq.l  #1, %d0
    bne.s   loop
    moveq   #1, %d0         | exit(0)
    moveq   #0, %d1
    trap    #0
setup:
    move.l  #kIterations, %d0
    lea     scratch, %a0
    bra.s   loop

    .data
scratch:
    .long   0
