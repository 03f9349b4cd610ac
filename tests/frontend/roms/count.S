// Boot code that keeps changing registers and RAM, so that a restored session shows whether it
// goes on exactly where it was saved: D0 counts, D1 sums, and RAM at 0x2000 holds the count.
    .text
    .globl _start
_start:
    move.w  #0x2700, %sr
    lea     0x3000, %sp
    moveq   #0, %d0
    moveq   #0, %d1
1:  addq.l  #1, %d0
    add.l   %d0, %d1
    move.l  %d0, 0x2000
    move.l  %d1, 0x2004
    bra.s   1b
