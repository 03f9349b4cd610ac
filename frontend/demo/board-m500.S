// The demo runs on the Palm m500.
    .text
    .globl demo_board
demo_board:
    .byte 0                         // 0 m500, 1 m125
