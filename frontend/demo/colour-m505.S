// The colour demo's display on the Palm m505: an Epson SED1376 with its registers at 0x1FF80000
// and its video memory at 0x1FFA0000.
    .equ SED,            0x1FF80000
    .equ VIDEO,          0x1FFA0000

    .text
    .globl colour_board_setup
colour_board_setup:
    lea     SED, %a0
    move.b  #0x30, 0xAC(%a0)        // GPIO: LCD power (bit 5) and backlight (bit 4) on
    move.b  #0x04, 0x70(%a0)        // 16 bits per pixel
    move.b  #0x40, 0x71(%a0)        // the byte at the even address is the high one
    clr.b   0x7C(%a0)               // start address 0
    clr.b   0x7D(%a0)
    clr.b   0x7E(%a0)
    clr.b   0x84(%a0)               // horizontal start and end in 32-bit units: 0 to 79
    clr.b   0x85(%a0)
    move.b  #79, 0x8C(%a0)
    clr.b   0x8D(%a0)
    clr.b   0x88(%a0)               // vertical start and end in lines: 0 to 159
    clr.b   0x89(%a0)
    move.b  #159, 0x90(%a0)
    clr.b   0x91(%a0)
    lea     VIDEO, %a0
    move.l  #320, %d7
    moveq   #16, %d6
    rts

    .globl colour_board_draw
colour_board_draw:
    rts
