// quarvel's demo ROM: plain 68000 code on a Palm m500, m125 or i705 board, no Palm OS.
//
// It runs the VZ's timer 1 from the 32 kHz clock at 128 interrupts per emulated second and
// sleeps in STOP between interrupts, shows a fixed picture through the built-in LCD controller,
// and echoes the hardware buttons: the key matrix rows stay driven, so a pressed button raises
// its port D column (INT0-INT3, edge-triggered); after every wake-up the main loop scans the
// matrix and, when anything changed, records it in the mailbox and inverts the marker square.
// It reads the battery channel of the touch controller on SPI 2 at start and once a second; the
// controller derives the voltage from Palm OS's battery record, so the demo lays one out (the
// low-memory pointer at 0x2C2 points to a version 3 record at 0x0300 whose fields give 137).
// With an SD card in the slot (at start, or inserted later) it speaks SPI mode to the card on
// SPI 1, selected through PJ3: reads block 0 and, when block 0 is a FAT12/16 boot sector with a
// spare reserved sector 1 (mkfs.vfat -R 2), writes block 0 inverted to block 1 and reads it back.
// The end-to-end tests read the mailbox and the screen; keep both stable. The board file linked
// after this one (board-m500.S, board-m125.S, board-i705.S) says which board's pins to use.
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
//   0x0420 word  battery: the touch controller's 16-bit answer after the conversion command
//   0x0422 word  battery: its 12-bit reading (the answer shifted right by 3)
//   0x0424 long  battery conversions
//   0x0428 word  SD card: 0 none seen yet, 1 a command failed, 2 block 0 read (block 1 is no
//                spare sector: left alone), 3 block 0 read and block 1 written and read back
//                equal, 4 block 1 read back different
//   0x042A word  SD card: the index of the command that failed, else 0
//   0x042C word  SD card: bytes 510-511 of block 0 (0x55AA on a boot sector)
//   0x042E word  SD card: the CRC-16 the card sent with block 0
//   0x0430 long  SD card runs (at start with a card in, and at every insertion)
//   0x0434-0x043F  reserved, zero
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
    .equ MB_BATTERY_RAW, MAILBOX + 0x20
    .equ MB_BATTERY,     MAILBOX + 0x22
    .equ MB_BATTERY_READS, MAILBOX + 0x24
    .equ MB_SD_STATE,    MAILBOX + 0x28
    .equ MB_SD_FAILED,   MAILBOX + 0x2A
    .equ MB_SD_SIGNATURE, MAILBOX + 0x2C
    .equ MB_SD_CRC,      MAILBOX + 0x2E
    .equ MB_SD_RUNS,     MAILBOX + 0x30
    .equ MAILBOX_END,    MAILBOX + 0x40
    // The demo's own variables, after the mailbox.
    .equ BATTERY_DUE,    MAILBOX_END + 0x00   // long: tick count of the next conversion
    .equ CARD_SEEN,      MAILBOX_END + 0x04   // byte: the card detect showed a card
    .equ VARIABLES_END,  MAILBOX_END + 0x10

    .equ SD_STATE_FAILED,  1
    .equ SD_STATE_READ,    2
    .equ SD_STATE_WRITTEN, 3
    .equ SD_STATE_DIFFERENT, 4

    // Palm OS's pointer to its battery record, and the record (version 3: the fields the
    // touch controller reads at +14, +16 and +46 give (291 * 150 + 50) / 100 - 300 = 137).
    .equ BATTERY_GLOBAL, 0x02C2
    .equ BATTERY_RECORD, 0x0300

    .equ SD_BLOCK0,      0x2000          // block 0 as read
    .equ SD_BLOCK1,      0x2200          // what goes to block 1
    .equ SD_READBACK,    0x2400          // block 1 as read back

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
    .equ PFSEL,          0xFFFFF42B
    .equ PGDIR,          0xFFFFF430
    .equ PGDATA,         0xFFFFF431
    .equ PGSEL,          0xFFFFF433
    .equ PKDIR,          0xFFFFF440
    .equ PKDATA,         0xFFFFF441
    .equ PKSEL,          0xFFFFF443
    .equ PMDIR,          0xFFFFF448
    .equ PMDATA,         0xFFFFF449
    .equ PMSEL,          0xFFFFF44B
    .equ PJDIR,          0xFFFFF438
    .equ PJDATA,         0xFFFFF439
    .equ PJSEL,          0xFFFFF43B
    .equ SPIRXD,         0xFFFFF700
    .equ SPITXD,         0xFFFFF702
    .equ SPICONT1,       0xFFFFF704
    .equ SPIDATA2,       0xFFFFF800
    .equ SPICONT2,       0xFFFFF802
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

    // SPI control: bit count - 1 in bits 3-0, exchange (XCH) bit 8, enable bit 9, SPI 1's
    // master bit 10; the fastest data rate.
    .equ SPI2_8BITS,     0x0207
    .equ SPI2_16BITS,    0x020F
    .equ SPI1_8BITS,     0x0607
    .equ SPI_XCH,        0x0100
    .equ ADC_BATTERY,    0xA4            // start, channel 2, single-ended, 12 bits
    .equ PD_CARD_DETECT, 5               // port D: low while a card is in
    .equ PJ_CARD_SELECT, 3

    // The board file's table at demo_board: what differs between the boards.
    .equ BOARD_PG,         0             // port G data: backlight, LCD, touch select high
    .equ BOARD_PG_OUTPUTS, 1             // port G direction
    .equ BOARD_PF,         2             // port F pins set as outputs high (backlight)
    .equ BOARD_PM,         3             // port M pins set as outputs high (RS-232 driver off)
    .equ BOARD_ADC_SELECT, 4             // port G pin that selects the touch controller, low

    .text
    .globl _start
