// A picture, timer interrupts and a key on any EZ board, no Palm OS; built with CHIP_328 it
// runs on the 328 boards.
//
// It draws a checkerboard of 16 x 16 squares at 1 bit per pixel through the built-in LCD
// controller, runs timer 1 from the 32 kHz clock at 128 interrupts a second (level 6) and sleeps
// in STOP between them; after every wake-up it copies port D into the mailbox. It drives key
// row 0 of every EZ board (PF4 on the Palm V family and VII, PF0 on the VIIx, PB0 on the m100)
// low, so that the first column shows application button 1. On the 328 the keys sit on port D
// without rows (application button 1 is bit 3); the program turns the LCD on (PF4) instead.
//
// Mailbox (RAM, big-endian):
//   0x0400 long  0x515A4445 ('QZDE') once the set-up is done
//   0x0404 long  timer 1 interrupts
//   0x0408 word  port D at the last wake-up (low byte)
//   0x040C long  unexpected exceptions
// Screen: 160 x 160, frame buffer at 0x1000 (20 bytes a line), a pixel of 1 dark; the square
// at (x / 16, y / 16) is dark when x / 16 + y / 16 is odd.

    .equ MB_MAGIC,    0x0400
    .equ MB_TICKS,    0x0404
    .equ MB_PORT_D,   0x0408
    .equ MB_FAULTS,   0x040C
    .equ MAGIC,       0x515A4445

    .equ FRAME,       0x1000
    .equ LINE_BYTES,  20
    .equ LINES,       160

    .equ IVR,         0xFFFFF300
    .equ IMR,         0xFFFFF304
    .equ PBDIR,       0xFFFFF408
    .equ PBDATA,      0xFFFFF409
    .equ PDDATA,      0xFFFFF419
    .equ PFDIR,       0xFFFFF428
    .equ PFDATA,      0xFFFFF429
    .equ TCTL1,       0xFFFFF600
    .equ TPRER1,      0xFFFFF602
    .equ TCMP1,       0xFFFFF604
    .equ TSTAT1,      0xFFFFF60A
    .equ LSSA,        0xFFFFFA00
    .equ LVPW,        0xFFFFFA05
    .equ LXMAX,       0xFFFFFA08
    .equ LYMAX,       0xFFFFFA0A
    .equ LPICF,       0xFFFFFA20

    .equ VECTOR_BASE, 0x40
#ifdef CHIP_328
    .equ INT_TIMER1,  0x00400000
    .equ WIDTH_REG,   159               // the 328's LXMAX is the width less one
#else
    .equ INT_TIMER1,  0x00000002
    .equ WIDTH_REG,   160
#endif

    .text
    .globl _start
_start:
    move.w  #0x2700, %sr
    lea     0x3000, %sp

    lea     fault, %a0
    move.l  #0, %a1
    move.w  #255, %d0
1:  move.l  %a0, (%a1)+
    dbra    %d0, 1b
    move.b  #VECTOR_BASE, IVR
    move.l  #timer, (VECTOR_BASE + 6) * 4
    clr.l   MB_TICKS
    clr.l   MB_FAULTS

    // The checkerboard: a line's 20 bytes alternate 0x00 0x00 / 0xFF 0xFF per 16 pixels, and
    // every 16 lines the phase turns.
    lea     FRAME, %a0
    moveq   #0, %d1                     // line
2:  move.w  %d1, %d2
    lsr.w   #4, %d2
    andi.w  #1, %d2                     // 1 when the line's first square is dark
    moveq   #9, %d3                     // ten squares
3:  moveq   #0, %d4
    tst.w   %d2
    beq.s   4f
    move.w  #0xFFFF, %d4
4:  move.w  %d4, (%a0)+
    eori.w  #1, %d2
    dbra    %d3, 3b
    addq.w  #1, %d1
    cmpi.w  #LINES, %d1
    bne.s   2b
    move.l  #FRAME, LSSA
    move.b  #LINE_BYTES / 2, LVPW
    move.w  #WIDTH_REG, LXMAX
    move.w  #LINES - 1, LYMAX
    move.b  #0, LPICF

#ifdef CHIP_328
    ori.b   #0x10, PFDIR
    ori.b   #0x10, PFDATA
#else
    // Key row 0 of each board driven low.
    ori.b   #0x11, PFDIR
    andi.b  #0xEE, PFDATA
    ori.b   #0x01, PBDIR
    andi.b  #0xFE, PBDATA
#endif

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
    tst.w   TSTAT1
    move.w  #0, TSTAT1
    addq.l  #1, MB_TICKS
    rte

fault:
    addq.l  #1, MB_FAULTS
    move.w  #0x2700, %sr
6:  bra.s   6b
