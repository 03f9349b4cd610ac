// The demo's pins on the Palm m125. Serial line drivers stay off: PE6 low (UART 2) as after
// reset, PK2 high (UART 1) with the key rows.
    .text
    .globl demo_board
demo_board:
    .byte 0x20                      // PG5 high: touch controller deselected
    .byte 0x20                      // PG5 output
    .byte 0x10                      // PF4: backlight
    .byte 0x00
    .byte 5                         // touch controller select: PG5
    .even
