/* The fake Palm OS in ROM: code and constants only, its entry table first. State lives at
 * fixed RAM addresses, so writable sections must stay empty. */
SECTIONS
{
  .text : { *(.text.entry) *(.text .text.*) *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  .bss : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "the fake Palm OS keeps its state in RAM")
