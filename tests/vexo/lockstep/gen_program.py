#!/usr/bin/env python3
"""Writes a freestanding ARM program for the lockstep comparison with qemu-arm.

Every data-processing form (16 opcodes x rotated immediate / immediate shift / register shift,
with and without S) and every multiply, DSP multiply, saturating and CLZ form runs over boundary
operands, each after fresh operands and flags. Then every aligned addressing form of the word,
byte, halfword, signed and doubleword transfers, the swaps and the sixteen block-transfer forms
run against a data area, which is written to standard output after each group so that the
harness compares memory as well as registers. The program ends with the exit system call.
Usage: gen_program.py <part> <output.S>; the parts are the keys of PARTS.
"""
import sys

VALUES = [0x00000000, 0x00000001, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80000001,
          0x12345678, 0xFFFFFFFE, 0x40000000, 0x0000FFFF, 0xFFFF8000, 0x00007FFF]
SHIFT_REGS = [0, 1, 31, 32, 33, 255, 256, 0x80000004]
FLAGS = [0x00000000, 0xF8000000, 0x20000000, 0x90000000, 0x60000000, 0x10000000]
OPCODES = ["and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc",
           "tst", "teq", "cmp", "cmn", "orr", "mov", "bic", "mvn"]
COMPARES = {"tst", "teq", "cmp", "cmn"}
MOVES = {"mov", "mvn"}
IMMEDIATES = ["#0", "#1", "#0xFF", "#0xFF000000", "#0x80000000", "#0x3FC", "#0xF000000F", "#0x40000000"]
SHIFTS = ["lsl", "lsr", "asr", "ror"]


class Program:
    def __init__(self):
        self.lines = []
        self.counter = 0

    def emit(self, text):
        self.lines.append("\t" + text)

    def load(self, reg, value):
        """Builds a constant with data processing only (no literal pool)."""
        value &= 0xFFFFFFFF
        self.emit(f"mov {reg}, #0x{value & 0xFF000000:08x}")
        for mask in (0x00FF0000, 0x0000FF00, 0x000000FF):
            if value & mask:
                self.emit(f"orr {reg}, {reg}, #0x{value & mask:08x}")

    def flags(self, value):
        self.emit(f"msr cpsr_f, #0x{value:08x}")

    def pick(self, table, salt=0):
        self.counter += 1
        return table[(self.counter * 7 + salt) % len(table)]


def data_processing(p):
    for op in OPCODES:
        for s in ("", "s"):
            if op in COMPARES and not s:
                continue  # not data processing: MSR or undefined
            mnemonic = op + s if op not in COMPARES else op
            dest = "" if op in COMPARES else "r0, "
            first = "" if op in MOVES else "r1, "
            operands = []
            for imm in IMMEDIATES:
                operands.append(imm)
            for shift in SHIFTS:
                for amount in (0, 1, 4, 31):
                    if amount == 0 and shift != "lsl":
                        # The assembler spells the zero encodings (LSR #32, ASR #32, RRX) itself.
                        operands.append({"lsr": "r2, lsr #32", "asr": "r2, asr #32", "ror": "r2, rrx"}[shift])
                    else:
                        operands.append(f"r2, {shift} #{amount}")
                operands.append(f"r2, {shift} r3")
                operands.append(f"r2, {shift} r3")
            for operand in operands:
                for salt in range(2):
                    p.load("r1", p.pick(VALUES, salt))
                    p.load("r2", p.pick(VALUES, salt + 3))
                    p.load("r3", p.pick(SHIFT_REGS, salt))
                    p.flags(p.pick(FLAGS, salt))
                    p.emit(f"{mnemonic} {dest}{first}{operand}")
            # PC as an operand: instruction + 8, also with a register-specified shift.
            if op not in MOVES:
                p.flags(p.pick(FLAGS))
                p.emit(f"{mnemonic} {dest}pc, #4")
                p.emit(f"{mnemonic} {dest}pc, r2, lsl r3")
            p.emit(f"{mnemonic} {dest}{first}pc")
            # PC as Rs: excluded from the comparison (qemu reads it as instruction + 8).
            p.emit(f"{mnemonic} {dest}{first}r2, lsr pc")


