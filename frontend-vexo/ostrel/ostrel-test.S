@ The Ostrel test ROM: plain ARM code without Palm OS that exercises every paravirtual device of
@ the Ostrel board. Linked at 0x10000000 (the board's reset address); the card header at offset 0
@ carries the signature 0xFEEDBEEF, the card name "Ostrel test", the company 'Qrvl' and the HAL
@ 'PvPv', so that quarvel-vexo builds the paravirtualised board for it.
@
@ It runs with IRQ and FIQ masked in the CPSR and waits for its devices through the interrupt
@ controller's pending word, sleeping in the system control's idle request in between.
@
@ Output on UART 0 (standard error of the emulator), one line each, in this order:
@   "boot"
@   "ram %08x"      the RAM size read from the system control register
@   "hyp %08x"      the RAM size from hypercall 0
@   "fb %08x"       the display's geometry word
@   "sd none"       without a card, or
@   "sd %08x %08x"  the storage status word and the result code of the sector-0 read, then
@   "sd %08x %08x"  the result code of the sector-1 write and the first word of sector 0
@   "run"           the set-up is done; then, as they happen:
@   "T %08x"        the touch word changed (y << 16 | x, 0xFFFFFFFF with the pen up)
@   "K %08x"        the key mask changed; each newly pressed key also advances the display depth
@
@ The display: a frame buffer at 0x20100000 with a stride of width x 2 bytes (the 16-bit line),
@ depth 4 (RGB565) at first, then 0, 1, 2, 3, 4, ... after each key press. Its bytes never
@ change: byte i of line y is (i + 3 * y) & 0xFF, so each depth shows the same bytes its own way.
@ Palette entry k is red (k * 3) & 0xFF, green (k * 5) & 0xFF, blue (k * 7) & 0xFF.
@
@ The sound: a ring of 1,024 frames (4,096 bytes) at 0x20080000, a square wave of 64 frames:
@ 32 frames of 0x20002000 (both channels +8192), then 32 of 0xE000E000 (both -8192).
@
@ The SD card (when one is inserted): sector 0 is read into 0x20090000 and written back, as it
@ is, to sector 1.
@
@ Mailbox at 0x20000000 (32-bit words):
@   +0x00  0x4F535452 ('OSTR') once the set-up is done
@   +0x04  wake-ups from the idle request
@   +0x08  timer interrupts (the timer counts down 10 ms and is restarted each time)
@   +0x0C  audio half-buffer interrupts (line 6)
@   +0x10  audio buffer-end interrupts (line 7)
@   +0x14  the last key mask
@   +0x18  the last touch word
@   +0x1C  the display depth code

        .equ RAM,        0x20000000
        .equ MAILBOX,    0x20000000
        .equ FRAMEBUF,   0x20100000
        .equ SOUNDRING,  0x20080000
        .equ SECTORBUF,  0x20090000
        .equ IC,         0x30000000
        .equ UART0,      0x30000100
        .equ DISPLAY,    0x30000200
        .equ TOUCH,      0x30000300
        .equ KEYS,       0x30000500
        .equ TIMER,      0x30000600
        .equ AUDIO,      0x30000700
        .equ STORAGE,    0x30000800
        .equ SYSCTL,     0x30000900

        @ Interrupt lines in the controller's words.
        .equ L_TOUCH,    1 << 1
        .equ L_KEYS,     1 << 3
        .equ L_TIMER,    1 << 4
        .equ L_HALF,     1 << 6
        .equ L_END,      1 << 7
        .equ L_STORAGE,  1 << 8
        .equ WAKE_MASK,  L_TOUCH | L_KEYS | L_TIMER | L_HALF | L_END

        .text
        .arm
        .global _start
_start:
        b       reset                   @ +0x00
        .word   0                       @ +0x04
        .word   0xFEEDBEEF              @ +0x08 card header signature
        .word   0                       @ +0x0C
name:   .asciz  "Ostrel test"           @ +0x10 card name, 32 bytes
        .space  32 - (. - name)
maker:  .asciz  "Quarvel"               @ +0x30 manufacturer, 32 bytes
        .space  32 - (. - maker)
        .space  0x80 - (. - _start)
        .word   0x5172766C              @ +0x80 company 'Qrvl'
        .word   0x50765076              @ +0x84 HAL 'PvPv'
        .word   0                       @ +0x88
version:.asciz  "1.0"                   @ +0x8C ROM version, 32 bytes
        .space  32 - (. - version)

reset:
        ldr     r0, =SYSCTL
        ldr     r11, [r0]               @ r11 = RAM size
        add     sp, r11, #RAM           @ stack at the top of RAM
        ldr     r10, =MAILBOX
        mov     r0, #0
        mov     r1, #0x20
1:      subs    r1, r1, #4
        str     r0, [r10, r1]
        bne     1b

        ldr     r0, =s_boot
        bl      puts

        ldr     r0, =s_ram
        mov     r1, r11
        bl      putword

        mov     r0, #0
        cdp     p0, 0, c0, c0, c0, 0    @ hypercall 0: R0 = the RAM size
        mov     r1, r0
        ldr     r0, =s_hyp
        bl      putword

        bl      display_setup
        bl      sound_setup
        bl      sd_test

        ldr     r0, =0x4F535452
        str     r0, [r10]
        ldr     r0, =s_run
        bl      puts

        ldr     r0, =TIMER
        mov     r1, #10
        str     r1, [r0, #8]            @ countdown 10 ms
        ldr     r0, =IC
        ldr     r1, =WAKE_MASK
        str     r1, [r0]

        mvn     r8, #0                  @ r8 = last touch word shown (none yet)
        mov     r9, #0                  @ r9 = last key mask
main_loop:
        ldr     r0, =IC
        ldr     r4, [r0, #4]            @ pending
        ldr     r1, =WAKE_MASK
        ands    r4, r4, r1
        bne     serve
        ldr     r0, =SYSCTL
        str     r0, [r0, #4]            @ idle until an unmasked line rises
        ldr     r1, [r10, #4]
        add     r1, r1, #1
        str     r1, [r10, #4]
        b       main_loop

serve:
        tst     r4, #L_TIMER
        beq     2f
        ldr     r0, =TIMER
        str     r0, [r0]                @ acknowledge
        mov     r1, #10
        str     r1, [r0, #8]            @ and count down again
        ldr     r1, [r10, #8]
        add     r1, r1, #1
        str     r1, [r10, #8]
2:      tst     r4, #L_HALF | L_END
        beq     3f
        ldr     r0, =AUDIO
        mov     r1, #0
        tst     r4, #L_HALF
        orrne   r1, r1, #1
        ldrne   r2, [r10, #0x0C]
        addne   r2, r2, #1
        strne   r2, [r10, #0x0C]
        tst     r4, #L_END
        orrne   r1, r1, #2
        ldrne   r2, [r10, #0x10]
        addne   r2, r2, #1
        strne   r2, [r10, #0x10]
        str     r1, [r0]                @ acknowledge lines 6 and 7
3:      tst     r4, #L_TOUCH
        beq     4f
        ldr     r0, =TOUCH
        ldr     r1, [r0]                @ reading acknowledges
        cmp     r1, r8
        beq     4f
        mov     r8, r1
        str     r1, [r10, #0x18]
        ldr     r0, =s_touch
        bl      putword
4:      tst     r4, #L_KEYS
        beq     main_loop
        ldr     r0, =KEYS
        str     r0, [r0]                @ acknowledge
        ldr     r1, [r0]
        cmp     r1, r9
        beq     main_loop
        bic     r5, r1, r9              @ newly pressed keys
        mov     r9, r1
        str     r1, [r10, #0x14]
        ldr     r0, =s_key
        bl      putword
        cmp     r5, #0
        beq     main_loop
        ldr     r1, [r10, #0x1C]        @ next depth: 4 -> 0 -> 1 -> 2 -> 3 -> 4 ...
        add     r1, r1, #1
        cmp     r1, #5
        movhs   r1, #0
        str     r1, [r10, #0x1C]
        ldr     r0, =DISPLAY
        str     r1, [r0, #8]
        b       main_loop

@ Geometry, palette, frame buffer, depth 4.
display_setup:
        push    {r4-r8, lr}
        ldr     r7, =DISPLAY
        ldr     r1, [r7, #0x10]
        ldr     r0, =s_fb
        bl      putword
        ldr     r1, [r7, #0x10]
        ldr     r2, =0x1FF
        and     r4, r1, r2
        add     r4, r4, #1
        mov     r4, r4, lsl #2          @ r4 = width
        and     r5, r2, r1, lsr #9
        add     r5, r5, #1
        mov     r5, r5, lsl #2          @ r5 = height
        mov     r6, r4, lsl #1          @ r6 = stride, the 16-bit line
        mov     r0, #0                  @ palette: k in bits 24-31, 0xRRGGBB below
1:      and     r1, r0, #0xFF           @ red (k * 3)
        add     r1, r1, r1, lsl #1
        and     r1, r1, #0xFF
        mov     r2, r0, lsl #2          @ green (k * 5)
        add     r2, r2, r0
        and     r2, r2, #0xFF
        rsb     r3, r0, r0, lsl #3      @ blue (k * 7)
        and     r3, r3, #0xFF
        orr     r3, r3, r2, lsl #8
        orr     r3, r3, r1, lsl #16
        orr     r3, r3, r0, lsl #24
        str     r3, [r7, #0x0C]
        add     r0, r0, #1
        cmp     r0, #256
        bne     1b
        ldr     r8, =FRAMEBUF           @ bytes: (i + 3 * y) & 0xFF
        mov     r2, #0                  @ y
2:      add     r3, r2, r2, lsl #1      @ 3 * y
        mov     r1, #0                  @ i
3:      add     r0, r1, r3
        strb    r0, [r8, r1]
        add     r1, r1, #1
        cmp     r1, r6
        bne     3b
        add     r8, r8, r6
        add     r2, r2, #1
        cmp     r2, r5
        bne     2b
        ldr     r0, =FRAMEBUF
        str     r0, [r7, #0x00]
        str     r6, [r7, #0x04]
        mov     r0, #4
        str     r0, [r7, #0x08]
        str     r0, [r10, #0x1C]
        pop     {r4-r8, pc}

@ The square wave, then the ring: address first, the length enables it.
sound_setup:
        ldr     r0, =SOUNDRING
        ldr     r2, =0x20002000
        ldr     r3, =0xE000E000
        mov     r1, #0
1:      tst     r1, #32
        streq   r2, [r0, r1, lsl #2]
        strne   r3, [r0, r1, lsl #2]
        add     r1, r1, #1
        cmp     r1, #1024
        bne     1b
        ldr     r1, =AUDIO
        str     r0, [r1, #8]
        mov     r0, #4096
        str     r0, [r1, #4]
        bx      lr

@ Sector 0 to memory, and back out to sector 1.
sd_test:
        push    {r4-r5, lr}
        ldr     r4, =STORAGE
        ldr     r5, [r4]
        tst     r5, #0x80000000
        bne     1f
        ldr     r0, =s_nosd
        bl      puts
        pop     {r4-r5, pc}
1:      str     r4, [r4]                @ acknowledge the media change
        ldr     r0, =SECTORBUF
        str     r0, [r4, #8]
        mov     r0, #0
        str     r0, [r4, #4]            @ read sector 0
        ldr     r2, [r4, #8]            @ result
        mov     r1, r5
        ldr     r0, =s_sd
        bl      putpair
        ldr     r0, =SECTORBUF
        str     r0, [r4, #8]
        ldr     r0, =0x80000001
        str     r0, [r4, #4]            @ write sector 1
        ldr     r1, [r4, #8]
        ldr     r2, =SECTORBUF
        ldr     r2, [r2]
        ldr     r0, =s_sd
        bl      putpair
        pop     {r4-r5, pc}

@ puts(r0): the string and a line end.
puts:
        ldr     r2, =UART0
1:      ldrb    r1, [r0], #1
        cmp     r1, #0
        strneb  r1, [r2]
        bne     1b
        mov     r1, #10
        strb    r1, [r2]
        bx      lr

@ putword(r0 = text, r1 = value): "text %08x" and a line end.
putword:
        push    {lr}
        bl      puttext
        bl      puthex
        mov     r1, #10
        strb    r1, [r2]
        pop     {pc}

@ putpair(r0 = text, r1, r2): "text %08x %08x" and a line end.
putpair:
        push    {r4, lr}
        mov     r4, r2
        bl      puttext
        bl      puthex
        mov     r1, #' '
        strb    r1, [r2]
        mov     r1, r4
        bl      puthex
        mov     r1, #10
        strb    r1, [r2]
        pop     {r4, pc}

@ puttext(r0): the string and a space; keeps r1, leaves r2 = UART0.
puttext:
        ldr     r2, =UART0
        push    {r1}
1:      ldrb    r1, [r0], #1
        cmp     r1, #0
        strneb  r1, [r2]
        bne     1b
        mov     r1, #' '
        strb    r1, [r2]
        pop     {r1}
        bx      lr

@ puthex(r1): eight hex digits; leaves r2 = UART0.
puthex:
        ldr     r2, =UART0
        mov     r3, #28
1:      mov     r0, r1, lsr r3
        and     r0, r0, #15
        cmp     r0, #10
        addlo   r0, r0, #'0'
        addhs   r0, r0, #'a' - 10
        strb    r0, [r2]
        subs    r3, r3, #4
        bpl     1b
        bx      lr

s_boot:  .asciz "boot"
s_ram:   .asciz "ram"
s_hyp:   .asciz "hyp"
s_fb:    .asciz "fb"
s_nosd:  .asciz "sd none"
s_sd:    .asciz "sd"
s_run:   .asciz "run"
s_touch: .asciz "T"
s_key:   .asciz "K"
        .align  2
        .ltorg
