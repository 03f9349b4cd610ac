#!/usr/bin/env python3
"""Writes savestates holding one SZ block chunk (0x170) of versions 1, 2 and a newer 3.

Version 2: version word; the registers of 0xFFFE0000-0xFFFE082B, of 0xFFFFF000-0xFFFFFD0F and
the colour table 0xFFFE0A00-0xFFFE0BFF, two 16-bit registers to a word (the lower address in the
low half); then IRQ1 line, pressed buttons, timer status seen (timer 1 high, timer 2 low), the
port edge latches D-G, H-K, L-O, P-R (first letter in the highest byte), countdown, the two
timers' last updates as doubles (low word first), RTC alarm second, PWM active and sampler phase.
Version 1 lacks the colour table and the sampler phase.

The registers keep the PLL off, so that loading leaves the timers as saved, and hold the UART
registers as the UART model reports them with empty FIFOs, so that version 2 loads and saves back
byte for byte.

usage: make_sz_chunks.py <output directory>
"""
import os
import struct
import sys

SZ_CHUNK = 0x170
MODULE = 0xFFFE0000
SYSTEM = 0xFFFFF000

# The values of every fixture; the tests hold the same numbers.
IRQ1_LINE = 1
PRESSED_BUTTONS = 0x0208
TIMER1_SEEN, TIMER2_SEEN = 0x0001, 0x0004
LATCHES = {"D": 0x01, "E": 0x02, "F": 0x03, "G": 0x04, "J": 0x06, "K": 0x07, "M": 0x09,
           "N": 0x0A, "P": 0x0C, "R": 0x0E}
COUNTDOWN = -1
TIMER1_LAST, TIMER2_LAST = 1234567.5, 7654321.25
RTC_ALARM_SECOND = 3600
PWM_ACTIVE = 1
SAMPLER_PHASE = 5

REGISTERS = {
    MODULE + 0x004: 0x01FF,
    MODULE + 0x210: 0x0000, MODULE + 0x212: 0x3001,   # sampler on, mode 3
    MODULE + 0x800: 0x0400, MODULE + 0x802: 0x0100,   # LCD start 0x04000100: in the SRAM
    MODULE + 0x804: 0x5140,                           # 320 x 320
    MODULE + 0x806: 0x00A0,
    MODULE + 0x814: 0x0600,                           # 8 bits per pixel
    SYSTEM + 0x000: 0x1C00,                           # SCR (byte at the even address)
    SYSTEM + 0x184: 0x0400,                           # SRAM base 0x04000000
    SYSTEM + 0x190: 0x2000,                           # RAM write-protected
    SYSTEM + 0x194: 0x0001,                           # SRAM on
    SYSTEM + 0x200: 0x241C,                           # PLLCR, PLL off
    SYSTEM + 0x304: 0x00FE, SYSTEM + 0x306: 0xFFFF,   # IMR: IRQ1 unmasked
    SYSTEM + 0x30C: 0x0001, SYSTEM + 0x30E: 0x0000,   # ISR = IPR & ~IMR
    SYSTEM + 0x310: 0x0001, SYSTEM + 0x312: 0x0000,   # IPR: IRQ1
    SYSTEM + 0x314: 0x6533,
    SYSTEM + 0x600: 0x0019, SYSTEM + 0x604: 0x8000, SYSTEM + 0x608: 0x1234,
    SYSTEM + 0x900: 0xE100, SYSTEM + 0x902: 0x0026, SYSTEM + 0x904: 0x0041,
    SYSTEM + 0x906: 0xE042, SYSTEM + 0x908: 0x0040, SYSTEM + 0x90C: 0x0201,
    SYSTEM + 0x910: 0xE100, SYSTEM + 0x912: 0x0026, SYSTEM + 0x914: 0x0043,
    SYSTEM + 0x916: 0xE044, SYSTEM + 0x918: 0x0040, SYSTEM + 0x91C: 0x0302,
}


def colour(i):
    return (i * 0x0107) & 0x0FFF


def words(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def double(value):
    low, high = struct.unpack("<II", struct.pack("<d", value))
    return words(low, high)


def register_words(start, length, value_of):
    return words(*[value_of(start + o) | value_of(start + o + 2) << 16 for o in range(0, length, 4)])


def latch_word(letters):
    word = 0
    for letter in letters:
        word = word << 8 | LATCHES.get(letter, 0)
    return word


def chunk_body(version):
    body = words(version)
    body += register_words(MODULE, 0x82C, lambda a: REGISTERS.get(a, 0))
    body += register_words(SYSTEM, 0xD10, lambda a: REGISTERS.get(a, 0))
    if version >= 2:
        body += register_words(MODULE + 0xA00, 0x200, lambda a: colour((a - MODULE - 0xA00) // 2))
    body += words(IRQ1_LINE, PRESSED_BUTTONS, TIMER1_SEEN << 16 | TIMER2_SEEN)
    body += words(latch_word("DEFG"), latch_word("HIJK"), latch_word("LMNO"), latch_word("PQR"))
    body += words(COUNTDOWN) + double(TIMER1_LAST) + double(TIMER2_LAST)
    body += words(RTC_ALARM_SECOND, PWM_ACTIVE)
    if version >= 2:
        body += words(SAMPLER_PHASE)
    return body


def savestate(body):
    return words(1, SZ_CHUNK, len(body) // 4) + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {f"sz_v{v}.bin": savestate(chunk_body(v)) for v in (1, 2, 3)}
    # The published sizes: 1,374 words at version 1, 1,503 at version 2.
    assert len(files["sz_v1.bin"]) == 4 * (3 + 1374)
    assert len(files["sz_v2.bin"]) == 4 * (3 + 1503)
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