def multiplies(p):
    forms = []
    for s in ("", "s"):
        forms += [f"mul{s} r0, r1, r2", f"mla{s} r0, r1, r2, r3",
                  f"umull{s} r4, r5, r1, r2", f"smull{s} r4, r5, r1, r2",
                  f"umlal{s} r4, r5, r1, r2", f"smlal{s} r4, r5, r1, r2"]
    for x in "bt":
        for y in "bt":
            forms += [f"smla{x}{y} r0, r1, r2, r3", f"smlal{x}{y} r4, r5, r1, r2", f"smul{x}{y} r0, r1, r2"]
    for y in "bt":
        forms += [f"smlaw{y} r0, r1, r2, r3", f"smulw{y} r0, r1, r2"]
    forms += ["qadd r0, r1, r2", "qsub r0, r1, r2", "qdadd r0, r1, r2", "qdsub r0, r1, r2", "clz r0, r1"]
    for form in forms:
        # Every pair for the saturating forms, whose edges depend on both operands.
        every = form.startswith("q")
        for a in range(0, len(VALUES), 1 if every else 2):
            for b in range(0 if every else 1, len(VALUES), 1 if every else 3):
                p.load("r1", VALUES[a])
                p.load("r2", VALUES[b])
                p.load("r3", VALUES[(a + b) % len(VALUES)])
                p.load("r4", VALUES[(a * 5 + b) % len(VALUES)])
                p.load("r5", VALUES[(a + 3 * b) % len(VALUES)])
                p.flags(p.pick(FLAGS))
                p.emit(form)


THUMB_FORMS = (
    ["lsls r0, r1, #%d" % n for n in (0, 1, 31)] + ["lsrs r0, r1, #%d" % n for n in (1, 31, 32)] +
    ["asrs r0, r1, #%d" % n for n in (1, 31, 32)] +
    ["adds r0, r1, r2", "subs r0, r1, r2", "adds r0, r1, #7", "subs r0, r1, #1", "movs r0, #255",
     "cmp r1, #128", "adds r1, #200", "subs r1, #1",
     "ands r1, r2", "eors r1, r2", "lsls r1, r3", "lsrs r1, r3", "asrs r1, r3", "adcs r1, r2",
     "sbcs r1, r2", "rors r1, r3", "tst r1, r2", "negs r0, r1", "cmp r1, r2", "cmn r1, r2",
     "orrs r1, r2", "muls r1, r2", "bics r1, r2", "mvns r0, r1"])


def thumb_load(p, reg, value):
    """Builds a constant in Thumb code with translated data processing only."""
    p.emit(f"movs {reg}, #{(value >> 24) & 0xFF}")
    for shift in (16, 8, 0):
        p.emit(f"lsls {reg}, {reg}, #8")
        p.emit(f"adds {reg}, #{(value >> shift) & 0xFF}")


def thumb(p):
    """Enters Thumb state and runs every translated data-processing form the same way."""
    p.emit("adr r0, thumb_code + 1")
    p.emit("bx r0")
    p.lines.append("\t.thumb\nthumb_code:")
    for form in THUMB_FORMS:
        for a in range(0, len(VALUES), 2):
            for b in range(1, len(VALUES), 2):
                thumb_load(p, "r1", VALUES[a])
                thumb_load(p, "r2", VALUES[b])
                thumb_load(p, "r3", SHIFT_REGS[(a + b) % len(SHIFT_REGS)])
                # Flags from a compare of the two operands, so that ADC, SBC and the shifts
                # see both carries.
                p.emit("cmp r1, r2" if (a + b) % 2 else "cmp r2, r1")
                p.emit(form)


AREA_SIZE = 2048
AREA = "r11"  # holds the data area's address from the transfer section on


