@ A bare-metal ROM for the system control coprocessor: vector table at 0, section tables in RAM.
@ It runs in svc mode on a flat 2 MiB RAM from address 0 and prints through semihosting:
@ - the main id and the control register;
@ - the MMU switch: the image is copied to 0x100000 and patched there; virtual MB 0 maps to the
@   copy, so the instruction right after the enabling write (untranslated) shows the original
@   "1" and the next one (translated) the copy's "2";
@ - a table-base write while translating takes effect at once;
@ - a TLB operation on an unrelated entry still drops a stale translation;
@ - a stored instruction is seen only after its line is invalidated;
@ - control bit 1 reads as set, and a misaligned load aborts with status 1;
@ - the process id keeps bits 31-25;
@ - coprocessor 0 is undefined until the access register opens it.
@ It ends in the loop at 0x20.
	.syntax unified
	.arm
	.text
	.global _start

	.equ TABLE1, 0x40000
	.equ TABLE2, 0x44000
	.equ COPY, 0x100000
	.equ TABLES_VA, 0x200000        @ virtual MB 2: physical MB 0, uncached
	.equ LOW_VA, 0x300000           @ virtual MB 3: physical MB 0 (table 1) or MB 1 (table 2)
	.equ COPY_VA, 0x400000          @ virtual MB 4: the copy, uncached
	.equ TEXT, 0x7F000

_start:
	b reset
	b undefined
	b .
	b .
	b data_abort
	b .
	b .
	b .
done:
	b done

reset:
	msr cpsr_c, #0xD7
	mov sp, #0x7E000
	msr cpsr_c, #0xDB
	mov sp, #0x7D000
	msr cpsr_c, #0xD3
	mov sp, #0x80000
	ldr r0, =hello
	bl puts
	mrc p15, 0, r0, c0, c0, 0
	bl puthex
	mrc p15, 0, r0, c1, c0, 0
	bl puthex

	@ The copy, with the two instructions after the switch and the marker word changed.
	mov r0, #COPY
	mov r1, #0
	ldr r2, =rom_end
