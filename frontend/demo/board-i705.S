// The demo's pins on the Palm i705. Serial line drivers stay off: PG3 low, PM5 high.
    .text
    .globl demo_board
demo_board:
    .byte 0x26                      // PG1 backlight on, PG2 LCD on, PG5 high: touch deselected
    .byte 0x2E                      // PG1-PG3, PG5 outputs
    .byte 0x00                      // the backlight is on port G
    .byte 0x20                      // PM5
    .byte 5                         // touch controller select: PG5
    .even
