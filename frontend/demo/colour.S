// quarvel's colour demo: plain 68000 code that draws a colour picture through a board's external
// LCD controller, no Palm OS. The board file linked after this one (colour-m505.S for the
// SED1376 of the Palm m505 and m515, colour-m130.S for the MediaQ of the Palm m130 and, doubled
// to 320 x 320, of the i710, PacifiC, m520 and Acer S65, colour-iiic.S for the SED1375 of the
// Palm IIIc) sets the controller up for 160 x 160 pixels of 16 bits (RGB565, the byte at the
// even address high) or of 8 bits through a colour table, and may draw on top with the
// controller's own engine. The tests read the mailbox and the screen; keep both stable.
//
// Mailbox (RAM, big-endian):
//   0x0400 long  0x51434C52 ('QCLR') once the picture is complete
//
// Picture: pixel (x, y) = (x >> 3) << 11 | (y >> 2) << 5 | ((x ^ y) & 31) at 16 bits, x ^ y at
// 8 bits (the board loads the colour table), then what the board's colour_board_draw adds.

    .equ MAILBOX,        0x0400
    .equ MAGIC,          0x51434C52

    .text
    .globl _start
_start:
    move.w  #0x2700, %sr
    clr.l   MAILBOX

    // The board answers the frame's first pixel in A0, its line pitch in bytes in D7 and the
    // bits per pixel in D6.
    bsr     colour_board_setup
    cmpi.w  #8, %d6
    beq.s   draw8

    moveq   #0, %d1                 // y
1:  movea.l %a0, %a1
    moveq   #0, %d0                 // x
2:  move.w  %d0, %d2
    lsr.w   #3, %d2
    moveq   #11, %d3
    lsl.w   %d3, %d2
    move.w  %d1, %d3
    lsr.w   #2, %d3
    lsl.w   #5, %d3
    or.w    %d3, %d2
    move.w  %d0, %d3
    eor.w   %d1, %d3
    andi.w  #31, %d3
    or.w    %d3, %d2
    move.w  %d2, (%a1)+
    addq.w  #1, %d0
    cmpi.w  #160, %d0
    blo.s   2b
    adda.l  %d7, %a0
    addq.w  #1, %d1
    cmpi.w  #160, %d1
    blo.s   1b

    bra.s   drawn

draw8:
    moveq   #0, %d1                 // y
4:  movea.l %a0, %a1
    moveq   #0, %d0                 // x
5:  move.w  %d0, %d2
    eor.w   %d1, %d2
    move.b  %d2, (%a1)+
    addq.w  #1, %d0
    cmpi.w  #160, %d0
    blo.s   5b
    adda.l  %d7, %a0
    addq.w  #1, %d1
    cmpi.w  #160, %d1
    blo.s   4b

drawn:
    bsr     colour_board_draw
    move.l  #MAGIC, MAILBOX
3:  stop    #0x2700
    bra.s   3b
