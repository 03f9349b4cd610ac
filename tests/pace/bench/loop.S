| The PACE benchmark's loop of fifteen instructions, as compiled 68k applications spend their
| time: long, word and byte loads and stores through A0 (one long at 2 modulo 4), arithmetic,
| a MOVEM pair through the stack, a compare with a branch not taken and the counted branch. The
| benchmark enters it at `loop` (offset 2) with its own D0 and A0; as a Linux program (for
| qemu-m68k) _start runs it kIterations times on a scratch block and exits.
    .equ    kIterations, 5000000
    .text
    .globl  _start
_start:
    bra.s   setup
loop:
    move.l  (%a0), %d1
    add.l   %d1, %d2
    move.w  4(%a0), %d3
    eor.w   %d2, %d3
    move.w  %d3, 6(%a0)
    move.b  %d2, 8(%a0)
    addq.l  #3, %d1
    move.l  %d1, (%a0)
    move.l  %d2, 10(%a0)
    movem.l %d1-%d3, -(%sp)
    movem.l (%sp)+, %d4-%d6
    cmp.l   %d4, %d1
    bne.s   failed
    subq.l  #1, %d0
    bne.s   loop
    moveq   #1, %d0         | exit(0)
    moveq   #0, %d1
    trap    #0
failed:
    moveq   #1, %d0         | exit(1): MOVEM lost a register
    moveq   #1, %d1
    trap    #0
setup:
    move.l  #kIterations, %d0
    lea     scratch, %a0
    bra.s   loop

    .data
    .balign 4
scratch:
    .fill   16, 1, 0