_start:
    move.w  #0x2700, %sr

    // The 128 vectors in use trap into `unexpected`, then the two interrupt levels get their
    // handlers; the rest of the page holds the battery record.
    lea     0.w, %a0
    move.w  #127, %d0
1:  move.l  #unexpected, (%a0)+
    dbra    %d0, 1b
    move.l  #key_interrupt, VECTOR_LEVEL4
    move.l  #timer_interrupt, VECTOR_LEVEL6
    move.b  #VECTOR_BASE, IVR

    lea     MAILBOX, %a0
1:  clr.l   (%a0)+
    cmpa.l  #VARIABLES_END, %a0
    blo.s   1b

    bsr     draw_picture
    bsr     lay_out_battery_record

    // Board lines: LCD on, backlight on, serial line drivers off, touch controller deselected.
    ori.b   #PK_OUTPUTS, PKSEL
    move.b  #PK_ALL_ROWS, PKDATA
    move.b  #PK_OUTPUTS, PKDIR
    // A pin is a GPIO only with its SEL bit set; otherwise a data read shows its dedicated
    // function, and a read-modify-write of the data register would lose what was written.
    lea     demo_board, %a0
    move.b  BOARD_PG_OUTPUTS(%a0), %d0
    or.b    %d0, PGSEL
    move.b  BOARD_PG(%a0), PGDATA
    move.b  %d0, PGDIR
    move.b  BOARD_PF(%a0), %d0
    or.b    %d0, PFSEL
    or.b    %d0, PFDATA
    or.b    %d0, PFDIR
    move.b  BOARD_PM(%a0), %d0
    or.b    %d0, PMSEL
    or.b    %d0, PMDATA
    or.b    %d0, PMDIR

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

    // The SD card's select, PJ3 as a GPIO, high (deselected); SPI 1 as master of 8-bit words.
    bset    #PJ_CARD_SELECT, PJSEL
    bset    #PJ_CARD_SELECT, PJDATA
    bset    #PJ_CARD_SELECT, PJDIR
    move.w  #SPI1_8BITS, SPICONT1

    bsr     read_battery
    move.l  #128, BATTERY_DUE
    bsr     check_card

    bsr     read_keys               // the starting state
    move.w  %d1, MB_KEYS
    move.w  %d0, MB_PORT_D
    move.l  #MAGIC, MB_MAGIC

main_loop:
    stop    #0x2000
    addq.l  #1, MB_WAKES
    bsr     scan_keys
    move.l  MB_TICKS, %d0
    cmp.l   BATTERY_DUE, %d0
    blo.s   1f
    addi.l  #128, BATTERY_DUE
    bsr     read_battery
1:  bsr     check_card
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

// ---------------------------------------------------------------------------------------------
// Battery

lay_out_battery_record:
    move.l  #BATTERY_RECORD, BATTERY_GLOBAL
    lea     BATTERY_RECORD, %a0
    moveq   #63, %d0
1:  clr.b   (%a0)+
    dbra    %d0, 1b
    lea     BATTERY_RECORD, %a0
    move.w  #3, (%a0)               // version
    move.w  #291, 14(%a0)
    move.w  #300, 16(%a0)
    move.w  #150, 46(%a0)
    rts

