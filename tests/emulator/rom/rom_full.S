/* A full VZ ROM of 2 MiB: a small ROM with its header at 0 and the big ROM at 0x8000. */
#include "CardHeader.inc"
    .text
    .globl  _start
_start:
rom_start:
    CARD_HEADER 3, 0x40, 0x8000, 0x100, 0x10C08000
    OFFSET_PATTERN 0x100, 0x8000
    CARD_HEADER 3, 0x40, 0x8000, 0x100, 0x10C08000
    OFFSET_PATTERN 0x8100, 0x1FFFFC
    .long   0xA1B2C3D4          /* the last long */