1:	ldr r3, [r1], #4
	str r3, [r0], #4
	cmp r1, r2
	blo 1b
	ldr r4, =COPY + first_after
	ldr r5, =0xE3A01002             @ mov r1, #2
	str r5, [r4]
	ldr r5, =0xE3A02002             @ mov r2, #2
	str r5, [r4, #4]
	ldr r4, =COPY + marker
	ldr r5, =0x22222222
	str r5, [r4]

	@ Sections: AP 3, domain 0.
	ldr r0, =TABLE1
	ldr r1, =COPY | 0xC1A           @ MB 0 -> the copy, cacheable
	str r1, [r0]
	ldr r1, =0x000C12
	str r1, [r0, #8]                @ MB 2 -> MB 0
	str r1, [r0, #12]               @ MB 3 -> MB 0
	ldr r1, =COPY | 0xC12
	str r1, [r0, #16]               @ MB 4 -> the copy
	ldr r0, =TABLE2
	ldr r1, =COPY | 0xC1A
	str r1, [r0]
	ldr r1, =0x000C12
	str r1, [r0, #8]
	ldr r1, =COPY | 0xC12
	str r1, [r0, #12]               @ MB 3 -> the copy
	str r1, [r0, #16]
	mov r0, #1
	mcr p15, 0, r0, c3, c0, 0       @ domain 0: client
	ldr r0, =TABLE1
	mcr p15, 0, r0, c2, c0, 0

	ldr r0, =s_switch
	bl puts
	mrc p15, 0, r0, c1, c0, 0
	orr r0, r0, #1
	mov r1, #0
	mov r2, #0
	mcr p15, 0, r0, c1, c0, 0
first_after:
	mov r1, #1
	mov r2, #1
	mov r4, r2
	mov r0, r1
	bl puthex
	mov r0, r4
	bl puthex

	ldr r0, =s_ttb
	bl puts
	ldr r4, =LOW_VA + marker
	ldr r0, [r4]
	bl puthex
	ldr r0, =TABLE2
	mcr p15, 0, r0, c2, c0, 0
	ldr r0, [r4]
	bl puthex
	ldr r0, =TABLE1
	mcr p15, 0, r0, c2, c0, 0

	ldr r0, =s_tlb
	bl puts
	ldr r0, [r4]
	bl puthex
	ldr r5, =TABLES_VA + TABLE1 + 12
	ldr r6, =COPY | 0xC12
	str r6, [r5]                    @ MB 3 -> the copy, in the table only
	ldr r0, [r4]
	bl puthex
	ldr r0, =0x12345000
	mcr p15, 0, r0, c8, c5, 1       @ one instruction-TLB entry, elsewhere
	ldr r0, [r4]
	bl puthex

	ldr r0, =s_line
	bl puts
	bl one
	bl puthex
	ldr r5, =COPY_VA + one
	ldr r6, =0xE3A00002             @ mov r0, #2
	str r6, [r5]
	bl one
	bl puthex
	ldr r0, =one
	mcr p15, 0, r0, c7, c5, 1
	bl one
	bl puthex

	ldr r0, =s_align
	bl puts
	mrc p15, 0, r0, c1, c0, 0
	bic r0, r0, #2
	mcr p15, 0, r0, c1, c0, 0
	mrc p15, 0, r0, c1, c0, 0
	bl puthex
	mov r5, #0x1000
	ldr r0, [r5, #1]

	ldr r0, =s_pid
	bl puts
	mvn r0, #0
	mcr p15, 0, r0, c13, c0, 0
	mrc p15, 0, r0, c13, c0, 0
	bl puthex

	ldr r0, =s_cp0
	bl puts
	mrrc p0, 0, r0, r1, c0            @ MRA r0, r1, acc0
	mov r0, #1
	mcr p15, 0, r0, c15, c1, 0
	mov r0, #5
	mov r1, #0
	mcrr p0, 0, r0, r1, c0            @ MAR acc0, r0, r1
	mov r0, #0
	mrrc p0, 0, r0, r1, c0            @ MRA r0, r1, acc0
	bl puthex
	mrc p15, 0, r0, c15, c1, 0
	bl puthex
	b done

undefined:
	push {r0-r3, lr}
	ldr r0, =s_undefined
	bl puts
	pop {r0-r3, lr}
	movs pc, lr

data_abort:
	push {r0-r3, lr}
	ldr r0, =s_abort
	bl puts
	mrc p15, 0, r0, c5, c0, 0
	bl puthex
	mrc p15, 0, r0, c6, c0, 0
	bl puthex
	pop {r0-r3, lr}
	subs pc, lr, #4

@ Eight hex digits of r0 and a line end.
puthex:
	ldr r1, =TEXT
	mov r2, #8
1:	mov r3, r0, lsr #28
	cmp r3, #10
	addlo r3, r3, #'0'
	addhs r3, r3, #'a' - 10
	strb r3, [r1], #1
	mov r0, r0, lsl #4
	subs r2, r2, #1
	bne 1b
	mov r3, #'\n'
	strb r3, [r1], #1
	mov r3, #0
	strb r3, [r1]
	ldr r1, =TEXT
	mov r0, #4
	swi 0x123456
	bx lr

puts:
	mov r1, r0
	mov r0, #4
	swi 0x123456
	bx lr

	.balign 32
one:
	mov r0, #1
	bx lr

	.balign 4
marker:
	.word 0x11111111
hello:
	.asciz "cp15 rom\n"
s_switch:
	.asciz "mmu switch\n"
s_ttb:
	.asciz "table base\n"
s_tlb:
	.asciz "tlb\n"
s_line:
	.asciz "line\n"
s_align:
	.asciz "alignment\n"
s_pid:
	.asciz "process id\n"
s_cp0:
	.asciz "cp0 access\n"
s_undefined:
	.asciz "undefined\n"
s_abort:
	.asciz "data abort\n"
	.balign 4
	.ltorg
rom_end:
