@ The ROM's five runtime routines (unsigned and signed division, the same by ten, word block
@ copy) with a driver that calls each on a table of operands and lays the results out in
@ memory: R0 and R1 after every division, the destination bytes after every copy (cleared
@ first, with one guard word). Runs two ways from one image:
@ - as a Linux program under qemu-arm (entry _start): the results are written to stdout;
@ - as the ROM of the paravirtual board (reset at offset 0), where the board patches the
@   routines' first words with host calls: the results go to RAM at 0x20000000, their length
@   to R11, then R3 = 0xEE and the code loops.
    .syntax unified
    .arm
    .text

rom_reset:
    b       rom_start

    .globl  _start
_start:
    sub     sp, sp, #8192
    mov     r10, sp
    bl      run_cases
    mov     r0, #1
    mov     r1, r10
    mov     r2, r11
    mov     r7, #4              @ write
    svc     #0
    mov     r0, #0
    mov     r7, #1              @ exit
    svc     #0

rom_start:
    ldr     sp, =0x20100000
    ldr     r10, =0x20000000
    bl      run_cases
    mov     r3, #0xEE
rom_done:
    b       rom_done

run_cases:
    push    {r4-r9, lr}
    mov     r11, #0
    adr     r4, div_cases
    adr     r5, div_cases_end
    adr     r8, routines
