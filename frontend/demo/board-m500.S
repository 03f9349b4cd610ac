// The demo's pins on the Palm m500. Serial line drivers stay off: PG3 low (UART 2), PM5 high
// (UART 1).
    .text
    .globl demo_board
demo_board:
    .byte 0x06                      // PG1 backlight on, PG2 high: touch controller deselected
    .byte 0x0E                      // PG1-PG3 outputs
    .byte 0x00                      // the backlight is on port G
    .byte 0x20                      // PM5
    .byte 2                         // touch controller select: PG2
    .even