def area_seed(index):
    """Deterministic, varied contents for the data area (every byte pattern occurs)."""
    x = (index * 0x9E3779B1 + 0x7F4A7C15) & 0xFFFFFFFF
    return x ^ (x >> 15)


def dump_area(p):
    """write(1, area, AREA_SIZE): the harness compares these bytes with its own memory."""
    p.emit("mov r0, #1")
    p.emit(f"mov r1, {AREA}")
    p.load("r2", AREA_SIZE)
    p.emit("mov r7, #4")
    p.emit("svc #0")


class Bases:
    """Rotates the base through the area so that later stores do not hide earlier ones."""

    def __init__(self, start, span, step):
        self.start, self.span, self.step, self.n = start, span, step, 0

    def next(self, p, reg):
        offset = self.start + (self.n * self.step) % self.span
        self.n += 1
        p.emit(f"add {reg}, {AREA}, #{offset & 0xF00}")
        p.emit(f"add {reg}, {reg}, #{offset & 0xFF}")


# Register offsets: (operand, Rm value, C flag, byte or signed-only). Each gives a multiple of 8
# except where noted, so word and doubleword accesses stay aligned.
REGISTER_OFFSETS = [
    ("r2", 24, 0), ("r2, lsl #2", 6, 0), ("r2, lsl #0", 16, 0), ("r2, lsr #1", 48, 0),
    ("r2, lsr #32", 0xFFFFFFFF, 0), ("r2, asr #2", 0xFFFFFFE0, 0), ("r2, asr #32", 0x7FFFFFFF, 0),
    ("r2, ror #4", 0x80, 0), ("r2, rrx", 0x30, 0), ("r2, rrx", 0x31, 0),
]
WORD_IMMEDIATES = ["#0", "#8", "#-16", "#248", "#-256"]
BYTE_IMMEDIATES = ["#1", "#-3", "#255"]
STORE_VALUES = [0x11223344, 0xFFFFFF80, 0x0000007F, 0x8000F00D, 0xDEADBEEF, 0x00000000]


def single_forms(op, immediates):
    """(assembler text with {rd} and {rn}, needs the register offset setup) per addressing form."""
    user = op + "t"
    forms = []
    for sign in ("", "-"):
        for imm in immediates:
            value = imm if sign == "" else ("#-" + imm[1:] if not imm.startswith("#-") else None)
            if value is None:
                continue
            forms += [(f"{op} {{rd}}, [{{rn}}, {value}]", None), (f"{op} {{rd}}, [{{rn}}, {value}]!", None),
                      (f"{op} {{rd}}, [{{rn}}], {value}", None), (f"{user} {{rd}}, [{{rn}}], {value}", None)]
        for operand, rm, carry in REGISTER_OFFSETS:
            o = sign + operand
            forms += [(f"{op} {{rd}}, [{{rn}}, {o}]", (rm, carry)), (f"{op} {{rd}}, [{{rn}}, {o}]!", (rm, carry)),
                      (f"{op} {{rd}}, [{{rn}}], {o}", (rm, carry)), (f"{user} {{rd}}, [{{rn}}], {o}", (rm, carry))]
    return forms


