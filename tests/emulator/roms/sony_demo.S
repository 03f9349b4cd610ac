// A picture and one memory-stick block on every Sony board (and on the HandEra 330 and 330C and
// the Acer S11), no Palm OS.
//
// Built once per model with the processor (CHIP_EZ, CHIP_VZ or CHIP_SZ), the display
// (DISPLAY_LCD: the processor's own controller; DISPLAY_SED1375; DISPLAY_MEDIAQ at MQ_BASE with
// its video memory at VIDEO_BASE; DISPLAY_T2), the screen (SCREEN_WIDTH x SCREEN_LINES, 160 x 160
// unless given) and the memory-stick path (STICK_MB86189 or STICK_DSP at STICK_BASE, or none)
// defined; HANDERA_CPLD names the HandEra's CPLD, through which the display is switched on, and
// ROM_AT_10000000 shrinks the VZ's ROM window to the 2 MiB of a ROM there. It
// draws its picture, reads card sector 0 through the stick as the Palm OS driver would (physical
// block 2, page 0 of a freshly mounted card), copies it to RAM and stops.
// SD_CPLD (the HandEra's CPLD) reads sector SD_SECTOR of the SD card on the VZ's SPI 1 instead,
// selected through the CPLD. TOUCH_SELECT and TOUCH_BIT name the SZ boards' touch controller
// select pin (a port data register and its bit, low to select): the program then converts the
// X, Y and battery channels through the SZ's SPI, after laying out Palm OS's battery record (the
// low-memory pointer at 0x2C2 to a version 3 record at 0x0300 whose fields give
// (291 * 150 + 50) / 100 - 300 = 137).
//
// Mailbox (RAM, big-endian):
//   0x0400 long  0x51534E59 ('QSNY') once the picture and the block are done
//   0x0404 word  MB86189: its interrupt register after the read; DSP: the command status; SD: 0
//                when the sector was read, else 0x8000 + the index of the command that failed;
//                0 without a card
//   0x0408 long  unexpected exceptions
//   0x040C word  X, Y and battery: the touch controller's 16-bit answers after each conversion
//                command (0xFFFF where no exchange reached it)
//   0x0800-0x09FF  the card's sector as read through the stick or the SD card
// Pictures:
//   DISPLAY_LCD, DISPLAY_SED1375: 1 bit per pixel (1 dark), 16 x 16 squares, the square at
//   (x / 16, y / 16) dark when x / 16 + y / 16 is odd; the processor's controller reads it from
//   RAM at 0x1000, the SED1375 (160 x 160) from the start of its video memory.
//   DISPLAY_MEDIAQ, DISPLAY_T2: RGB 5-6-5 from the start of the video memory, pixel (x, y) =
//   (x >> 3) << 11 + (y >> 2) << 5 + ((x ^ y) & 31), added in 16 bits.

    .equ MB_MAGIC,    0x0400
    .equ MB_STATUS,   0x0404
    .equ MB_FAULTS,   0x0408
    .equ MB_TOUCH,    0x040C
    .equ MB_SECTOR,   0x0800
    .equ MAGIC,       0x51534E59

    .equ IVR,         0xFFFFF300
    .equ SPIRXD,      0xFFFFF700
    .equ SPITXD,      0xFFFFF702
    .equ SPICONT1,    0xFFFFF704        // the VZ's SPI 1 control, the SZ's SPI control
    // SPI control: bit count - 1 in bits 3-0, exchange (XCH) bit 8, enable bit 9, master bit 10.
    .equ SPI1_8BITS,  0x0607
    .equ SPI_16BITS,  0x060F
    .equ SPI_XCH,     0x0100
    .equ VECTOR_BASE, 0x40

#ifndef SCREEN_WIDTH
#define SCREEN_WIDTH 160
#define SCREEN_LINES 160
#endif
#ifndef VIDEO_BASE
#define VIDEO_BASE 0x1F000000
#define MQ_BASE 0x1F040000
#endif
    .equ WIDTH,       SCREEN_WIDTH
    .equ LINES,       SCREEN_LINES
    .equ VIDEO,       VIDEO_BASE

    .text
    .globl _start
