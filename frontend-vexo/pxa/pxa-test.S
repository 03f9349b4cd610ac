@ The PXA test ROM: plain ARM code without Palm OS for the PXA255 board whose HAL is 'hspr'
@ (320 x 320 display). Linked at 0, the processor's reset address; the card header at offset 0
@ carries the signature 0xFEEDBEEF, the card name "PXA test", the company 'Palm' and the HAL
@ 'hspr', so that quarvel-vexo builds the PXA board for it. The code starts at 0x100.
@
@ The card header covers the exception vectors at 0, so the ROM turns the MMU on with a flat map
@ of 1 MiB sections (physical = virtual, uncached) and takes its exceptions through the high
@ vectors: the section at 0xFFF00000 maps the last MiB of the first 16 MiB of RAM, where the
@ vector page is copied. IRQs come from OS-timer match 0 only; FIQs are never unmasked.
@
@ What it does:
@ - The display: an RGB565 frame of 320 x 320 at FRAMEBUF, scanned out by LCD DMA channel 0 from
@   one descriptor at DESC that links to itself. The picture, pixel (x, y):
@     background  red (x >> 3) & 31, green (y >> 2) & 63, blue ((x + y) >> 4) & 31
@     SD strip    y 0-7, all x: 0x8410 without a card, 0x07E0 after the card was read,
@                 0xF800 when talking to the card failed
@     key boxes   key id k (1-10): x 7 + 31 (k - 1) to 30 + 31 (k - 1), y 288-311;
@                 0x2104 while released, 0xFFE0 while pressed
@     pen dots    each pen sample at pixel (x, y) paints the 3 x 3 square around (cx, cy) 0xFFFF,
@                 where cx, cy are x, y clamped to 1-318 (so the dots stay on the screen)
@ - The OS timer: match 0 interrupts every TICK counts (3,690 counts of the 3.6864 MHz clock,
@   about 1 ms); the handler moves the match on by TICK and counts. Between interrupts the core
@   sleeps in the idle power mode.
@ - On every tick the main loop polls the hard keys (GPIO inputs, a pressed key reads 0) and
@   redraws the boxes of the keys that changed; polls the pen-down line (GPIO 50) and, while the
@   pen is down, reads X and Y from the WM9712L digitiser through the AC97 controller (one
@   polled conversion each) and paints a dot; and watches the card-detect line (GPIO 10, 0 = a
@   card is in the slot).
@ - When a card appears: the SD start-up through the MMC controller (CMD0, CMD8, ACMD41 until
@   ready, CMD2, CMD3, CMD7, CMD16), a single-block read of sector 0 (CMD17) and a two-block read
@   of sectors 1 and 2 (CMD18, CMD12), by polling the receive FIFO. The card is never written.
@
@ RAM map (physical = virtual):
@   0xA0000000  the mailbox (below)
@   0xA0000100  the LCD descriptor (16 bytes)
@   0xA0000400  sector 0 as read (512 bytes)
@   0xA0000600  sectors 1 and 2 as read (1,024 bytes)
@   0xA0004000  the first-level page table (16 KiB)
@   0xA0100000  the frame buffer (204,800 bytes)
@   0xA0FE0000  top of the supervisor stack; 0xA0FEC000 IRQ stack; 0xA0FEF000 abort stack
@   0xA0FF0000  the vector page, seen at 0xFFFF0000
@
@ Mailbox at 0xA0000000 (32-bit words; the PXA has no console for a test ROM to print on):
@   +0x00  0x50584154 ('PXAT') once the set-up is done; 0x4641494C ('FAIL') after an
@          unexpected exception
@   +0x04  OS-timer interrupts taken
@   +0x08  OSCR when the timer was started
@   +0x0C  OSCR read in the last timer interrupt
@   +0x10  the keys held: bit k - 1 for key id k
@   +0x14  key presses seen (a key going from released to pressed)
@   +0x18  the last pen position in pixels, y << 16 | x; 0xFFFFFFFF while the pen is up
@   +0x1C  the last X conversion as read from the digitiser's read-back register (0x7A)
@   +0x20  the last Y conversion, the same way
@   +0x24  pen samples taken
@   +0x28  the codec's vendor id, register 0x7C << 16 | register 0x7E
@   +0x2C  SD: 0 no card, 1 the card was read, 0x100 | command index of the command that failed
@   +0x30  SD: the OCR of the last ACMD41
@   +0x34  SD: the relative card address
@   +0x38  SD: CRC-32 (zlib's) of sector 0
@   +0x3C  SD: CRC-32 of sectors 1 and 2 together
@   +0x40  wake-ups from the idle mode
@   +0x44  timer interrupts that found the next match already passed (the match is then set
@          TICK counts after the counter)
@   +0x48  digitiser conversions that did not arrive within DIGITISER_WAIT counts
@   +0x4C  the card-detect level last acted on (GPIO 10's bit of GPLR0; 0xFFFFFFFF at start)
@   +0x50  the unexpected exception: 1 undefined instruction, 2 SWI, 3 prefetch abort,
@          4 data abort, 5 the reserved vector, 6 FIQ
@   +0x54  its return address (lr as the exception left it)
@   +0x58  the fault address register

        .equ RAM,           0xA0000000
        .equ MAILBOX,       RAM
        .equ DESC,          RAM + 0x100
        .equ SECTOR0,       RAM + 0x400
        .equ SECTORS12,     RAM + 0x600
        .equ PAGETABLE,     RAM + 0x4000
        .equ FRAMEBUF,      RAM + 0x100000
        .equ STACK_SVC,     RAM + 0xFE0000
        .equ STACK_IRQ,     RAM + 0xFEC000
        .equ STACK_ABT,     RAM + 0xFEF000
        .equ VECTOR_MIB,    RAM + 0xF00000      @ mapped at 0xFFF00000
        .equ VECTORS,       RAM + 0xFF0000      @ seen at 0xFFFF0000

        .equ WIDTH,         320
        .equ HEIGHT,        320
        .equ LINE,          WIDTH * 2
        .equ FRAME_BYTES,   WIDTH * HEIGHT * 2

        .equ TICK,          3690                @ OS-timer counts per interrupt
        .equ DIGITISER_WAIT, 2048               @ OS-timer counts, several audio periods

        @ Mailbox offsets.
        .equ M_MAGIC,       0x00
        .equ M_TICKS,       0x04
        .equ M_OSCR_START,  0x08
        .equ M_OSCR_LAST,   0x0C
        .equ M_KEYS,        0x10
        .equ M_PRESSES,     0x14
        .equ M_PEN,         0x18
        .equ M_PEN_X,       0x1C
        .equ M_PEN_Y,       0x20
        .equ M_SAMPLES,     0x24
        .equ M_CODEC_ID,    0x28
        .equ M_SD,          0x2C
        .equ M_SD_OCR,      0x30
        .equ M_SD_RCA,      0x34
        .equ M_SD_CRC0,     0x38
        .equ M_SD_CRC12,    0x3C
        .equ M_WAKEUPS,     0x40
        .equ M_LATE,        0x44
        .equ M_PEN_ERRORS,  0x48
        .equ M_CARD_DETECT, 0x4C
        .equ M_FAULT,       0x50
        .equ M_FAULT_LR,    0x54
        .equ M_FAULT_FAR,   0x58

        @ Colours (RGB565).
        .equ C_NO_CARD,     0x8410
        .equ C_CARD_OK,     0x07E0
        .equ C_CARD_FAIL,   0xF800
        .equ C_KEY_UP,      0x2104
        .equ C_KEY_DOWN,    0xFFE0
        .equ C_PEN,         0xFFFF

        @ Blocks and their registers.
        .equ AC97,          0x40500000
        .equ AC97_GCR,      0x0C
        .equ AC97_CAR,      0x20
        .equ AC97_CODEC,    0x200               @ primary codec: register r at + 2r
        .equ OST,           0x40A00000
        .equ OST_OSMR0,     0x00
        .equ OST_OSCR,      0x10
        .equ OST_OSSR,      0x14
        .equ OST_OIER,      0x1C
        .equ IC,            0x40D00000
        .equ IC_ICMR,       0x04
        .equ IC_ICLR,       0x08
        .equ IC_ICCR,       0x14
        .equ GPIO,          0x40E00000
        .equ GPIO_GPLR0,    0x00
        .equ GPIO_GPLR1,    0x04
        .equ GPIO_GPDR0,    0x0C
        .equ GPIO_GPDR1,    0x10
        .equ MMC,           0x41100000
        .equ MMC_STRPCL,    0x00
        .equ MMC_STAT,      0x04
        .equ MMC_CLKRT,     0x08
        .equ MMC_CMDAT,     0x10
        .equ MMC_RESTO,     0x14
        .equ MMC_RDTO,      0x18
        .equ MMC_BLKLEN,    0x1C
        .equ MMC_NOB,       0x20
        .equ MMC_CMD,       0x30
        .equ MMC_ARGH,      0x34
        .equ MMC_ARGL,      0x38
        .equ MMC_RES,       0x3C
        .equ MMC_RXFIFO,    0x40
        .equ LCD,           0x44000000
        .equ LCD_LCCR0,     0x000
        .equ LCD_LCCR1,     0x004
        .equ LCD_LCCR2,     0x008
        .equ LCD_LCCR3,     0x00C
        .equ LCD_FDADR0,    0x200

        .equ IRQ_OST0,      1 << 26             @ interrupt controller line of OS-timer match 0
        .equ PIN_CARD,      1 << 10             @ GPIO 10 in bank 0
        .equ PIN_PEN,       1 << 18             @ GPIO 50 in bank 1
        .equ KEY_PINS,      (1 << 2) | (1 << 5) | (1 << 7) | (1 << 11) | (1 << 13) | (1 << 14) | (1 << 19) | (1 << 20) | (1 << 21) | (1 << 22)

        @ MMC: CMDAT response types and data bits, STAT bits.
        .equ R_NONE,        0
        .equ R_48,          1
        .equ R_136,         2
        .equ R_48_NO_CRC,   3
        .equ CMDAT_DATA,    1 << 2
        .equ CMDAT_INIT,    1 << 6
        .equ STAT_CMD_ERRORS, (1 << 1) | (1 << 5) @ response time-out, response CRC error
        .equ STAT_READ_ERRORS, (1 << 0) | (1 << 3) @ read time-out, read CRC error
        .equ STAT_RECV_FIFO, 1 << 7
        .equ STAT_DATA_DONE, 1 << 11

        .text
        .arm
        .global _start
_start:
        b       reset                   @ +0x00 reset
        .word   0                       @ +0x04
        .word   0xFEEDBEEF              @ +0x08 card header signature
        .word   0                       @ +0x0C
name:   .asciz  "PXA test"              @ +0x10 card name, 32 bytes
        .space  32 - (. - name)
maker:  .asciz  "Quarvel"               @ +0x30 manufacturer, 32 bytes
        .space  32 - (. - maker)
        .space  0x80 - (. - _start)
        .word   0x50616C6D              @ +0x80 company 'Palm'
        .word   0x68737072              @ +0x84 HAL 'hspr'
        .word   0                       @ +0x88
version:.asciz  "1.0"                   @ +0x8C ROM version, 32 bytes
        .space  32 - (. - version)
        .space  0x100 - (. - _start)

reset:
        msr     cpsr_c, #0xD7           @ abort mode, IRQ and FIQ masked
        ldr     sp, =STACK_ABT
        msr     cpsr_c, #0xDB           @ undefined mode: the same stack, both end the ROM
        ldr     sp, =STACK_ABT
        msr     cpsr_c, #0xD2           @ IRQ mode
        ldr     sp, =STACK_IRQ
        msr     cpsr_c, #0xD3           @ supervisor mode
        ldr     sp, =STACK_SVC

        ldr     r10, =MAILBOX
        mov     r0, #0
        mov     r1, #0x100
1:      subs    r1, r1, #4
        str     r0, [r10, r1]
        bne     1b
        mvn     r0, #0
        str     r0, [r10, #M_PEN]
        str     r0, [r10, #M_CARD_DETECT]

        bl      mmu_setup
        bl      display_setup
        bl      inputs_setup
        bl      card_poll
        bl      timer_setup

        ldr     r0, =0x50584154
        str     r0, [r10, #M_MAGIC]
        mrs     r0, cpsr
        bic     r0, r0, #0x80           @ take IRQs
        msr     cpsr_c, r0

        mov     r9, #0                  @ r9 = the tick count last served
main_loop:
        mov     r0, #1
        mcr     p14, 0, r0, c7, c0, 0   @ idle until an interrupt
        ldr     r1, [r10, #M_WAKEUPS]
        add     r1, r1, #1
        str     r1, [r10, #M_WAKEUPS]
        ldr     r1, [r10, #M_TICKS]
        cmp     r1, r9
        beq     main_loop
        mov     r9, r1
        bl      keys_poll
        bl      pen_poll
        bl      card_poll
        b       main_loop

@ The flat section map, the vector page and the MMU with high vectors.
mmu_setup:
        push    {r4-r9, lr}
        ldr     r0, =PAGETABLE
        ldr     r1, =0xC12              @ section, read/write, domain 0, uncached
        mov     r2, #0
1:      orr     r3, r1, r2, lsl #20
        str     r3, [r0, r2, lsl #2]
        add     r2, r2, #1
        cmp     r2, #4096
        bne     1b
        ldr     r3, =VECTOR_MIB + 0xC12
        add     r2, r0, #0x3F00
        str     r3, [r2, #0xFC]         @ entry 4095: 0xFFF00000
        ldr     r1, =vectors
        ldr     r2, =VECTORS
        ldmia   r1!, {r3-r9, r12}
        stmia   r2!, {r3-r9, r12}
        ldmia   r1!, {r3-r9, r12}
        stmia   r2!, {r3-r9, r12}
        mcr     p15, 0, r0, c2, c0, 0   @ translation table base
        mov     r1, #3
        mcr     p15, 0, r1, c3, c0, 0   @ domain 0: manager
        mcr     p15, 0, r1, c8, c7, 0   @ forget the TLBs
        mrc     p15, 0, r1, c1, c0, 0
        orr     r1, r1, #0x2000         @ high vectors
        orr     r1, r1, #0x1            @ MMU on
        mcr     p15, 0, r1, c1, c0, 0
        mrc     p15, 0, r1, c2, c0, 0   @ wait for the change to take effect
        mov     r1, r1
        sub     pc, pc, #4
        pop     {r4-r9, pc}

@ The vector page, copied to VECTORS: each vector loads its handler from the word 0x20 further.
vectors:
        ldr     pc, [pc, #0x18]
        ldr     pc, [pc, #0x18]
        ldr     pc, [pc, #0x18]
        ldr     pc, [pc, #0x18]
        ldr     pc, [pc, #0x18]
        ldr     pc, [pc, #0x18]
        ldr     pc, [pc, #0x18]
        ldr     pc, [pc, #0x18]
        .word   reset, on_undefined, on_swi, on_prefetch_abort
        .word   on_data_abort, on_reserved, on_irq, on_fiq

on_undefined:
        mov     r12, #1
        b       fault
on_swi:
        mov     r12, #2
        b       fault
on_prefetch_abort:
        mov     r12, #3
        b       fault
on_data_abort:
        mov     r12, #4
        b       fault
on_reserved:
        mov     r12, #5
        b       fault
on_fiq:
        mov     r12, #6
@ An unexpected exception: record it, stop the timer and sleep for good (IRQs stay masked).
fault:
        ldr     r11, =MAILBOX
        str     r12, [r11, #M_FAULT]
        str     lr, [r11, #M_FAULT_LR]
        mrc     p15, 0, r12, c6, c0, 0
        str     r12, [r11, #M_FAULT_FAR]
        ldr     r12, =0x4641494C
        str     r12, [r11, #M_MAGIC]
        ldr     r11, =OST
        mov     r12, #0
        str     r12, [r11, #OST_OIER]
        mov     r12, #0xF
        str     r12, [r11, #OST_OSSR]
1:      mov     r12, #1
        mcr     p14, 0, r12, c7, c0, 0
        b       1b

@ OS-timer match 0: acknowledge, move the match on, count.
on_irq:
        sub     lr, lr, #4
        push    {r0-r3, r12, lr}
        ldr     r0, =OST
        ldr     r1, [r0, #OST_OSSR]
        tst     r1, #1
        beq     9f
        ldr     r2, [r0, #OST_OSCR]
        ldr     r1, [r0, #OST_OSMR0]
        ldr     r3, =TICK
        add     r1, r1, r3
        ldr     r12, =MAILBOX
        subs    r3, r1, r2              @ is the next match still ahead of the counter?
        bgt     1f
        ldr     r3, =TICK
        add     r1, r2, r3
        ldr     r3, [r12, #M_LATE]
        add     r3, r3, #1
        str     r3, [r12, #M_LATE]
1:      str     r1, [r0, #OST_OSMR0]    @ the next match first: clearing the status while
        mov     r1, #1                  @ the counter still equals the match would set it again
        str     r1, [r0, #OST_OSSR]
        ldr     r1, [r12, #M_TICKS]
        add     r1, r1, #1
        str     r1, [r12, #M_TICKS]
        str     r2, [r12, #M_OSCR_LAST]
9:      ldmfd   sp!, {r0-r3, r12, pc}^

timer_setup:
        ldr     r0, =OST
        mov     r1, #0xF
        str     r1, [r0, #OST_OSSR]
        ldr     r1, [r0, #OST_OSCR]
        str     r1, [r10, #M_OSCR_START]
        ldr     r2, =TICK
        add     r1, r1, r2
        str     r1, [r0, #OST_OSMR0]
        mov     r1, #1
        str     r1, [r0, #OST_OIER]
        ldr     r0, =IC
        mov     r1, #0
        str     r1, [r0, #IC_ICLR]      @ every line to IRQ
        str     r1, [r0, #IC_ICCR]
        mov     r1, #IRQ_OST0
        str     r1, [r0, #IC_ICMR]
        bx      lr

@ The picture, the descriptor and the LCD controller.
display_setup:
        push    {r4, lr}
        ldr     r0, =FRAMEBUF
        mov     r2, #0                  @ y
1:      mov     r1, #0                  @ x
2:      mov     r3, r1, lsr #3
        and     r3, r3, #31             @ red
        mov     r12, r2, lsr #2
        and     r12, r12, #63           @ green
        orr     r3, r12, r3, lsl #6
        add     r12, r1, r2
        mov     r12, r12, lsr #4
        and     r12, r12, #31           @ blue
        orr     r3, r12, r3, lsl #5
        strh    r3, [r0], #2
        add     r1, r1, #1
        cmp     r1, #WIDTH
        bne     2b
        add     r2, r2, #1
        cmp     r2, #HEIGHT
        bne     1b

        mov     r4, #0
3:      mov     r0, r4
        mov     r1, #0
        bl      draw_key_box
        add     r4, r4, #1
        cmp     r4, #10
        bne     3b
        ldr     r0, =C_NO_CARD
        bl      draw_card_strip

        ldr     r0, =DESC
        str     r0, [r0, #0]            @ FDADR: the descriptor links to itself
        ldr     r1, =FRAMEBUF
        str     r1, [r0, #4]            @ FSADR
        mov     r1, #0
        str     r1, [r0, #8]            @ FIDR
        ldr     r1, =FRAME_BYTES
        str     r1, [r0, #12]           @ LDCMD: the length, no interrupts
        ldr     r1, =LCD
        ldr     r2, =WIDTH - 1
        str     r2, [r1, #LCD_LCCR1]    @ pixels per line - 1
        ldr     r2, =HEIGHT - 1
        str     r2, [r1, #LCD_LCCR2]    @ lines per panel - 1
        mov     r2, #4 << 24
        str     r2, [r1, #LCD_LCCR3]    @ 16 bits per pixel
        str     r0, [r1, #LCD_FDADR0]
        mov     r2, #0x81
        str     r2, [r1, #LCD_LCCR0]    @ active panel, enabled
        pop     {r4, pc}

@ draw_key_box(r0 = key index 0-9, r1 = pressed)
draw_key_box:
        ldr     r12, =C_KEY_UP
        cmp     r1, #0
        ldrne   r12, =C_KEY_DOWN
        rsb     r0, r0, r0, lsl #5      @ 31 * index
        add     r0, r0, #7
        mov     r1, #288
        mov     r2, #24
        mov     r3, #24
        b       fill_rect

@ draw_card_strip(r0 = colour)
draw_card_strip:
        mov     r12, r0
        mov     r0, #0
        mov     r1, #0
        mov     r2, #WIDTH
        mov     r3, #8
        b       fill_rect

@ fill_rect(r0 = x, r1 = y, r2 = width, r3 = height, r12 = colour)
fill_rect:
        push    {r4-r6, lr}
        ldr     r4, =FRAMEBUF
        add     r4, r4, r1, lsl #9
        add     r4, r4, r1, lsl #7      @ + y * 640
        add     r4, r4, r0, lsl #1
1:      mov     r5, r4
        mov     r6, r2
2:      strh    r12, [r5], #2
        subs    r6, r6, #1
        bne     2b
        add     r4, r4, #LINE
        subs    r3, r3, #1
        bne     1b
        pop     {r4-r6, pc}

@ The GPIO inputs of the keys, the card and the pen; the codec's pen-down output; its id.
inputs_setup:
        push    {r4, lr}
        ldr     r0, =GPIO
        ldr     r1, [r0, #GPIO_GPDR0]
        ldr     r2, =KEY_PINS | PIN_CARD
        bic     r1, r1, r2
        str     r1, [r0, #GPIO_GPDR0]
        ldr     r1, [r0, #GPIO_GPDR1]
        bic     r1, r1, #PIN_PEN
        str     r1, [r0, #GPIO_GPDR1]
        ldr     r0, =AC97
        mov     r1, #2
        str     r1, [r0, #AC97_GCR]     @ the codec out of cold reset
        mov     r0, #0x56
        ldr     r1, =0xF836             @ bit 3 clear: the pen-down line follows the pen
        bl      codec_write
        mov     r0, #0x7C
        bl      codec_read
        mov     r4, r0, lsl #16
        mov     r0, #0x7E
        bl      codec_read
        orr     r4, r4, r0
        str     r4, [r10, #M_CODEC_ID]
        pop     {r4, pc}

@ codec_read(r0 = register) -> r0. The controller answers a codec read with what its previous
@ read fetched, so the register is read twice.
codec_read:
        ldr     r2, =AC97
        add     r1, r2, #AC97_CODEC
        add     r1, r1, r0, lsl #1
        ldr     r3, [r2, #AC97_CAR]     @ claim the codec access
        ldr     r0, [r1]
        ldr     r3, [r2, #AC97_CAR]
        ldr     r0, [r1]
        bx      lr

@ codec_write(r0 = register, r1 = value)
codec_write:
        ldr     r2, =AC97
        ldr     r3, [r2, #AC97_CAR]
        add     r2, r2, #AC97_CODEC
        add     r2, r2, r0, lsl #1
        str     r1, [r2]
        bx      lr

@ The hard keys: GPLR0 against the pins of key ids 1-10.
keys_poll:
        push    {r4-r7, lr}
        ldr     r0, =GPIO
        ldr     r4, [r0, #GPIO_GPLR0]
        mov     r5, #0                  @ the keys held
        ldr     r6, =key_pins
        mov     r7, #0
        mov     r2, #1
1:      ldrb    r1, [r6, r7]
        tst     r4, r2, lsl r1
        orreq   r5, r5, r2, lsl r7
        add     r7, r7, #1
        cmp     r7, #10
        bne     1b
        ldr     r6, [r10, #M_KEYS]
        eors    r7, r5, r6              @ the keys that changed
        beq     9f
        str     r5, [r10, #M_KEYS]
        mov     r4, #0
2:      mov     r1, #1
        tst     r7, r1, lsl r4
        beq     3f
        and     r1, r1, r5, lsr r4      @ pressed now?
        cmp     r1, #0
        ldrne   r0, [r10, #M_PRESSES]
        addne   r0, r0, #1
        strne   r0, [r10, #M_PRESSES]
        mov     r0, r4
        bl      draw_key_box
3:      add     r4, r4, #1
        cmp     r4, #10
        bne     2b
9:      pop     {r4-r7, pc}

@ The pen: while GPIO 50 is high, one X and one Y conversion and a dot.
pen_poll:
        push    {r4-r5, lr}
        ldr     r0, =GPIO
        ldr     r1, [r0, #GPIO_GPLR1]
        tst     r1, #PIN_PEN
        beq     pen_up
        mov     r0, #1
        bl      digitiser_sample
        mov     r4, r0
        mov     r0, #2
        bl      digitiser_sample
        mov     r5, r0
        cmn     r4, #1
        cmnne   r5, #1
        beq     pen_late
        str     r4, [r10, #M_PEN_X]
        str     r5, [r10, #M_PEN_Y]
        and     r0, r4, r5
        tst     r0, #0x8000             @ both taken with the pen down?
        beq     pen_up
        ldr     r2, =0xFFF
        and     r4, r4, r2
        and     r5, r5, r2
        subs    r4, r4, #280            @ x = (X - 280) / 10
        movlt   r4, #0
        ldr     r2, =6554
        mul     r4, r2, r4
        mov     r4, r4, lsr #16
        subs    r5, r5, #210            @ y = (Y - 210) / 7
        movlt   r5, #0
        ldr     r2, =9363
        mul     r5, r2, r5
        mov     r5, r5, lsr #16
        ldr     r2, =WIDTH - 1
        cmp     r4, r2
        movhi   r4, r2
        ldr     r2, =HEIGHT - 1
        cmp     r5, r2
        movhi   r5, r2
        orr     r0, r4, r5, lsl #16
        str     r0, [r10, #M_PEN]
        ldr     r0, [r10, #M_SAMPLES]
        add     r0, r0, #1
        str     r0, [r10, #M_SAMPLES]
        cmp     r4, #1                  @ the dot's centre inside 1-318
        movlo   r4, #1
        ldr     r2, =WIDTH - 2
        cmp     r4, r2
        movhi   r4, r2
        cmp     r5, #1
        movlo   r5, #1
        ldr     r2, =HEIGHT - 2
        cmp     r5, r2
        movhi   r5, r2
        sub     r0, r4, #1
        sub     r1, r5, #1
        mov     r2, #3
        mov     r3, #3
        ldr     r12, =C_PEN
        bl      fill_rect
        pop     {r4-r5, pc}
pen_late:
        ldr     r0, [r10, #M_PEN_ERRORS]
        add     r0, r0, #1
        str     r0, [r10, #M_PEN_ERRORS]
        pop     {r4-r5, pc}
pen_up:
        mvn     r0, #0
        str     r0, [r10, #M_PEN]
        pop     {r4-r5, pc}

@ digitiser_sample(r0 = source: 1 X, 2 Y) -> r0: the read-back word, or 0xFFFFFFFF when the
@ conversion did not arrive. One polled conversion; it lands in register 0x7A at the codec's
@ next step, tagged with its source in bits 12-14. X and Y alternate, so a read-back tagged
@ with the source asked for is the new conversion.
digitiser_sample:
        push    {r4-r6, lr}
        mov     r4, r0
        mov     r1, #0x8000             @ start one conversion
        orr     r1, r1, r4, lsl #12
        mov     r0, #0x76
        bl      codec_write
        ldr     r5, =OST
        ldr     r6, [r5, #OST_OSCR]
1:      mov     r0, #0x7A
        bl      codec_read
        mov     r1, r0, lsr #12
        and     r1, r1, #7
        cmp     r1, r4
        beq     2f
        ldr     r1, [r5, #OST_OSCR]
        sub     r1, r1, r6
        cmp     r1, #DIGITISER_WAIT
        blo     1b
        mvn     r0, #0
2:      pop     {r4-r6, pc}

@ The card-detect line: read the card when one appears, grey strip when it goes.
card_poll:
        push    {r4, lr}
        ldr     r0, =GPIO
        ldr     r1, [r0, #GPIO_GPLR0]
        and     r1, r1, #PIN_CARD
        ldr     r2, [r10, #M_CARD_DETECT]
        cmp     r1, r2
        beq     9f
        str     r1, [r10, #M_CARD_DETECT]
        cmp     r1, #0
        mov     r0, #0
        bleq    sd_read_card
        str     r0, [r10, #M_SD]
        ldr     r1, =C_NO_CARD
        cmp     r0, #1
        ldreq   r1, =C_CARD_OK
        ldrhi   r1, =C_CARD_FAIL
        mov     r0, r1
        bl      draw_card_strip
9:      pop     {r4, pc}

@ sd_read_card() -> r0: 1 when both reads worked, else 0x100 | the failing command.
sd_read_card:
        push    {r4-r7, lr}
        ldr     r4, =MMC
        mov     r0, #0x7F
        str     r0, [r4, #MMC_RESTO]
        ldr     r0, =0xFFFF
        str     r0, [r4, #MMC_RDTO]
        mov     r0, #0
        str     r0, [r4, #MMC_CLKRT]
        mov     r0, #2
        str     r0, [r4, #MMC_STRPCL]   @ start the clock

        mov     r0, #0                  @ CMD0: to the idle state
        mov     r1, #0
        mov     r2, #R_NONE | CMDAT_INIT
        bl      sd_command
        mov     r0, #8                  @ CMD8: a card of version 2 echoes the pattern
        ldr     r1, =0x1AA
        mov     r2, #R_48
        bl      sd_command
        ldr     r5, =0x00FF8000         @ ACMD41 argument: the voltage window
        tst     r0, #STAT_CMD_ERRORS
        bne     1f
        ldr     r2, =0xFFF
        and     r1, r1, r2
        ldr     r2, =0x1AA
        cmp     r1, r2
        orreq   r5, r5, #0x40000000     @ and high capacity is welcome
1:      mov     r6, #100
2:      mov     r0, #55                 @ CMD55: an application command follows
        mov     r1, #0
        mov     r2, #R_48
        bl      sd_command
        tst     r0, #STAT_CMD_ERRORS
        movne   r7, #55
        bne     sd_failed
        mov     r0, #41                 @ ACMD41 until the card is ready
        mov     r1, r5
        mov     r2, #R_48_NO_CRC
        bl      sd_command
        tst     r0, #STAT_CMD_ERRORS
        movne   r7, #41
        bne     sd_failed
        str     r1, [r10, #M_SD_OCR]
        tst     r1, #0x80000000
        bne     3f
        subs    r6, r6, #1
        bne     2b
        mov     r7, #41
        b       sd_failed
3:      mov     r5, r1                  @ r5 = OCR; bit 30: the card counts in sectors
        mov     r0, #2                  @ CMD2: the CID
        mov     r1, #0
        mov     r2, #R_136
        bl      sd_command
        tst     r0, #STAT_CMD_ERRORS
        movne   r7, #2
        bne     sd_failed
        mov     r0, #3                  @ CMD3: the relative address
        mov     r1, #0
        mov     r2, #R_48
        bl      sd_command
        tst     r0, #STAT_CMD_ERRORS
        movne   r7, #3
        bne     sd_failed
        mov     r6, r1, lsr #16
        str     r6, [r10, #M_SD_RCA]
        mov     r0, #7                  @ CMD7: select it
        mov     r1, r6, lsl #16
        mov     r2, #R_48
        bl      sd_command
        tst     r0, #STAT_CMD_ERRORS
        movne   r7, #7
        bne     sd_failed
        mov     r0, #16                 @ CMD16: 512-byte blocks
        mov     r1, #512
        mov     r2, #R_48
        bl      sd_command
        tst     r0, #STAT_CMD_ERRORS
        movne   r7, #16
        bne     sd_failed

        mov     r0, #17                 @ sector 0
        mov     r1, #0
        mov     r2, #1
        ldr     r3, =SECTOR0
        bl      sd_read_blocks
        movs    r7, r0
        bne     sd_failed
        ldr     r0, =SECTOR0
        mov     r1, #512
        bl      crc32
        str     r0, [r10, #M_SD_CRC0]
        tst     r5, #0x40000000
        moveq   r1, #512                @ sector 1 by its byte address
        movne   r1, #1                  @ or by its number
        mov     r0, #18                 @ sectors 1 and 2
        mov     r2, #2
        ldr     r3, =SECTORS12
        bl      sd_read_blocks
        movs    r7, r0
        bne     sd_failed
        ldr     r0, =SECTORS12
        mov     r1, #1024
        bl      crc32
        str     r0, [r10, #M_SD_CRC12]
        mov     r0, #1
        pop     {r4-r7, pc}
sd_failed:
        and     r0, r7, #0x3F
        orr     r0, r0, #0x100
        pop     {r4-r7, pc}

@ sd_command(r0 = index, r1 = argument, r2 = CMDAT) -> r0 = STAT, r1 = the 32 bits after the
@ command index of a 48-bit response (card status, OCR, RCA and status, or the CMD8 echo).
sd_command:
        ldr     r3, =MMC
        str     r0, [r3, #MMC_CMD]
        mov     r0, r1, lsr #16
        str     r0, [r3, #MMC_ARGH]
        mov     r0, r1, lsl #16
        mov     r0, r0, lsr #16
        str     r0, [r3, #MMC_ARGL]
        str     r2, [r3, #MMC_CMDAT]    @ the command runs now: the clock is on
        ldr     r0, [r3, #MMC_STAT]
        mov     r1, #0
        tst     r2, #3
        bxeq    lr
        ldr     r1, [r3, #MMC_RES]      @ three 16-bit words: index, bits 39-8, CRC
        ldr     r2, [r3, #MMC_RES]
        ldr     r12, [r3, #MMC_RES]
        and     r1, r1, #0xFF
        mov     r1, r1, lsl #24
        orr     r1, r1, r2, lsl #8
        orr     r1, r1, r12, lsr #8
        bx      lr

@ sd_read_blocks(r0 = CMD17 or CMD18, r1 = address, r2 = blocks, r3 = buffer) -> r0: 0, or
@ the command index when a command or the data failed.
sd_read_blocks:
        push    {r4-r7, lr}
        ldr     r4, =MMC
        mov     r5, r0
        mov     r6, r2
        mov     r7, r3
        mov     r0, #512
        str     r0, [r4, #MMC_BLKLEN]
        str     r6, [r4, #MMC_NOB]
        mov     r0, r5
        mov     r2, #R_48 | CMDAT_DATA
        bl      sd_command
        tst     r0, #STAT_CMD_ERRORS
        bne     8f
        mov     r6, r6, lsl #9
1:      ldr     r0, [r4, #MMC_STAT]
        tst     r0, #STAT_READ_ERRORS
        bne     8f
        tst     r0, #STAT_RECV_FIFO     @ a byte waits in the FIFO
        beq     8f
        ldr     r0, [r4, #MMC_RXFIFO]
        strb    r0, [r7], #1
        subs    r6, r6, #1
        bne     1b
        ldr     r0, [r4, #MMC_STAT]
        tst     r0, #STAT_DATA_DONE
        beq     8f
        cmp     r5, #18
        bne     7f
        mov     r0, #12                 @ CMD12: end the multi-block read
        mov     r1, #0
        mov     r2, #R_48
        bl      sd_command
        tst     r0, #STAT_CMD_ERRORS
        movne   r5, #12
        bne     8f
7:      mov     r0, #0
        pop     {r4-r7, pc}
8:      mov     r0, r5
        pop     {r4-r7, pc}

@ crc32(r0 = address, r1 = length) -> r0: zlib's CRC-32.
crc32:
        mvn     r2, #0
        ldr     r3, =0xEDB88320
1:      ldrb    r12, [r0], #1
        eor     r2, r2, r12
        mov     r12, #8
2:      movs    r2, r2, lsr #1
        eorcs   r2, r2, r3
        subs    r12, r12, #1
        bne     2b
        subs    r1, r1, #1
        bne     1b
        mvn     r0, r2
        bx      lr

@ GPIO pins of key ids 1-10.
key_pins:
        .byte   11, 13, 7, 5, 22, 21, 19, 20, 14, 2
        .align  2
        .ltorg