def single_transfers(p):
    bases = Bases(512, 1024, 8)
    for op in ("ldr", "ldrb", "str", "strb"):
        immediates = WORD_IMMEDIATES + (BYTE_IMMEDIATES if op.endswith("b") else [])
        for text, register in single_forms(op, immediates):
            bases.next(p, "r1")
            p.load("r0", p.pick(STORE_VALUES))
            if register:
                p.load("r2", register[0])
                p.flags(register[1] << 29)
            p.emit(text.format(rd="r0", rn="r1"))
        dump_area(p)
    # PC as the base (loads only: the text is not writable) and as the stored register.
    for text in ("ldr r0, [pc, #4]", "ldr r0, [pc, #-12]", "ldrb r0, [pc, #-1]", "ldrb r0, [pc, #6]",
                 "ldr r0, [pc, r2]", "ldr r0, [pc, -r2, lsl #1]"):
        p.load("r2", 8)
        p.emit(text)
    bases.next(p, "r1")
    p.emit("str pc, [r1]")
    p.emit(".word 0xe5c1f005  @ strb pc, [r1, #5]")
    p.emit("str pc, [r1, #8]!")
    # A load into PC, and the two instructions of the system-call sequence.
    bases.next(p, "r1")
    p.emit("adr r0, 1f")
    p.emit("str r0, [r1, #4]")
    p.emit("ldr pc, [r1, #4]!")
    p.emit("mov r0, #0")  # skipped
    p.lines.append("1:")
    p.emit(f"add r9, {AREA}, #64")
    p.emit(f"add r12, {AREA}, #256")
    p.emit("str r12, [r9, #-8]")
    p.emit("adr r0, 1f")
    p.emit("str r0, [r12, #0x40]")
    p.emit("mov r12, #0")
    p.emit("ldr r12, [r9, #-8]")
    p.emit("ldr pc, [r12, #0x40]")
    p.emit("mov r0, #0")  # skipped
    p.lines.append("1:")
    dump_area(p)


def extra_transfers(p):
    bases = Bases(512, 1024, 8)
    for op, rd in (("ldrh", "r0"), ("ldrsh", "r0"), ("ldrsb", "r0"), ("strh", "r0"), ("ldrd", "r4"), ("strd", "r4")):
        double = op.endswith("d")
        immediates = ["#0", "#8", "#-16", "#248"] + ([] if double else ["#2", "#-6", "#254"])
        if op == "ldrsb":
            immediates += ["#1", "#-255"]
        offsets = [("", imm) for imm in immediates] + [("r", v) for v in (8, 0x10, 0xFFFFFFF8)]
        if not double:
            offsets.append(("r", 2))
        if op == "ldrsb":
            offsets.append(("r", 3))
        for kind, value in offsets:
            for sign in ("", "-"):
                if kind == "":
                    if sign == "-":
                        if value.startswith("#-") or value == "#0":
                            continue
                        value_text = "#-" + value[1:]
                    else:
                        value_text = value
                else:
                    value_text = sign + "r2"
                for template in ("{op} {rd}, [r1, {o}]", "{op} {rd}, [r1, {o}]!", "{op} {rd}, [r1], {o}"):
                    bases.next(p, "r1")
                    p.load("r4", p.pick(STORE_VALUES))
                    p.load("r5", p.pick(STORE_VALUES, 1))
                    p.load("r0", p.pick(STORE_VALUES, 2))
                    if kind == "r":
                        p.load("r2", value)
                    p.emit(template.format(op=op, rd=rd, o=value_text))
        dump_area(p)
    # PC as the base; the doubleword needs an 8-byte-aligned address.
    for text in ("ldrh r0, [pc, #2]", "ldrsh r0, [pc, #-6]", "ldrsb r0, [pc, #3]", "ldrh r0, [pc, r2]"):
        p.load("r2", 6)
        p.emit(text)
    p.lines.append("\t.balign 8")
    p.emit("ldrd r4, [pc, #8]")
    # Swaps, also with Rd = Rm and an unaligned byte address.
    for text in ("swp r0, r3, [r1]", "swp r0, r0, [r1]", "swpb r0, r3, [r1]", "swpb r3, r3, [r1, #0]"):
        for adjust in (0, 1, 2) if text.startswith("swpb") else (0,):
            bases.next(p, "r1")
            if adjust:
                p.emit(f"add r1, r1, #{adjust}")
            p.load("r3", p.pick(STORE_VALUES))
            p.load("r0", p.pick(STORE_VALUES, 1))
            p.emit(text.replace(", #0", ""))
    dump_area(p)


BLOCK_LISTS = ["{r0-r3}", "{r1}", "{r0, r2, r4, r6, r8, r9}", "{r0-r9, r12, lr}"]
BLOCK_REGS = ["r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r12", "lr"]