_start:
    move.w  #0x2700, %sr
#ifdef CHIP_SZ
    move.w  #0x8000, 0xFFFFFC00         // DRAM on
    move.w  #0x1800, 0xFFFFF190         // 256 KiB of it
    // The ROM window shrinks from 32 MiB to 4 MiB at 0x10C00000, clear of the DSP at 0x11000000.
    move.w  #0x10C0, 0xFFFFF100
    move.w  #0x00B9, 0xFFFFF110
#endif
#ifdef ROM_AT_10000000
    // The ROM's chip select shrinks from its 16 MiB at reset to 2 MiB at 0x10000000, clear of
    // the board's blocks above it.
    move.w  #0x10000000 >> 13, 0xFFFFF100
    move.w  #0x00B9, 0xFFFFF110
#endif
    lea     0x8000, %sp
    lea     fault, %a0
    move.l  #0, %a1
    move.w  #255, %d0
1:  move.l  %a0, (%a1)+
    dbra    %d0, 1b
    move.b  #VECTOR_BASE, IVR
    clr.l   MB_FAULTS
    clr.w   MB_STATUS
#ifdef HANDERA_CPLD
    move.w  #0x0480, HANDERA_CPLD + 4   // control: LCD and backlight on
#endif

    bsr     draw
#if defined(STICK_MB86189) || defined(STICK_DSP)
    bsr     read_stick
#endif
#ifdef SD_CPLD
    bsr     read_sd
#endif
#ifdef TOUCH_SELECT
    bsr     read_touch
#endif
    move.l  #MAGIC, MB_MAGIC
2:  stop    #0x2700
    bra.s   2b

fault:
    addq.l  #1, MB_FAULTS
3:  bra.s   3b

// ---------------------------------------------------------------------------------------------
// Pictures

#if defined(DISPLAY_LCD) || defined(DISPLAY_SED1375)
    .equ LINE_BYTES,  WIDTH / 8

// The checkerboard from A0 on: a line's bytes alternate 0x0000 / 0xFFFF per 16 pixels, and
// every 16 lines the phase turns.
checkerboard:
    moveq   #0, %d1                     // line
1:  move.w  %d1, %d2
    lsr.w   #4, %d2
    andi.w  #1, %d2                     // 1 when the line's first square is dark
    moveq   #WIDTH / 16 - 1, %d3        // the squares of a line
2:  moveq   #0, %d4
    tst.w   %d2
    beq.s   3f
    move.w  #0xFFFF, %d4
3:  move.w  %d4, (%a0)+
    eori.w  #1, %d2
    dbra    %d3, 2b
    addq.w  #1, %d1
    cmpi.w  #LINES, %d1
    bne.s   1b
    rts
#endif

#ifdef DISPLAY_LCD
    .equ FRAME,       0x1000
draw:
    lea     FRAME, %a0
    bsr     checkerboard
    move.l  #FRAME, 0xFFFFFA00          // LSSA
    move.b  #LINE_BYTES / 2, 0xFFFFFA05 // LVPW
    move.w  #WIDTH, 0xFFFFFA08          // LXMAX
    move.w  #LINES - 1, 0xFFFFFA0A      // LYMAX
    move.b  #0, 0xFFFFFA20              // LPICF: 1 bit per pixel
    rts
#endif

#ifdef DISPLAY_SED1375
    .equ SED,         0x1F01FFE0
draw:
    lea     VIDEO, %a0
    bsr     checkerboard
    move.b  #0x13, SED + 0x04           // 160 pixels: 20 bytes - 1
    move.b  #0x9F, SED + 0x05           // 160 lines - 1
    move.b  #0x00, SED + 0x06
    move.b  #0x00, SED + 0x0C           // start of video memory
    move.b  #0x00, SED + 0x0D
    move.b  #0x00, SED + 0x10
    // Look-up table: entry 0 white, entry 1 black, a component at a time.
    move.b  #0x00, SED + 0x15
    move.b  #0xF0, SED + 0x17
    move.b  #0xF0, SED + 0x17
    move.b  #0xF0, SED + 0x17
    move.b  #0x00, SED + 0x17
    move.b  #0x00, SED + 0x17
    move.b  #0x00, SED + 0x17
    move.b  #0x00, SED + 0x02           // 1 bit per pixel, display on
    rts
