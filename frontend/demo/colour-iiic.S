// The colour demo's display on the Palm IIIc: an Epson SED1375 with its video memory at
// 0x1F000000 and its registers at 0x1F01FFE0, at 8 bits per pixel. Colour i of the table has
// red = i >> 4, green = i & 15 and blue = 15 - (i >> 4) (the controller keeps four bits of
// each, written in the high nibble of the data register).
    .equ SED,            0x1F01FFE0
    .equ VIDEO,          0x1F000000

    .text
    .globl colour_board_setup
colour_board_setup:
    lea     SED, %a0
    clr.b   0x15(%a0)               // the table from entry 0, red first
    moveq   #0, %d0
1:  move.b  %d0, %d1
    andi.b  #0xF0, %d1
    move.b  %d1, 0x17(%a0)
    move.b  %d0, %d1
    lsl.b   #4, %d1
    move.b  %d1, 0x17(%a0)
    move.b  %d0, %d1
    not.b   %d1
    andi.b  #0xF0, %d1
    move.b  %d1, 0x17(%a0)
    addq.w  #1, %d0
    cmpi.w  #256, %d0
    blo.s   1b
    move.b  #0x13, 0x04(%a0)        // 160 pixels: 20 groups of eight, less one
    move.b  #0x9F, 0x05(%a0)        // 160 lines, less one
    clr.b   0x06(%a0)
    clr.b   0x0C(%a0)               // start address 0
    clr.b   0x0D(%a0)
    clr.b   0x10(%a0)
    move.b  #0xC0, 0x02(%a0)        // 8 bits per pixel, display on
    lea     VIDEO, %a0
    move.l  #160, %d7
    moveq   #8, %d6
    rts

    .globl colour_board_draw
colour_board_draw:
    rts