def block_transfers(p):
    """The eight forms each of LDM and STM; qemu-user refuses the ^ forms in user mode."""
    bases = Bases(768, 512, 16)
    for load in (False, True):
        for mode in ("ia", "ib", "da", "db"):
            for writeback in ("", "!"):
                for lst in BLOCK_LISTS:
                    bases.next(p, "r10")
                    for i, reg in enumerate(BLOCK_REGS):
                        p.load(reg, area_seed(p.counter + i) | 1)
                    p.counter += 1
                    p.emit(f"{'ldm' if load else 'stm'}{mode} r10{writeback}, {lst}")
        dump_area(p)
    # The base in the list: loaded without writeback; stored as its starting value.
    for text in ("ldmia r10, {r0, r10}", "ldmdb r10, {r10, r12}", "stmia r10!, {r10, r12}",
                 "stmdb r10!, {r0, r10}", "stmib r10, {r1, r10, lr}"):
        bases.next(p, "r10")
        p.emit(text)
    # PC in the list: stored as instruction + 8; loaded as a jump.
    bases.next(p, "r10")
    p.emit("stmia r10, {r0, pc}")
    p.emit("stmdb r10!, {r1, pc}")
    for text in ("ldmia r10, {pc}", "ldmia r10!, {r0, r1, pc}", "ldmdb r10, {r2, pc}", "ldmib r10!, {r3, pc}"):
        bases.next(p, "r10")
        p.emit("adr r0, 1f")
        for offset in (-4, 0, 4, 8):
            p.emit(f"str r0, [r10, #{offset}]")
        p.emit(text)
        p.emit("mov r0, #0")  # skipped
        p.lines.append("1:")
    dump_area(p)


def setup_area(p):
    p.emit(f"ldr {AREA}, =area")
    p.emit("ldr sp, =stack_top")
    p.emit("b 1f")
    p.lines.append("\t.ltorg\n1:")


def branches(p):
    """B, BL, BX and BLX (immediate and register, into both states), MRS and MSR CPSR_f."""
    for flags in FLAGS:
        p.flags(flags)
        p.emit("mrs r0, cpsr")
        for cond in ("eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"):
            p.emit(f"b{cond} 1f")
            p.emit("add r1, r1, #1")
            p.lines.append("1:")
            p.emit(f"bl{cond} 1f")
            p.lines.append("1:")
    p.emit("b 2f")
    p.lines.append("1:\n\tadd r2, r2, #1\n\tbx lr")
    p.lines.append("2:")
    p.emit("bl 1b")
    p.emit("adr r3, 1b")
    p.emit("blx r3")
    p.emit("mov lr, #0")
    p.emit("adr r3, 3f")
    p.emit("bx r3")
    p.emit("add r1, r1, #1")  # skipped
    p.lines.append("3:")
    # Into Thumb and back: BLX with H = 0 and H = 1, BX and BLX to an odd register.
    p.emit("blx 4f")
    p.emit("blx 5f")
    p.emit("adr r3, 4f + 1")
    p.emit("blx r3")
    p.emit("adr r3, 6f + 1")
    p.emit("bx r3")
    p.lines.append("\t.thumb\n\t.balign 4\n4:\n\tadds r2, #1\n\tbx lr")
    p.lines.append("\tnop\n5:\n\tadds r2, #2\n\tbx lr")
    p.lines.append("\t.balign 4\n6:\n\tbx pc\n\tnop\n\t.arm")
    for value in (0xF0000000, 0x80000000, 0x08000000, 0x00000000, 0x50000000):
        p.load("r4", value)
        p.emit("msr cpsr_f, r4")
        p.emit("mrs r5, cpsr")
    p.emit("msr cpsr_f, #0x60000000")
    p.emit("mrs r5, cpsr")