#endif

#if defined(DISPLAY_MEDIAQ) || defined(DISPLAY_T2)
// The colour picture from the start of video memory, WIDTH x LINES, WIDTH * 2 bytes a line.
colours:
    lea     VIDEO, %a1
    moveq   #0, %d1                     // y
1:  moveq   #0, %d0                     // x
2:  move.w  %d0, %d2
    lsr.w   #3, %d2
    moveq   #11, %d3
    lsl.w   %d3, %d2
    move.w  %d1, %d3
    lsr.w   #2, %d3
    lsl.w   #5, %d3
    add.w   %d3, %d2
    move.w  %d0, %d3
    eor.w   %d1, %d3
    andi.w  #31, %d3
    add.w   %d3, %d2
    move.w  %d2, (%a1)+
    addq.w  #1, %d0
    cmpi.w  #WIDTH, %d0
    blo.s   2b
    addq.w  #1, %d1
    cmpi.w  #LINES, %d1
    blo.s   1b
    rts
#endif

#ifdef DISPLAY_MEDIAQ
    .equ MQ,          MQ_BASE
    // The byte lanes stay at reset, where a 32-bit access sees the register byte-reversed.
    .macro mq offset, value
    .set    mqvalue, \value
    move.l  #((mqvalue >> 24) & 0xFF) + ((mqvalue >> 8) & 0xFF00) + ((mqvalue << 8) & 0xFF0000) + ((mqvalue << 24) & 0xFF000000), MQ + \offset
    .endm
draw:
    bsr     colours
    mq      0x1A0, (WIDTH - 1) << 16    // horizontal display end
    mq      0x1A4, (LINES - 1) << 16    // vertical display end
    mq      0x1B8, WIDTH * 2            // line pitch in bytes
    mq      0x1B0, 0                    // frame start
    mq      0x180, 0x41                 // 16 bits per pixel, display on
    rts
#endif

#ifdef DISPLAY_T2
    .equ T2,          0x1F050000
    // A register's working word: the 16-bit value at r is its low half, the one at r + 2 its
    // high half.
draw:
    bsr     colours
    move.w  #WIDTH - 1, T2 + 0x1A2
    move.w  #LINES - 1, T2 + 0x1A6
    move.w  #WIDTH * 2, T2 + 0x1B8
    move.w  #0, T2 + 0x1B0
    move.w  #0, T2 + 0x1B2
    move.w  #0x41, T2 + 0x180
    rts
#endif

// ---------------------------------------------------------------------------------------------
// The memory stick: physical block 2, page 0 is sector 0 of a fresh card.

#ifdef STICK_MB86189
    .equ MSCMD,       STICK_BASE
    .equ MSDATA,      STICK_BASE + 4
    .equ MSINT,       STICK_BASE + 6
read_stick:
    move.w  #0x8004, MSCMD              // SET_R_W_REG_ADRS, 4 bytes
    move.w  #0x001E, MSDATA             // read from 0x00, 30 bytes
    move.w  #0x100F, MSDATA             // write from 0x10, 15 bytes
    move.w  #0xB00F, MSCMD              // WRITE_REG, 15 bytes: 0x10-0x1E
    move.w  #0x0000, MSDATA             // 0x10, block 23-16
    move.w  #0x0002, MSDATA             // block 15-0: 2
    move.w  #0x2000, MSDATA             // single page, page 0
    moveq   #4, %d0
1:  move.w  #0xFFFF, MSDATA             // extra data
    dbra    %d0, 1b
    move.w  #0xE001, MSCMD              // SET_CMD, 1 byte
    move.w  #0xAA00, MSDATA             // BLOCK_READ
    move.w  #0x2200, MSCMD              // READ_LONG_DATA, 512 bytes
    lea     MB_SECTOR, %a0
    move.w  #255, %d0
