#!/usr/bin/env python3
"""Writes a freestanding ARM program for the lockstep comparison with qemu-arm.

Every data-processing form (16 opcodes x rotated immediate / immediate shift / register shift,
with and without S) and every multiply, DSP multiply, saturating and CLZ form runs over boundary
operands, each after fresh operands and flags. The program ends with the exit system call.
Usage: gen_program.py <output.S>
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


def main():
    p = Program()
    data_processing(p)
    multiplies(p)
    thumb(p)
    p.emit("movs r0, #0")
    p.emit("movs r7, #1")
    p.emit("svc #0")
    with open(sys.argv[1], "w") as out:
        out.write("\t.syntax unified\n\t.arm\n\t.text\n\t.global _start\n_start:\n")
        out.write("\n".join(p.lines) + "\n")


if __name__ == "__main__":
    main()
