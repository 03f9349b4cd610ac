| The processor benchmark's workload: a register-and-memory loop of moves, arithmetic, logic,
| shifts, compares, branches, a subroutine call and loads and stores of a small table, as
| compiled Palm OS code mixes them. Branch outcomes depend only on the loop counters, so every
| outer iteration runs the same instructions; D7 counts the outer iterations.
    .text
    .globl  _start
_start:
    moveq   #0, %d7
    lea     table(%pc), %a1
outer:
    movea.l %a1, %a0
    moveq   #31, %d6
inner:
    move.l  (%a0), %d0
    add.l   %d0, %d1
    move.w  %d1, %d2
    lsl.w   #3, %d2
    eor.w   %d2, %d3
    andi.l  #0x00FF00FF, %d3
    or.w    %d0, %d4
    sub.l   %d3, %d5
    cmp.l   %d5, %d1
    move.l  %d1, (%a0)+
    btst    #0, %d6
    beq.s   1f
    addq.l  #1, %d5
    asr.l   #1, %d4
1:  move.w  %d4, -2(%a0)
    bsr.s   mix
    tst.w   %d4
    swap    %d1
    dbra    %d6, inner
    addq.l  #1, %d7
    bra.s   outer

mix:
    move.l  %d5, -(%sp)
    add.w   %d0, %d2
    lea     4(%a1), %a2
    move.b  (%a2), %d5
    ext.w   %d5
    move.l  (%sp)+, %d5
    rts

    .balign 4
table:
    .space  128