2:  move.w  MSDATA, (%a0)+
    dbra    %d0, 2b
    move.w  MSINT, MB_STATUS
    rts
#endif

#ifdef STICK_DSP
    .equ DSP_COMMAND, STICK_BASE + 0xC04
    .equ DSP_STATUS,  STICK_BASE + 0xC06
    .equ DSP_PARAMS,  STICK_BASE + 0xC08
    .equ DSP_BUFFER,  0x8800            // byte offset; the parameter is a word address
read_stick:
    move.w  #2, DSP_PARAMS              // block
    move.w  #DSP_BUFFER / 2, DSP_PARAMS + 2
    move.w  #0, DSP_PARAMS + 4          // first page
    move.w  #0, DSP_PARAMS + 6          // last page
    move.w  #0x0601, DSP_COMMAND        // read pages
    move.w  DSP_STATUS, MB_STATUS
    lea     STICK_BASE + DSP_BUFFER, %a1
    lea     MB_SECTOR, %a0
    move.w  #127, %d0
1:  move.l  (%a1)+, (%a0)+
    dbra    %d0, 1b
    rts
#endif

// ---------------------------------------------------------------------------------------------
// The SD card on SPI 1, selected while the CPLD's control bit 5 is clear (LCD and backlight stay
// on): 80 clocks deselected, the card started, then CMD17, its start token and 512 bytes.

#ifdef SD_CPLD
    .equ CPLD_CONTROL, SD_CPLD + 4
    .equ CPLD_SD_OFF,  0x04A0
    .equ CPLD_SD_ON,   0x0480
read_sd:
    move.w  #CPLD_SD_OFF, CPLD_CONTROL
    move.w  #SPI1_8BITS, SPICONT1
    moveq   #9, %d4
1:  bsr     sd_receive
    dbra    %d4, 1b
    move.w  #CPLD_SD_ON, CPLD_CONTROL
    bsr     sd_start
    bne.s   2f
    move.l  #SD_SECTOR * 512, %d1
    lea     MB_SECTOR, %a0
    bsr     sd_read_block
    beq.s   3f
2:  ori.w   #0x8000, %d3
    move.w  %d3, MB_STATUS
3:  move.w  #CPLD_SD_OFF, CPLD_CONTROL
    rts

#include "sd_spi.inc"
#endif

// ---------------------------------------------------------------------------------------------
// The SZ boards' touch controller: a command byte (start bit, channel in bits 6-4), then 16
// clocks that bring the conversion back. SPIRXD is set to all ones before each command, so an
// answer there came through the exchange.

#ifdef TOUCH_SELECT
    .equ BATTERY_GLOBAL, 0x02C2
    .equ BATTERY_RECORD, 0x0300
read_touch:
    lea     BATTERY_RECORD, %a0
    move.l  %a0, BATTERY_GLOBAL
    move.w  #3, (%a0)                   // version
    move.w  #291, 14(%a0)
    move.w  #300, 16(%a0)
    move.w  #150, 46(%a0)
    bclr    #TOUCH_BIT, TOUCH_SELECT
    lea     MB_TOUCH, %a0
    move.w  #0xD0, %d0                  // X: channel 5
    bsr.s   convert
    move.w  #0x90, %d0                  // Y: channel 1
    bsr.s   convert
    move.w  #0xA0, %d0                  // battery: channel 2
    bsr.s   convert
    bset    #TOUCH_BIT, TOUCH_SELECT
    rts

convert:
    move.w  #0xFFFF, SPIRXD
    move.w  %d0, SPITXD
    move.w  #SPI1_8BITS + SPI_XCH, SPICONT1
    bsr.s   spi_wait
    move.w  #0, SPITXD
    move.w  #SPI_16BITS + SPI_XCH, SPICONT1
    bsr.s   spi_wait
    move.w  SPIRXD, (%a0)+
    rts

spi_wait:
    btst    #0, SPICONT1                // XCH, bit 8
    bne.s   spi_wait
    rts
#endif
