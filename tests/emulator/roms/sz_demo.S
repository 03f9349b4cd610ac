// A colour picture, timer interrupts and a key on the SZ block, no Palm OS.
//
// It switches the DRAM controller on (the RAM is not mapped before that), draws eight vertical
// colour bars at 16 bits per pixel, runs timer 1 from the 32 kHz clock at 128 interrupts a
// second on level 6 and sleeps in STOP between them; after every wake-up it copies port D (the
// key columns, 0 while a key of a driven row is down) into the mailbox.
//
// Mailbox (RAM, big-endian):
//   0x0400 long  0x515A4450 ('QZDP') once the set-up is done
//   0x0404 long  timer 1 interrupts
//   0x0408 word  port D at the last wake-up (low byte)
//   0x040C long  unexpected exceptions
// Key rows: PJ0 and PJ1 (the Legend P168's) are driven low.
// Screen: 160 x 160 (built with SCREEN_240X320, the Legend P168's 240 x 320), RGB 5-6-5, frame
// buffer at 0x10000 (two bytes a pixel, lines without gaps); bar n (pixels n x width / 8 to
// (n + 1) x width / 8 - 1) has the colour of word n of `bars`.

    .equ MB_MAGIC,    0x0400
    .equ MB_TICKS,    0x0404
    .equ MB_PORT_D,   0x0408
    .equ MB_FAULTS,   0x040C
    .equ MAGIC,       0x515A4450

    .equ FRAME,       0x10000
#ifdef SCREEN_240X320
    .equ WIDTH,       240
    .equ LINES,       320
#else
    .equ WIDTH,       160
    .equ LINES,       160
#endif

    .equ LCD_START,   0xFFFE0800
    .equ LCD_SIZE,    0xFFFE0804
    .equ LCD_PAGE,    0xFFFE0806
    .equ LCD_FORMAT,  0xFFFE0814
    .equ DRAM_SELECT, 0xFFFFF190
    .equ IVR,         0xFFFFF300
    .equ IMR,         0xFFFFF304
    .equ PDDATA,      0xFFFFF419
    .equ PJDIR,       0xFFFFF438
    .equ PJDATA,      0xFFFFF439
    .equ TCTL1,       0xFFFFF600
    .equ TPRER1,      0xFFFFF602
    .equ TCMP1,       0xFFFFF604
    .equ TSTAT1,      0xFFFFF60A
    .equ DRAM_CTRL,   0xFFFFFC00

    .equ VECTOR_BASE, 0x40
    .equ INT_TIMER1,  0x00000002

    .text
    .globl _start
_start:
    move.w  #0x2700, %sr
    move.w  #0x8000, DRAM_CTRL          // RAM on: the next instruction sees it
    move.w  #0x1800, DRAM_SELECT        // 256 KiB of DRAM
    lea     0x8000, %sp

    // Every vector to the fault handler, then level 6 to the timer's.
    lea     fault, %a0
    move.l  #0, %a1
    move.w  #255, %d0
1:  move.l  %a0, (%a1)+
    dbra    %d0, 1b
    move.b  #VECTOR_BASE, IVR
    move.l  #timer, (VECTOR_BASE + 6) * 4
    clr.l   MB_TICKS
    clr.l   MB_FAULTS

    // The picture.
    lea     FRAME, %a0
    move.w  #LINES - 1, %d1
2:  lea     bars, %a1
    moveq   #7, %d2
3:  move.w  (%a1)+, %d3
    moveq   #WIDTH / 8 - 1, %d4
4:  move.w  %d3, (%a0)+
    dbra    %d4, 4b
    dbra    %d2, 3b
    dbra    %d1, 2b
    move.l  #FRAME, LCD_START
    move.w  #((WIDTH / 8) << 9) + LINES, LCD_SIZE
    move.w  #WIDTH, LCD_PAGE
    move.w  #0x0800, LCD_FORMAT

    ori.b   #0x03, PJDIR
    andi.b  #0xFC, PJDATA

    // Timer 1: 32 kHz / 256 = 128 compares a second.
    move.w  #0, TPRER1
    move.w  #256, TCMP1
    move.w  #0x0019, TCTL1
    move.l  #0x00FFFFFF - INT_TIMER1, IMR

    move.l  #MAGIC, MB_MAGIC
    move.w  #0x2000, %sr
5:  stop    #0x2000
    moveq   #0, %d0
    move.b  PDDATA, %d0
    move.w  %d0, MB_PORT_D
    bra.s   5b

timer:
    tst.w   TSTAT1                      // a read that sees the compare lets the write clear it
    move.w  #0, TSTAT1
    addq.l  #1, MB_TICKS
    rte

fault:
    addq.l  #1, MB_FAULTS
    move.w  #0x2700, %sr
6:  bra.s   6b

    .even
bars:
    .word   0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0xFFE0, 0x07FF, 0xF81F
