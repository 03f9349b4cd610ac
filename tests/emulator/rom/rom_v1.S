/* A full ROM with card header version 1 (big ROM at 0x3000) whose size, 0x13002 bytes, is
   not a power of two: the store is rounded up to 0x20000. */
#include "CardHeader.inc"
    .text
    .globl  _start
_start:
rom_start:
    CARD_HEADER 1, 0, 0, 0x1000, 0x10000100
    OFFSET_PATTERN 0x100, 0x3000
    CARD_HEADER 1, 0, 0, 0x1000, 0x10000100
    OFFSET_PATTERN 0x3100, 0x13000
    .word   0xBEEF              /* the last word */
