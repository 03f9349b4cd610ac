@ The benchmark loops as Linux programs: _start runs LOOP_ITERATIONS rounds of one loop, chosen
@ by LOOP at build time, and exits. Every round is ten instructions.
	.syntax unified
	.arm
	.text
	.global _start
_start:
	ldr r0, =LOOP_ITERATIONS
	ldr r4, =data
	bl run
done:
	mov r0, #0
	mov r7, #1
	svc #0

run:
#if LOOP == 1
	@ ALU and branches: a call and return in every round.
	mov r12, lr
1:	add r1, r1, r0
	eor r2, r2, r1, ror #3
	cmp r1, r2
	movhi r3, r1
	movls r3, r2
	bl 2f
	subs r0, r0, #1
	bne 1b
	bx r12
2:	add r5, r5, r3
	bx lr
#elif LOOP == 2
	@ Loads and stores of every width, and a block pair.
1:	ldr r1, [r4]
	ldr r2, [r4, #4]
	add r1, r1, r2
	str r1, [r4, #8]
	ldrb r3, [r4, #1]
	strh r3, [r4, #12]
	ldmia r4, {r5, r6}
	stmib r4, {r5, r6}
	subs r0, r0, #1
	bne 1b
	bx lr
#else
	@ The mixed loop.
1:	add r2, r2, r1
	eor r3, r3, r2
	mov r3, r3, lsl #3
	add r1, r1, #7
	str r3, [r4]
	ldr r5, [r4]
	add r2, r2, r5, ror #16
	smlabb r3, r1, r2, r3
	subs r0, r0, #1
	bne 1b
	bx lr
#endif
	.ltorg

	.data
	.balign 8
data:
	.word 0x12345678, 0x9abcdef0, 0, 0, 0, 0, 0, 0