THUMB_LOADS_STORES = [
    "str r0, [r2, #4]", "ldr r1, [r2, #4]", "strb r0, [r2, #3]", "ldrb r1, [r2, #3]",
    "strh r0, [r2, #6]", "ldrh r1, [r2, #6]", "str r0, [r2, r3]", "ldr r1, [r2, r3]",
    "strb r0, [r2, r3]", "ldrb r1, [r2, r3]", "strh r0, [r2, r3]", "ldrh r1, [r2, r3]",
    "ldrsb r1, [r2, r3]", "ldrsh r1, [r2, r3]", "str r0, [sp, #8]", "ldr r1, [sp, #8]",
    "stmia r2!, {r0, r1}", "ldmia r2!, {r3, r4}", "ldmia r2, {r2, r3}", "stmia r2!, {r0-r7}",
]


def thumb_formats(p):
    """Every Thumb format: high registers, BX PC at both alignments, PC- and SP-relative forms,
    BL and BLX pairs, PUSH and POP, LDMIA and STMIA, the loads and stores, the branches."""
    p.emit("blx 1f")
    p.lines.append("\t.thumb\n1:")
    thumb_load(p, "r0", 0x89ABCDEF)
    thumb_load(p, "r1", 0x00000101)
    p.emit("mov r8, r0")
    p.emit("mov r9, r1")
    p.emit("add r8, r1")
    p.emit("add r1, r9")
    p.emit("add r9, r9")
    p.emit("cmp r8, r1")
    p.emit("cmp r1, r9")
    p.emit("mov r0, pc")
    p.emit("add r0, pc")
    p.emit("mov r10, sp")
    p.emit("add sp, #16")
    p.emit("sub sp, #16")
    p.emit("add r3, sp, #12")
    p.emit("add r3, sp, #1020")
    for alignment in (0, 2):
        p.lines.append("\t.balign 4")
        if alignment:
            p.emit("nop")
        p.emit("adr r4, 2f")
        p.emit("ldr r5, 2f")
        p.emit("b 3f")
        p.lines.append("\t.balign 4\n2:\t.word 0x13579bdf\n3:")
    # MOV PC and ADD PC keep Thumb state.
    p.emit("adr r0, 2f")
    p.emit("adds r0, #1")
    p.emit("mov pc, r0")
    p.emit("nop")
    p.lines.append("\t.balign 4\n2:")
    p.emit("movs r0, #4")
    p.emit("add pc, r0")
    p.emit("nop")
    p.emit("nop")
    p.emit("nop")
    # BX PC from a word-aligned halfword (qemu takes the other alignment to a misaligned ARM
    # fetch; TransferTest covers it), back through BX to an odd register.
    for _ in range(2):
        p.lines.append("\t.balign 4")
        p.emit("bx pc")
        p.emit("nop")
        p.lines.append("\t.arm")
        p.emit("add r6, r6, #1")
        p.emit("adr r0, 2f + 1")
        p.emit("bx r0")
        p.lines.append("\t.thumb\n2:")
    # BL and BLX pairs, BLX to registers of both states, PUSH and POP with PC.
    p.emit("b 4f")
    p.lines.append("\t.balign 4\n5:\n\tpush {r4, lr}\n\tadds r4, #3\n\tpop {r4, pc}")
    p.lines.append("\t.arm\n6:\n\tadd r7, r7, #5\n\tbx lr\n\t.thumb")
    p.lines.append("4:")
    p.emit("bl 5b")
    p.emit("blx 6b")
    p.emit("nop")
    p.emit("blx 6b")
    p.emit("ldr r0, =6b")
    p.emit("blx r0")
    p.emit("ldr r0, =5b + 1")
    p.emit("blx r0")
    p.emit("b 10f")
    p.lines.append("\t.balign 4\n\t.ltorg\n10:")
    p.emit("bl 7f")
    p.emit("b 8f")
    p.lines.append("7:\n\tmov r1, lr\n\tbx r1")
    p.lines.append("8:")
    p.emit("push {r0-r3}")
    p.emit("push {r4-r7, lr}")
    p.emit("pop {r0-r4}")
    p.emit("pop {r5-r7}")
    p.emit("mov r2, r11")
    p.emit("adds r2, #128")
    p.emit("movs r3, #12")
    for form in THUMB_LOADS_STORES:
        thumb_load(p, "r0", p.pick(STORE_VALUES))
        p.emit("mov r2, r11")
        p.emit("adds r2, #200")
        p.emit(form)
    for cond in ("eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"):
        p.emit("cmp r0, r1")
        p.emit(f"b{cond} 9f")
        p.emit("adds r6, #1")
        p.lines.append("9:")
    p.emit("mov r2, r11")
    p.emit("b 9f")
    p.lines.append("9:")


