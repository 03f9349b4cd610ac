// Entry points for the session tests, at fixed offsets from the start of the code so that the
// tests can find them: each is one bra.w (4 bytes).
    .text
    .globl _start
_start:
    bra.w   idle        // +0   the reset entry: interrupts off, wait forever
    bra.w   answer      // +4   a nested call: D0 := 42, then the return trap
    bra.w   runaway     // +8   a nested call that never returns
    bra.w   memmgr      // +12  ends a memory-manager operation after D1 + 1 loops
    bra.w   resets      // +16  the RESET instruction
    bra.w   callback    // +20  a nested call that calls the host routine at A0 twice

idle:
    move.w  #0x2700, %sr
1:  bra.s   1b

answer:
    moveq   #42, %d0
    trap    #12
    bra.s   answer

runaway:
    lea     0x2000, %a1
1:  movem.l (%a1), %d0-%d7/%a2-%a6
    bra.s   1b

// The memory manager's globals lie at 0x1000 in these tests: the busy word at +40.
memmgr:
1:  dbra    %d1, 1b
    move.l  #0, 0x1028
2:  bra.s   2b

resets:
    reset
1:  bra.s   1b

callback:
    jsr     (%a0)
    jsr     (%a0)
    trap    #12
    bra.s   callback
