| A Linux program that exits at once: qemu-m68k's start-up, which the benchmarks take off the
| CPU time of a loop program.
    .text
    .globl  _start
_start:
    moveq   #1, %d0         | exit(0)
    moveq   #0, %d1
    trap    #0
