@ A ROM with a fake PACE and a fake Palm OS for the paravirtual board (linked and mapped at
@ 0x10000000):
@ - at 0 the boot code sets SP to RAM + 1 MiB, R0 to the state block (RAM + 0x1000) and calls
@   PACE's entry, or first boots the fake Palm OS when the block's PC is 0 (see below); when PACE
@   returns it sets R3 = 0xEE and loops;
@ - PACE's 104-byte entry code at 0x1000, the nine callout branches at their distances from
@   it (syscall B, divu BL, trap 0 BLX to a Thumb stub at a word (H = 0), trap 8 BLX to a
@   Thumb stub at a halfword (H = 1), the rest B); the entry's own conditional branch lies
@   inside the code;
@ - the callout stubs from 0x8000, 16 bytes each: stub i sets R3 = i + 1 and loops, except the
@   syscall stub, which hands the call to the fake Palm OS (syscall_dispatch) and returns
@   through LR, so the 68k program carries on after its trap;
@ - the fake Palm OS (tests/pace/rom/FakeOs.h): its ARM system calls and system-call tables
@   from 0x7000 and 0x9000, a card header at 0x10000 (so that quarvel-vexo builds the
@   paravirtual board for this ROM) and the 68k OS from 0x10100. The image is 0x18000 bytes.
@ The callouts, in the order the search resolves them: 0 syscall, 1 divu, 2 divs, 3 illegal,
@ 4 line 1010, 5 line 1111, 6 trap 0, 7 trap 8, 8 unimplemented instruction.
#include "FakeOs.h"

    .syntax unified
    .arm
    .text

    .equ    RAM_BASE, FAKEOS_RAM_BASE

@ The exception vectors fall into this code: an abort taken inside PACE enters PACE again from
@ its state block.
    .global _start
_start:
boot:
    mov     sp, #RAM_BASE
    add     sp, sp, #0x100000
    mov     r0, #RAM_BASE
    add     r0, r0, #0x1000
    bl      start_block
    mov     r3, #0xEE
    b       .

