// quarvel's demo ROM: plain 68000 code on a Palm m500 or m125 board, no Palm OS.
//
// It runs the VZ's timer 1 from the 32 kHz clock at 128 interrupts per emulated second and
// sleeps in STOP between interrupts, shows a fixed picture through the built-in LCD controller,
// and echoes the hardware buttons: the key matrix rows stay driven, so a pressed button raises
// its port D column (INT0-INT3, edge-triggered); after every wake-up the main loop scans the
// matrix and, when anything changed, records it in the mailbox and inverts the marker square.
// The end-to-end tests read the mailbox and the screen; keep both stable. The board file linked
// after this one (board-m500.S, board-m125.S) says which board's pins to use.
//
// Mailbox (RAM, big-endian):
//   0x0400 long  0x51444D4F ('QDMO') once the set-up is done
//   0x0404 long  timer 1 interrupts
//   0x0408 long  button changes seen by the scan (each one inverts the marker)
//   0x040C long  INT0-INT3 interrupts (rising key columns)
//   0x0410 word  port D, all rows driven, at start and at the last change (low byte)
//   0x0412 word  key matrix at start and at the last change: row r's columns 0-3 in bits
//                4r..4r+3, 1 = down
//   0x0414 long  wake-ups from STOP
//   0x0418 long  unexpected exceptions (the demo then stops for good)
//   0x041C long  the stacked PC of the last unexpected exception
//   0x0420-0x043F  cleared at start; reserved for the battery and SD card results
//
// Screen: 160 x 160 at 1 bit per pixel (1 = dark), frame buffer at 0x1000 (20 bytes a line).
//   lines 0-127    a checkerboard of 16 x 16 squares, the top-left square light
//   lines 128-129  dark
//   lines 130-159  light, except the marker: lines 136-151, pixels 72-87, dark at start and
//                  inverted at every button change

    .equ MAILBOX,        0x0400
    .equ MB_MAGIC,       MAILBOX + 0x00
    .equ MB_TICKS,       MAILBOX + 0x04
    .equ MB_CHANGES,     MAILBOX + 0x08
    .equ MB_KEY_IRQS,    MAILBOX + 0x0C
    .equ MB_PORT_D,      MAILBOX + 0x10
    .equ MB_KEYS,        MAILBOX + 0x12
    .equ MB_WAKES,       MAILBOX + 0x14
    .equ MB_FAULTS,      MAILBOX + 0x18
    .equ MB_FAULT_PC,    MAILBOX + 0x1C
    .equ MAILBOX_END,    MAILBOX + 0x40

    .equ FRAME,          0x1000
    .equ LINE_BYTES,     20
    .equ MARKER,         FRAME + 136 * LINE_BYTES + 9

    .equ MAGIC,          0x51444D4F

    // MC68VZ328 registers
    .equ IVR,            0xFFFFF300
    .equ IMR,            0xFFFFF304
    .equ PDDIR,          0xFFFFF418
    .equ PDDATA,         0xFFFFF419
    .equ PDPOL,          0xFFFFF41C
    .equ PDIRQEN,        0xFFFFF41D
    .equ PDIQEG,         0xFFFFF41F
    .equ PFDIR,          0xFFFFF428
    .equ PFDATA,         0xFFFFF429
    .equ PGDIR,          0xFFFFF430
    .equ PGDATA,         0xFFFFF431
    .equ PKDIR,          0xFFFFF440
    .equ PKDATA,         0xFFFFF441
    .equ PMDIR,          0xFFFFF448
    .equ PMDATA,         0xFFFFF449
    .equ TCTL1,          0xFFFFF600
    .equ TPRER1,         0xFFFFF602
    .equ TCMP1,          0xFFFFF604
    .equ TSTAT1,         0xFFFFF60A
    .equ LSSA,           0xFFFFFA00
    .equ LVPW,           0xFFFFFA05
    .equ LXMAX,          0xFFFFFA08
    .equ LYMAX,          0xFFFFFA0A
    .equ LPICF,          0xFFFFFA20
    .equ LCKCON,         0xFFFFFA27
    .equ LPOSR,          0xFFFFFA2D

    .equ VECTOR_BASE,    0x40           // IVR: level n uses vector 0x40 + n
    .equ VECTOR_LEVEL4,  (VECTOR_BASE + 4) * 4
    .equ VECTOR_LEVEL6,  (VECTOR_BASE + 6) * 4
    .equ INT_TIMER1,     0x00000002
    .equ INT_INT0_3,     0x00000F00
    .equ IMR_UNMASKED,   0x00FFFFFF - INT_TIMER1 - INT_INT0_3

    // Port K: key rows on PK5-PK7 (driven while low), LCD enable on PK1; on the m125 PK2 low
    // switches the RS-232 line driver on, so it stays high.
    .equ PK_OUTPUTS,     0xE6
    .equ PK_ALL_ROWS,    0x06

    .text
    .globl _start
_start:
    move.w  #0x2700, %sr

    // Every vector traps into `unexpected`, then the two interrupt levels get their handlers.
    lea     0.w, %a0
    move.w  #255, %d0
1:  move.l  #unexpected, (%a0)+
    dbra    %d0, 1b
    move.l  #key_interrupt, VECTOR_LEVEL4
    move.l  #timer_interrupt, VECTOR_LEVEL6
    move.b  #VECTOR_BASE, IVR

    lea     MAILBOX, %a0