def thumb_dump_and_exit(p):
    p.emit("movs r0, #1")
    p.emit(f"mov r1, {AREA}")
    p.emit("movs r2, #128")
    p.emit("lsls r2, r2, #4")
    p.emit("movs r7, #4")
    p.emit("svc #0")


def semihosting(p):
    """Console output through SWI 0x123456 (ARM) and SWI 0xAB (Thumb)."""
    p.emit("b 1f")
    p.lines.append('\t.balign 4\n2:\t.asciz "arm says hello\\n"\n3:\t.ascii "X"\n4:\t.byte 0\n'
                   '5:\t.asciz "thumb too\\n"\n\t.balign 4\n1:')
    # (Operation 3 of a zero byte is left out: qemu writes the zero, the core writes nothing.)
    for op, label in ((4, "2b"), (3, "3b"), (4, "4b")):
        p.emit(f"mov r0, #{op}")
        p.emit(f"adr r1, {label}")
        p.emit("svc #0x123456")
    p.emit("blx 6f")
    p.emit("b 7f")
    p.lines.append("\t.thumb\n6:")
    for op, label in ((4, "5b"), (3, "3b"), (4, "2b")):
        p.emit(f"movs r0, #{op}")
        p.emit(f"ldr r1, ={label}")
        p.emit("svc #0xab")
    p.emit("bx lr")
    p.lines.append("\t.balign 4\n\t.ltorg\n\t.arm\n7:")


def loop(p):
    """The benchmark loop: code that runs again and again from the decoded-instruction cache."""
    p.load("r0", 500)
    p.emit(f"mov r4, {AREA}")
    p.lines.append("1:")
    for text in ("add r2, r2, r1", "eor r3, r3, r2", "mov r3, r3, lsl #3", "add r1, r1, #7", "str r3, [r4]",
                 "ldr r5, [r4]", "add r2, r2, r5, ror #16", "smlabb r3, r1, r2, r3", "subs r0, r0, #1", "bne 1b"):
        p.emit(text)


# qemu forms MIA's product in 32 bits; these operands keep it exact there.
MIA_VALUES = [0x00000000, 0x00000001, 0xFFFFFFFF, 0x00007FFF, 0xFFFF8000, 0x00001234, 0xFFFFEDCC,
              0x00004000, 0xFFFFC000, 0x00000002, 0xFFFFFFFE, 0x00000100]


def xscale_dsp(p):
    """The XScale accumulator: MAR, every MIA form and MRA over boundary values (qemu's pxa270)."""
    forms = ["mia", "miaph", "miabb", "miabt", "miatb", "miatt"]
    for form in forms:
        values = MIA_VALUES if form == "mia" else VALUES
        for a in range(0, len(VALUES), 2):
            for b in range(1, len(VALUES), 2):
                p.load("r0", VALUES[(a + b) % len(VALUES)])
                p.load("r1", VALUES[(a * 3 + b) % len(VALUES)] & 0xFF)
                p.emit("mar acc0, r0, r1")
                p.load("r2", values[a])
                p.load("r3", values[b])
                p.emit(f"{form} acc0, r2, r3")
                p.emit(f"{form} acc0, r3, r2")
                p.emit("mra r4, r5, acc0")


# 64-bit operands of the iWMMXt part: lanes at their boundaries in every size.
WMMX_VALUES = [0x0000000000000000, 0xFFFFFFFFFFFFFFFF, 0x8000000080000000, 0x7FFF80007FFF8000,
               0x0123456789ABCDEF, 0xFF00FF0080017F7F, 0x00FF00FF7FFF8000, 0xFEDCBA9876543210]


