// The colour demo's display on the Palm m130: a MediaQ MQ11xx with its frame buffer at
// 0x1F000000 and its registers at 0x1F040000. Built with DOUBLED it shows the same 160 x 160
// picture doubled in both directions on the 320 x 320 screen of the i710, PacifiC, m520 and
// Acer S65. The controller's byte lanes are left at reset, where a 32-bit access sees its
// register byte-reversed: `mq` writes a register's value so.
// On top of the picture the graphics engine fills a yellow square and draws a horizontal blue
// line and a vertical red line.
    .equ MQ,             0x1F040000
    .equ VIDEO,          0x1F000000

    // '|' starts a comment in m68k assembly: the fields of a value are added.
    .macro mq offset, value
    .set    mqvalue, \value
    move.l  #((mqvalue >> 24) & 0xFF) + ((mqvalue >> 8) & 0xFF00) + ((mqvalue << 8) & 0xFF0000) + ((mqvalue << 24) & 0xFF000000), MQ + \offset
    .endm

    .text
    .globl colour_board_setup
colour_board_setup:
#ifdef DOUBLED
    mq      0x1A0, 319<<16          // horizontal display end: 320 pixels
    mq      0x1A4, 319<<16          // vertical display end: 320 lines
#else
    mq      0x1A0, 159<<16          // horizontal display end: 160 pixels
    mq      0x1A4, 159<<16          // vertical display end: 160 lines
#endif
    mq      0x1B8, 320              // line pitch in bytes
    mq      0x1B0, 0                // frame start
#ifdef DOUBLED
    mq      0x180, (3<<14)+0x41     // both directions doubled, 16 bits per pixel, display on
#else
    mq      0x180, 0x41             // 16 bits per pixel, display on
#endif
    lea     VIDEO, %a0
    move.l  #320, %d7
    moveq   #16, %d6
    rts

    .globl colour_board_draw
colour_board_draw:
    mq      0x228, (1<<30)+320      // 16-bit surface, 320 bytes a line
    mq      0x22C, 0                // at the frame buffer's start
    // Raster operation 0xF0 (the pattern) with a solid pattern: a 40 x 40 square at (60, 60).
    mq      0x248, 0xFFE0
    mq      0x204, (40<<16)+40
    mq      0x208, (60<<16)+60
    mq      0x200, (1<<30)+(2<<8)+0xF0
    // Lines of 140 pixels: from (10, 150) along x (octant 0), from (150, 10) along y (octant 1).
    mq      0x248, 0x001F
    mq      0x208, (140<<12)+10
    mq      0x20C, 150
    mq      0x204, 140<<17
    mq      0x200, (4<<8)+0xF0
    mq      0x248, 0xF800
    mq      0x208, (1<<29)+(140<<12)+150
    mq      0x20C, 10
    mq      0x200, (4<<8)+0xF0
    rts