// The touch controller answers on SPI 2 while its port G select is low: the command byte, then
// 16 clocks that bring the conversion back, MSB first.
read_battery:
    moveq   #0, %d2
    move.b  demo_board + BOARD_ADC_SELECT, %d2
    bclr    %d2, PGDATA
    move.w  #ADC_BATTERY, SPIDATA2
    move.w  #SPI2_8BITS, SPICONT2
    move.w  #SPI2_8BITS + SPI_XCH, SPICONT2
    bsr     spi2_wait
    move.w  #0, SPIDATA2
    move.w  #SPI2_16BITS, SPICONT2
    move.w  #SPI2_16BITS + SPI_XCH, SPICONT2
    bsr     spi2_wait
    move.w  SPIDATA2, %d0
    move.w  #0, SPICONT2
    bset    %d2, PGDATA
    move.w  %d0, MB_BATTERY_RAW
    lsr.w   #3, %d0
    andi.w  #0x0FFF, %d0
    move.w  %d0, MB_BATTERY
    addq.l  #1, MB_BATTERY_READS
    rts

spi2_wait:
    btst    #0, SPICONT2            // XCH, bit 8
    bne.s   spi2_wait
    rts

// ---------------------------------------------------------------------------------------------
// SD card

// Runs the card once each time the card detect goes from empty to a card.
check_card:
    btst    #PD_CARD_DETECT, PDDATA
    seq     %d0                     // 0xFF: a card is in
    move.b  CARD_SEEN, %d1
    move.b  %d0, CARD_SEEN
    not.b   %d1
    and.b   %d1, %d0
    beq.s   1f
    bsr     sd_demo
1:  rts

sd_demo:
    movem.l %d2-%d4/%a0-%a1, -(%sp)
    addq.l  #1, MB_SD_RUNS
    clr.w   MB_SD_FAILED
    // At least 74 clocks with the card deselected before the first command.
    moveq   #9, %d4
1:  bsr     sd_receive
    dbra    %d4, 1b
    bclr    #PJ_CARD_SELECT, PJDATA

    bsr     sd_start
    bne     sd_fail

    moveq   #0, %d1
    lea     SD_BLOCK0, %a0
    bsr     sd_read_block
    bne     sd_fail
    move.w  %d2, MB_SD_CRC
    lea     SD_BLOCK0, %a0
    move.b  510(%a0), %d0
    lsl.w   #8, %d0
    move.b  511(%a0), %d0
    move.w  %d0, MB_SD_SIGNATURE
    move.w  #SD_STATE_READ, MB_SD_STATE

    // Block 1 is written only where nothing lives: a FAT12/16 boot sector (signature 0x55AA,
    // a 16-bit sectors-per-FAT count) with at least two reserved sectors.
    cmpi.w  #0x55AA, %d0
    bne     sd_done
    move.b  15(%a0), %d0            // reserved sectors, little-endian
    lsl.w   #8, %d0
    move.b  14(%a0), %d0
    cmpi.w  #2, %d0
    blo     sd_done
    move.b  22(%a0), %d0            // sectors per FAT, 0 on FAT32
    or.b    23(%a0), %d0
    beq     sd_done

    lea     SD_BLOCK1, %a1
    move.w  #511, %d4
4:  move.b  (%a0)+, %d0
    not.b   %d0
    move.b  %d0, (%a1)+
    dbra    %d4, 4b
    move.l  #512, %d1
    lea     SD_BLOCK1, %a0
    bsr     sd_write_block
    bne     sd_fail
    move.l  #512, %d1
    lea     SD_READBACK, %a0
    bsr     sd_read_block
    bne     sd_fail
    move.w  #SD_STATE_WRITTEN, MB_SD_STATE
    lea     SD_BLOCK1, %a0
    lea     SD_READBACK, %a1
    move.w  #511, %d4
5:  cmpm.b  (%a0)+, (%a1)+
    dbne    %d4, 5b
    beq.s   sd_done
    move.w  #SD_STATE_DIFFERENT, MB_SD_STATE
    bra.s   sd_done

// d3 holds the index of the command that failed.
sd_fail:
    move.w  %d3, MB_SD_FAILED
    move.w  #SD_STATE_FAILED, MB_SD_STATE
sd_done:
    bset    #PJ_CARD_SELECT, PJDATA
    movem.l (%sp)+, %d2-%d4/%a0-%a1
    rts

#include "sd_spi.inc"

// ---------------------------------------------------------------------------------------------
// Interrupts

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