1:  clr.l   (%a0)+
    cmpa.l  #MAILBOX_END, %a0
    blo.s   1b

    bsr     draw_picture

    // Board lines: LCD on, backlight on, serial line drivers off, touch controller deselected.
    move.b  #PK_ALL_ROWS, PKDATA
    move.b  #PK_OUTPUTS, PKDIR
    tst.b   demo_board
    bne.s   1f
    move.b  #0x06, PGDATA           // m500: PG1 backlight, PG2 high: touch controller deselected
    move.b  #0x0E, PGDIR            // PG3 low: line driver of UART 2 off
    bset    #5, PMDATA              // PM5 high: RS-232 line driver of UART 1 off
    bset    #5, PMDIR
    bra.s   2f
1:  bset    #4, PFDATA              // m125: backlight
    bset    #4, PFDIR
    move.b  #0x20, PGDATA           // PG5 high: touch controller deselected
    move.b  #0x20, PGDIR
2:

    // LCD: 160 x 160, one bit per pixel, from FRAME.
    move.l  #FRAME, LSSA
    move.b  #LINE_BYTES / 2, LVPW
    move.w  #160, LXMAX
    move.w  #159, LYMAX
    move.b  #0x00, LPICF
    move.b  #0x00, LPOSR
    move.b  #0x80, LCKCON

    // Key columns PD0-PD3: inputs, interrupt on the rising edge.
    andi.b  #0xF0, PDDIR
    move.b  #0x0F, PDPOL
    move.b  #0x0F, PDIQEG
    move.b  #0x0F, PDIRQEN
    move.b  #0x0F, PDDATA           // drop any edge latched before

    // Timer 1: 32,768 Hz, compare at 256 ticks, restart: 128 interrupts a second.
    move.w  #0, TPRER1
    move.w  #256, TCMP1
    move.w  #0x0019, TCTL1          // TEN, clock source CLK32, IRQEN

    move.l  #IMR_UNMASKED, IMR

    bsr     read_keys               // the starting state
    move.w  %d1, MB_KEYS
    move.w  %d0, MB_PORT_D
    move.l  #MAGIC, MB_MAGIC

main_loop:
    stop    #0x2000
    addq.l  #1, MB_WAKES
    bsr     scan_keys
    bra.s   main_loop

// On a change of the key matrix: store it, count it and invert the marker.
scan_keys:
    bsr.s   read_keys
    cmp.w   MB_KEYS, %d1
    beq.s   1f
    move.w  %d1, MB_KEYS
    move.w  %d0, MB_PORT_D
    addq.l  #1, MB_CHANGES
    bsr.s   invert_marker
1:  rts

// The key matrix row by row in d1 (as MB_KEYS), then port D with all rows driven in d0.
read_keys:
    moveq   #0, %d1
    moveq   #2, %d2                 // row
1:  moveq   #0x20, %d0
    lsl.b   %d2, %d0
    not.b   %d0
    andi.b  #0xE0, %d0
    ori.b   #PK_ALL_ROWS, %d0       // only row d2 driven
    move.b  %d0, PKDATA
    move.b  PDDATA, %d0
    andi.w  #0x0F, %d0
    lsl.w   #4, %d1
    or.w    %d0, %d1
    dbra    %d2, 1b
    move.b  #PK_ALL_ROWS, PKDATA
    moveq   #0, %d0
    move.b  PDDATA, %d0
    rts

// The marker: 16 lines of two bytes.
invert_marker:
    lea     MARKER, %a0
    moveq   #15, %d0
1:  not.b   (%a0)
    not.b   1(%a0)
    lea     LINE_BYTES(%a0), %a0
    dbra    %d0, 1b
    rts

// The fixed picture, the marker dark.
draw_picture:
    lea     FRAME, %a0
    moveq   #0, %d2                 // line
1:  move.w  %d2, %d3
    lsr.w   #4, %d3                 // square row
    moveq   #0, %d4                 // byte column
2:  move.w  %d4, %d0
    lsr.w   #1, %d0                 // square column
    add.w   %d3, %d0
    moveq   #0, %d1
    btst    #0, %d0
    beq.s   3f
    moveq   #-1, %d1
3:  move.b  %d1, (%a0)+
    addq.w  #1, %d4
    cmpi.w  #LINE_BYTES, %d4
    blo.s   2b
    addq.w  #1, %d2
    cmpi.w  #128, %d2
    blo.s   1b
    move.w  #2 * LINE_BYTES - 1, %d0
4:  move.b  #0xFF, (%a0)+
    dbra    %d0, 4b
    move.w  #30 * LINE_BYTES - 1, %d0
5:  clr.b   (%a0)+
    dbra    %d0, 5b
    bra.s   invert_marker

timer_interrupt:
    tst.w   TSTAT1                  // the compare flag clears once it has been read as set
    move.w  #0, TSTAT1
    addq.l  #1, MB_TICKS
    rte

key_interrupt:
    move.b  #0x0F, PDDATA           // a 1 acknowledges the latched edges
    addq.l  #1, MB_KEY_IRQS
    rte

unexpected:
    addq.l  #1, MB_FAULTS
    move.l  2(%sp), MB_FAULT_PC
1:  stop    #0x2700
    bra.s   1b
