/* A big ROM alone for an MC68328 device: 0x1F0000 bytes, header version 2, big-ROM offset
   0x8000. */
#include "CardHeader.inc"
    .text
    .globl  _start
_start:
rom_start:
    CARD_HEADER 2, 0, 0x8000, 0, 0x10C08000
    OFFSET_PATTERN 0x100, 0x1F0000
