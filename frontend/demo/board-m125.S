// The demo runs on the Palm m125.
    .text
    .globl demo_board
demo_board:
    .byte 1                         // 0 m500, 1 m125