@ Runs the state block at R0 in PACE. A block without a PC, or one the fake Palm OS left (a
@ reset), boots the fake Palm OS: a PC in its code, or the return sentinel, which the block
@ holds from the return of a system call's dispatcher until its callout puts the caller's PC
@ back (a reset between the two is a reset of the OS like any other).
start_block:
    ldr     r1, [r0, #68]
    cmp     r1, #0
    beq     1f
    cmn     r1, #0x10               @ 0xFFFFFFF0, the return sentinel
    beq     1f
    ldr     r2, =FAKEOS_CODE
    sub     r2, r1, r2
    cmp     r2, #FAKEOS_ROM_SIZE - FAKEOS_CODE_OFFSET
    bhs     pace_entry
1:  push    {r0, lr}
    ldr     r1, =FAKEOS_BOOT
    str     r1, [r0, #68]
    ldr     r1, =FAKEOS_STACK_TOP
    str     r1, [r0, #64]
    bl      arm_os_boot
    pop     {r0, lr}
    b       pace_entry
    .ltorg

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
@ The ARM side of the fake Palm OS.
    .org    0x7000

@ PACE's system-call callout (R1 the trap word): the call runs as a function of the 68k OS. Its
@ return address (the return sentinel) goes onto the 68k stack, PC to the OS's dispatcher with
@ the trap word in D1, and PACE is entered again to run it; when it has returned, PC goes back
@ to the caller's next instruction and the callout returns through LR (PACE's return word, or
@ whoever called the callout). The state block comes from PACE's frame, as at PACE's return
@ word: R0 need not have survived a native system call the host made at the marker.
syscall_dispatch:
    ldr     r0, [sp]
    push    {r4-r6, lr}
    mov     r6, r0
    ldr     r4, [r6, #68]           @ the caller's PC, past the trap word
    ldr     r5, [r6, #64]           @ A7
    sub     r5, r5, #4
    str     r5, [r6, #64]
    mvn     r12, #0                 @ 0xFFFFFFF0, big-endian
    strb    r12, [r5]
    strb    r12, [r5, #1]
    strb    r12, [r5, #2]
    mov     r12, #0xF0
    strb    r12, [r5, #3]
    str     r1, [r6, #8]            @ D1
    ldr     r12, =FAKEOS_DISPATCH
    str     r12, [r6, #68]
    mov     r0, r6
    bl      pace_entry
    str     r4, [r6, #68]
    mov     r0, r6
    pop     {r4-r6, lr}
    bx      lr

@ Palm OS 5's globals behind R9 with the system-call tables below them, the feature table with
@ the OS version, and the UI start-up called the way Palm OS 5 calls it.
arm_os_boot:
    push    {r4, lr}
    ldr     r9, =FAKEOS_ARM_GLOBALS
    ldr     r1, =syscall_table_4
    str     r1, [r9, #-4]
    ldr     r1, =syscall_table_8
    str     r1, [r9, #-8]
    ldr     r1, =syscall_table_12
    str     r1, [r9, #-12]
    ldr     r12, =FAKEOS_FEATURES
    ldr     r1, =0x70737973         @ 'psys'
    mov     r2, #1
    ldr     r3, =FAKEOS_OS_VERSION
    stmia   r12!, {r1-r3}
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
    mov     r4, #FAKEOS_FEATURE_ROWS - 1
1:  stmia   r12!, {r1-r3}
    subs    r4, r4, #1
    bne     1b
    mov     r0, #FAKEOS_BOOT_AUTO_OFF
    bl      set_auto_off_call
    ldr     r12, =FAKEOS_CFG_SLEEP
    ldr     r1, [r12]
    cmp     r1, #0
    blne    sleep_call
    bl      ui_startup_call
    pop     {r4, pc}

set_auto_off_call:
    ldr     r12, [r9, #-8]
    ldr     pc, [r12, #0x8C8]
sleep_call:
    ldr     r12, [r9, #-8]
    ldr     pc, [r12, #0x8D8]
ui_startup_call:
    ldr     r12, [r9, #-12]
    ldr     pc, [r12, #0x55C]

@ 0x88C8: UInt16 SysSetAutoOffTime(UInt16 seconds): the new time in, the old one back.
sys_set_auto_off:
    ldr     r12, =FAKEOS_AUTO_OFF
    ldr     r1, [r12]
    str     r0, [r12]
    mov     r0, r1
    bx      lr

@ 0x88D8: SysSleep: counts the times the device went to sleep.
sys_sleep:
    ldr     r12, =FAKEOS_SLEEPS
    ldr     r1, [r12]
    add     r1, r1, #1
    str     r1, [r12]
    bx      lr

@ 0xC55C: the UI start-up.
ui_startup:
    ldr     r12, =FAKEOS_UI_STARTED
    mov     r1, #1
    str     r1, [r12]
    bx      lr

@ 0x8424: Err FtrGet(UInt32 creator, UInt16 number, UInt32* valueP).
ftr_get:
    push    {r4-r6, lr}
    ldr     r12, =FAKEOS_FTR_GET_ERROR
    ldr     r4, [r12]
    cmp     r4, #0
    bne     9f
    ldr     r12, =FAKEOS_FEATURES
    add     r3, r12, #FAKEOS_FEATURE_ROWS * 12
1:  ldmia   r12!, {r4-r6}           @ creator, number, value
    cmp     r4, r0
    cmpeq   r5, r1
    beq     2f
    cmp     r12, r3
    blo     1b
    ldr     r4, =0x0C02             @ no such feature
    b       9f
2:  str     r6, [r2]
    mov     r4, #0
9:  mov     r0, r4
    pop     {r4-r6, pc}

@ 0x843C: Err FtrSet(UInt32 creator, UInt16 number, UInt32 value).
ftr_set:
    push    {r4-r7, lr}
    ldr     r12, =FAKEOS_FTR_SET_ERROR
    ldr     r4, [r12]
    cmp     r4, #0
    bne     9f
    ldr     r12, =FAKEOS_FEATURES
    add     r3, r12, #FAKEOS_FEATURE_ROWS * 12
    mov     r7, #0                  @ the first free row
1:  ldmia   r12, {r4-r6}
    cmp     r4, r0
    cmpeq   r5, r1
    beq     3f                      @ known: a new value
    cmp     r4, #0
    cmpeq   r7, #0
    moveq   r7, r12
    add     r12, r12, #12
    cmp     r12, r3
    blo     1b
    movs    r12, r7
    ldreq   r4, =0x0102             @ not enough space
    beq     9f
3:  stmia   r12, {r0-r2}
    mov     r4, #0
9:  mov     r0, r4
    pop     {r4-r7, pc}

@ Every other system call: an error.
syscall_unimplemented:
    mvn     r0, #0
    bx      lr
    .ltorg

@ The stubs, callout i at 0x8000 + 16 * i.
    .org    0x8000
stub_syscall:
    mov     r3, #1
    b       syscall_dispatch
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

@ The system-call tables, 1,024 entries each: R9 - 4, - 8 and - 12 hold their addresses.
    .macro  unimplemented_entries from, to
    .rept   (\to - \from) / 4
    .word   syscall_unimplemented
    .endr
    .endm

    .org    0x9000
syscall_table_4:
    unimplemented_entries 0, 0x1000
syscall_table_8:
    unimplemented_entries 0, 0x424
    .word   ftr_get                 @ 0x424
    unimplemented_entries 0x428, 0x43C
    .word   ftr_set                 @ 0x43C
    unimplemented_entries 0x440, 0x8C8
    .word   sys_set_auto_off        @ 0x8C8
    unimplemented_entries 0x8CC, 0x8D8
    .word   sys_sleep               @ 0x8D8
    unimplemented_entries 0x8DC, 0x1000
syscall_table_12:
    unimplemented_entries 0, 0x55C
    .word   ui_startup              @ 0x55C
    unimplemented_entries 0x560, 0x1000

@ The card header of the fake Palm OS's ROM.
    .org    0x10000
card_header:
    .word   0
    .word   0
    .word   0xFEEDBEEF              @ signature
    .word   0
1:  .asciz  "Fake PACE"             @ card name, 32 bytes
    .space  32 - (. - 1b)
2:  .asciz  "Quarvel"               @ manufacturer, 32 bytes
    .space  32 - (. - 2b)
    .space  0x80 - (. - card_header)
    .word   0x5172766C              @ company 'Qrvl'
    .word   0x50765076              @ HAL 'PvPv'
    .word   0
3:  .asciz  "1.0"                   @ ROM version, 32 bytes
    .space  32 - (. - 3b)

@ The 68k OS.
    .org    FAKEOS_CODE_OFFSET
    .incbin "pace_fake_os.bin"
    .org    FAKEOS_ROM_SIZE
