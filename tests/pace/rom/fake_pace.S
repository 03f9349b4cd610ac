@ A ROM with a fake PACE for the paravirtual board (linked at 0, mapped at the ROM base):
@ - at 0 the boot code sets SP to RAM + 1 MiB, R0 to the state block (RAM + 0x1000), calls
@   PACE's entry and, when PACE returns, sets R3 = 0xEE and loops;
@ - PACE's 104-byte entry code at 0x1000, the nine callout branches at their distances from
@   it (syscall B, divu BL, trap 0 BLX to a Thumb stub at a word (H = 0), trap 8 BLX to a
@   Thumb stub at a halfword (H = 1), the rest B); the entry's own conditional branch lies
@   inside the code;
@ - the callout stubs from 0x8000, 16 bytes each: stub i sets R3 = i + 1 and loops; the
@   syscall stub instead stores R1 (the trap word) into the block's D0 and returns through LR,
@   so the 68k program carries on after its trap. The image is 0x9000 bytes.
@ The callouts, in the order the search resolves them: 0 syscall, 1 divu, 2 divs, 3 illegal,
@ 4 line 1010, 5 line 1111, 6 trap 0, 7 trap 8, 8 unimplemented instruction.
    .syntax unified
    .arm
    .text

    .equ    RAM_BASE, 0x20000000

boot:
    mov     sp, #RAM_BASE
    add     sp, sp, #0x100000
    mov     r0, #RAM_BASE
    add     r0, r0, #0x1000
    bl      pace_entry
    mov     r3, #0xEE
    b       .

@ The entry code: the 68k interpreter's dispatch loop as the search expects it, word for word.
    .org    0x1000
pace_entry:
    push    {r0, r4-r11, lr}
    ldr     r0, [sp]
    ldr     r10, [r0, #68]          @ PC
    ldr     r4, [r0, #72]           @ SR
    add     r5, r0, #4              @ D0
    add     r6, r0, #36             @ A0
    ldrh    r7, [r10], #2
    add     r11, pc, #68
    b       1f
    .inst   0xE3140CC0              @ tst r4, #0xC000 (PACE's rotation, not the assembler's)
    bne     pace_entry + 0x5D4C
1:  lsl     r8, r7, #8
    orr     r8, r8, r7, lsr #8
    .inst   0xE2080CF0              @ and r0, r8, #0xF000 (likewise)
    ldr     r0, [r11, r0, lsr #10]
    ldrh    r7, [r10], #2
    add     pc, r11, r0
    ldr     r0, [sp]
    sub     r10, r10, #2
    str     r10, [r0, #68]
    str     r4, [r0, #72]
    str     r8, [r0]
    ldr     r9, [sp, #24]
    mov     r0, #0
    pop     {r1, r4-r11, lr}
    bx      lr

@ The callout branches, by distance from the entry.
    .org    0x1000 + 0x2D34
    b       stub_divs
    .org    0x1000 + 0x2D88
    bl      stub_divu
    .org    0x1000 + 0x5AE0
    blx     stub_trap0
    .org    0x1000 + 0x5B1C
    blx     stub_trap8
    .org    0x1000 + 0x5B6C
    b       stub_syscall
    .org    0x1000 + 0x5CF0
    b       stub_line1010
    .org    0x1000 + 0x5D2C
    b       stub_line1111
    .org    0x1000 + 0x5DE8
    b       stub_illegal
    .org    0x1000 + 0x5E08
    b       stub_unimplemented

@ The stubs, callout i at 0x8000 + 16 * i.
    .org    0x8000
stub_syscall:
    mov     r3, #1
    str     r1, [r0, #4]            @ D0 = the trap word
    bx      lr
    .org    0x8010
stub_divu:
    mov     r3, #2
    b       .
    .org    0x8020
stub_divs:
    mov     r3, #3
    b       .
    .org    0x8030
stub_illegal:
    mov     r3, #4
    b       .
    .org    0x8040
stub_line1010:
    mov     r3, #5
    b       .
    .org    0x8050
stub_line1111:
    mov     r3, #6
    b       .
    .org    0x8060
    .thumb
    .thumb_func
stub_trap0:
    movs    r3, #7
    b       .
    .org    0x8072
    .thumb_func
stub_trap8:
    movs    r3, #8
    b       .
    .arm
    .org    0x8080
stub_unimplemented:
    mov     r3, #9
    b       .

    .org    0x9000