def wmmx(p):
    """iWMMXt logic, align, unpack, compare and in-range shifts (qemu's pxa270): operands go in
    with TMCRR and the result comes back with TMRRC, so the ARM registers show it. Left out
    because qemu differs there (WmmxTest covers our values): WANDN, which qemu computes with the
    negated wRm instead of the inverted one; WALIGNI with offset 0 (qemu ORs in all of wRm) and
    4-7 (qemu keeps two bits of the offset)."""
    def operands(a, b):
        p.load("r0", a & 0xFFFFFFFF)
        p.load("r1", a >> 32)
        p.load("r2", b & 0xFFFFFFFF)
        p.load("r3", b >> 32)
        p.emit("tmcrr wr1, r0, r1")
        p.emit("tmcrr wr2, r2, r3")

    def run(text):
        p.emit(text)
        p.emit("tmrrc r4, r5, wr0")

    pairs = [(WMMX_VALUES[i], WMMX_VALUES[(i * 3 + 1) % len(WMMX_VALUES)]) for i in range(len(WMMX_VALUES))]
    pairs += [(a, a) for a in WMMX_VALUES[:4]]
    binary = ["wor", "wxor", "wand"]
    binary += [f"wcmp{kind}{size}" for kind in ("eq", "gtu", "gts") for size in "bhw"]
    binary += [f"wunpcki{half}{size}" for half in "hl" for size in "bhw"]
    unary = [f"wunpcke{half}{sign}{size}" for half in "hl" for sign in "us" for size in "bhw"]
    for a, b in pairs:
        operands(a, b)
        for op in binary:
            run(f"{op} wr0, wr1, wr2")
        for op in unary:
            run(f"{op} wr0, wr1")
        for n in range(1, 4):
            run(f"waligni wr0, wr1, wr2, #{n}")
    # Shifts by wRm with counts inside the lane.
    for size, bits in (("h", 16), ("w", 32), ("d", 64)):
        for count in sorted({0, 1, bits // 2 - 1, bits // 2, bits - 1}):
            for a in WMMX_VALUES[1:6]:
                operands(a, count)
                for op in ("wsra", "wsll", "wsrl", "wror"):
                    run(f"{op}{size} wr0, wr1, wr2")


# Each part is one program; `thumb` parts end in Thumb state.
PARTS = {
    "dataproc": (data_processing, False),
    "multiply": (multiplies, False),
    "single": (single_transfers, False),
    "extra": (extra_transfers, False),
    "block": (block_transfers, False),
    "branch": (branches, False),
    "thumb_dataproc": (thumb, True),
    "thumb_formats": (thumb_formats, True),
    "semihosting": (semihosting, False),
    "loop": (loop, False),
    "xscale_dsp": (xscale_dsp, False),
    "wmmx": (wmmx, False),
}


def main():
    part, path = sys.argv[1], sys.argv[2]
    generate, ends_in_thumb = PARTS[part]
    p = Program()
    setup_area(p)
    dump_area(p)
    generate(p)
    if ends_in_thumb:
        thumb_dump_and_exit(p)
    else:
        dump_area(p)
        p.emit("adr r0, 1f + 1")
        p.emit("bx r0")
        p.lines.append("\t.thumb\n1:")
    p.emit("movs r0, #0")
    p.emit("movs r7, #1")
    p.emit("svc #0")
    with open(path, "w") as out:
        out.write("\t.syntax unified\n\t.arm\n\t.text\n\t.global _start\n_start:\n")
        out.write("\n".join(p.lines) + "\n")
        out.write("\t.balign 4\n\t.ltorg\n")
        out.write("\t.data\n\t.balign 8\narea:\n")
        for i in range(0, AREA_SIZE // 4, 8):
            out.write("\t.word " + ", ".join(f"0x{area_seed(i + k):08x}" for k in range(8)) + "\n")
        out.write("\t.space 1024\nstack_top:\n")


if __name__ == "__main__":
    main()
