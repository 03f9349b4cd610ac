// Boot code of the GDB stub's test ROM: a counter in D1, stored at 0x1000 on every pass, so
// a write watchpoint on 0x1000 fires on each pass with a new value.
    .text
    .globl _start
_start:
    move.w  #0x2700, %sr
    lea     0x8000, %sp
    lea     0x1000, %a0
    moveq   #0, %d1
    .globl  count
count:
    addq.l  #1, %d1
    .globl  store
store:
    move.l  %d1, (%a0)
    .globl  after_store
after_store:
    nop
    bra.s   count
