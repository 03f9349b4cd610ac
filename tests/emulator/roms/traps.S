// Palm OS system calls in both forms for the trap-dispatch tests, and a stand-in for the OS
// side: a TRAP #15 handler and one routine. Entry points at fixed offsets, one bra.w each.
    .text
    .globl _start
_start:
    bra.w   idle            // +0   the reset entry
    bra.w   via_trap        // +4   trap 0xA0C0 through TRAP #15, then D6 := 0x600D
    bra.w   via_jsr         // +8   the same call through the trap table at (0x400).w
    bra.w   recurse_call    // +12  trap 0xA0C0 whose OS routine calls the same site D4 more times
    bra.w   bad_trap        // +16  TRAP #15 followed by 0x1234, outside the trap space
    bra.w   event_loop      // +20  the OS's event call 0xA253, forever; D3 counts the calls
    bra.w   jsr_a0          // +24  JSR (A0), then D6 := 0x600D
    bra.w   jsr_a1_plain    // +28  JSR (A1) without the table loads before it, then D6 := 0x600D
    bra.w   os_routine      // +32  the OS routine: D5 += 1
    bra.w   os_trap         // +36  the OS's TRAP #15 handler
    bra.w   library_trap    // +40  library trap 0xA805 (index 5) of the library at (A7)

idle:
    move.w  #0x2700, %sr
1:  bra.s   1b

via_trap:
    trap    #15
    .word   0xA0C0
    move.l  #0x600D, %d6
1:  bra.s   1b

// Trap 0xA0C0 has index 0xC0: its table entry lies 0x300 bytes into the table.
via_jsr:
    movea.l (0x0400).w, %a1
    movea.l 0x300(%a1), %a1
    jsr     (%a1)
    move.l  #0x600D, %d6
1:  bra.s   1b

recurse_call:
    bsr.s   site
    move.l  #0x600D, %d6
1:  bra.s   1b
site:
    trap    #15
    .word   0xA0C0
    rts

bad_trap:
    trap    #15
    .word   0x1234
    move.l  #0x600D, %d6
1:  bra.s   1b

library_trap:
    trap    #15
    .word   0xA805
1:  bra.s   1b

event_loop:
    trap    #15
    .word   0xA253
    addq.l  #1, %d3
    bra.s   event_loop

jsr_a0:
    jsr     (%a0)
    move.l  #0x600D, %d6
1:  bra.s   1b

jsr_a1_plain:
    jsr     (%a1)
    move.l  #0x600D, %d6
1:  bra.s   1b

// The OS dispatcher steps over the trap word and runs the routine, which re-enters the call
// site while D4 counts down: the OS calling itself before the first call returned.
os_trap:
    addq.l  #2, 2(%sp)
    bsr.s   os_routine
    rte

os_routine:
    tst.l   %d4
    beq.s   1f
    subq.l  #1, %d4
    bsr.s   site
1:  addq.l  #1, %d5
    rts