1:  cmp     r4, r5
    bhs     2f
    ldmia   r4!, {r0, r1, r6}
    ldr     r12, [r8, r6, lsl #2]
    blx     r12
    add     r12, r10, r11
    stmia   r12, {r0, r1}
    add     r11, r11, #8
    b       1b
2:  adr     r4, copy_cases
    adr     r5, copy_cases_end
3:  cmp     r4, r5
    bhs     5f
    ldmia   r4!, {r6, r7}       @ length, source offset
    add     r9, r6, #7          @ the bytes rounded up to words, and the guard word
    bic     r9, r9, #3
    add     r0, r10, r11
    mov     r1, #0
    mov     r2, #0
4:  str     r2, [r0, r1]
    add     r1, r1, #4
    cmp     r1, r9
    blo     4b
    adr     r1, copy_source
    add     r1, r1, r7
    mov     r2, r6
    bl      block_copy
    add     r11, r11, r9
    b       3b
5:  pop     {r4-r9, pc}

div0:
    mvn     r0, #0
    mvn     r1, #0
    bx      lr

routines:
    .word   udiv, sdiv, udiv10, sdiv10

@ R0 (divisor or value), R1 (dividend), routine
div_cases:
    .word   0, 5, 0
    .word   1, 0, 0
    .word   7, 100, 0
    .word   3, 0xFFFFFFFF, 0
    .word   0xFFFFFFFF, 0xFFFFFFFE, 0
    .word   0x10000, 0x12345678, 0
    .word   0x80000000, 0xFFFFFFFF, 0
    .word   13, 13, 0
    .word   0x1F, 0x7FFFFFFF, 0
    .word   0, 5, 1
    .word   0xFFFFFFFF, 0x80000000, 1
    .word   7, -100, 1
    .word   -7, 100, 1
    .word   -7, -100, 1
    .word   3, 0x7FFFFFFF, 1
    .word   0x80000000, 5, 1
    .word   1, -1, 1
    .word   0x80000000, 0x80000000, 1
    .word   0, 0, 2
    .word   9, 0, 2
    .word   10, 0, 2
    .word   0xFFFFFFFF, 0, 2
    .word   123456789, 0, 2
    .word   0x80000000, 0, 2
    .word   0, 0, 3
    .word   -1, 0, 3
    .word   -10, 0, 3
    .word   -11, 0, 3
    .word   0x80000000, 0, 3
    .word   0x7FFFFFFF, 0, 3
    .word   99, 0, 3
div_cases_end:

@ length, source offset (word-aligned, as the routine wants)
copy_cases:
    .word   0, 0
    .word   1, 4
    .word   3, 8
    .word   4, 0
    .word   15, 12
    .word   31, 0
    .word   32, 4
    .word   33, 8
    .word   100, 16
    .word   129, 0
copy_cases_end:

copy_source:
    .set    n, 0
    .rept   160
    .byte   (n * 37 + 11) & 0xFF
    .set    n, n + 1
    .endr

    .align  2
udiv:
    .word   0xE3A02000, 0xE070C1A1, 0x3A000020, 0xE070C421, 0x3A00000F, 0xE1A00400, 0xE38224FF, 0xE070C221
    .word   0x3A000017, 0xE070C421, 0x3A000009, 0xE1A00400, 0xE38228FF, 0xE070C421, 0x21A00400, 0x23822CFF
    .word   0xE070C221, 0x3A00000E, 0xE270C000
    bcs     div0
    .word   0x21A00420, 0xE070C3A1, 0x20411380, 0xE0A22002
    .word   0xE070C321, 0x20411300, 0xE0A22002, 0xE070C2A1, 0x20411280, 0xE0A22002, 0xE070C221, 0x20411200
    .word   0xE0A22002, 0xE070C1A1, 0x20411180, 0xE0A22002, 0xE070C121, 0x20411100, 0xE0A22002, 0xE070C0A1
    .word   0x20411080, 0xE0A22002, 0xE070C001, 0x20411000, 0xE0B22002, 0x2AFFFFE5, 0xE1A00002, 0xE12FFF1E
sdiv:
    .word   0xE2102480, 0x42600000, 0xE0323041, 0x22611000, 0xE070C1A1, 0x3A000020, 0xE070C421, 0x3A00000F
    .word   0xE1A00400, 0xE38224FF, 0xE070C221, 0x3A000017, 0xE070C421, 0x3A000009, 0xE1A00400, 0xE38228FF
    .word   0xE070C421, 0x21A00400, 0x23822CFF, 0xE070C221, 0x3A00000E, 0xE270C000
    bcs     div0
    .word   0x21A00420
    .word   0xE070C3A1, 0x20411380, 0xE0A22002, 0xE070C321, 0x20411300, 0xE0A22002, 0xE070C2A1, 0x20411280
    .word   0xE0A22002, 0xE070C221, 0x20411200, 0xE0A22002, 0xE070C1A1, 0x20411180, 0xE0A22002, 0xE070C121
    .word   0x20411100, 0xE0A22002, 0xE070C0A1, 0x20411080, 0xE0A22002, 0xE070C001, 0x20411000, 0xE0B22002
    .word   0x2AFFFFE5, 0xE0320FC3, 0xE0800FA3, 0x22611000, 0xE12FFF1E
udiv10:
    .word   0xE240100A, 0xE0400120, 0xE0800220, 0xE0800420, 0xE0800820, 0xE1A001A0
    .word   0xE0802100, 0xE0511082, 0x52800001, 0x4281100A, 0xE12FFF1E
sdiv10:
    .word   0xE1B03000, 0x42600000, 0xE240100A, 0xE0400120, 0xE0800220, 0xE0800420, 0xE0800820, 0xE1A001A0
    .word   0xE0802100, 0xE0511082, 0x52800001, 0x4281100A, 0xE1B03003, 0x42600000, 0x42611000, 0xE12FFF1E
block_copy:
    .word   0xE92D4010, 0xE2522020, 0x3A000005, 0x28B15018, 0x28A05018, 0x28B15018, 0x28A05018, 0x22522020
    .word   0x2AFFFFF9, 0xE1B0CE02, 0x28B15018, 0x28A05018, 0x48B10018, 0x48A00018, 0xE8BD4010, 0xE1B0CF02
    .word   0x24913004, 0x24803004, 0x012FFF1E, 0xE1B02F82, 0x44D12001, 0x24D13001, 0x24D1C001, 0x44C02001
    .word   0x24C03001, 0x24C0C001, 0xE12FFF1E
    .ltorg
