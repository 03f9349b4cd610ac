@ A Linux program that exits at once: qemu-arm's start-up, which the benchmarks take off the
@ CPU time of a loop program.
	.syntax unified
	.arm
	.text
	.global _start
_start:
	mov r0, #0
	mov r7, #1
	svc #0
