#!/usr/bin/env python3
"""Writes savestates holding one 328 block chunk (0xF0) of versions 1, 2, 3 and a newer 4.

Version 3: version word; the registers of 0xFFFFF000-0xFFFFFB13, two 16-bit registers to a word
(the lower address in the low half); then IRQ1 line, pressed buttons, timer 1 status seen, port D
edge latch, countdown, the two timers' last updates as doubles (low word first), RTC alarm second,
PWM active and timer 2 status seen. Versions 1 and 2 keep an unused double after each timer's last
update and have no timer 2 status seen after the PWM word (version 2 adds it at the end).

The registers keep the PLL off, so that loading leaves the timers as saved, and hold the UART
registers as the UART model reports them with empty FIFOs, so that version 3 loads and saves back
byte for byte.

usage: make_328_chunks.py <output directory>
"""
import os
import struct
import sys

CHUNK = 0xF0
SYSTEM = 0xFFFFF000

# The values of every fixture; the tests hold the same numbers.
IRQ1_LINE = 1
PRESSED_BUTTONS = 0x0208
TIMER1_SEEN, TIMER2_SEEN = 0x0001, 0x0004
EDGE_LATCH = 0x05
COUNTDOWN = -1
TIMER1_LAST, TIMER2_LAST = 1234567.5, 7654321.25
RTC_ALARM_SECOND = 3600
PWM_ACTIVE = 1

REGISTERS = {
    SYSTEM + 0x000: 0x0C00,                           # SCR (byte at the even address)
    SYSTEM + 0x004: 0x3330,                           # id bytes
    SYSTEM + 0x116: 0x0008,                           # CSA1: RAM write-protected
    SYSTEM + 0x200: 0x2408,                           # PLLCR, PLL off
    SYSTEM + 0x202: 0x0123,
    SYSTEM + 0x304: 0x00FE, SYSTEM + 0x306: 0xFFFF,   # IMR: IRQ1 unmasked
    SYSTEM + 0x30C: 0x0001, SYSTEM + 0x30E: 0x0000,   # ISR = IPR & ~IMR
    SYSTEM + 0x310: 0x0001, SYSTEM + 0x312: 0x0000,   # IPR: IRQ1
    SYSTEM + 0x600: 0x0019, SYSTEM + 0x604: 0x8000, SYSTEM + 0x608: 0x1234,
    SYSTEM + 0x614: 0x0042,
    SYSTEM + 0x902: 0x003F, SYSTEM + 0x906: 0xE000,   # UBAUD; UTX: empty FIFO
    SYSTEM + 0xA00: 0x0000, SYSTEM + 0xA02: 0x2000,   # LSSA
    SYSTEM + 0xA32: 0x1073,
}


def words(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def double(value):
    low, high = struct.unpack("<II", struct.pack("<d", value))
    return words(low, high)


def chunk_body(version):
    body = words(version)
    value_of = lambda a: REGISTERS.get(a, 0)
    body += words(*[value_of(SYSTEM + o) | value_of(SYSTEM + o + 2) << 16 for o in range(0, 0xB14, 4)])
    body += words(IRQ1_LINE, PRESSED_BUTTONS, TIMER1_SEEN, EDGE_LATCH, COUNTDOWN)
    if version >= 3:
        body += double(TIMER1_LAST) + double(TIMER2_LAST)
        body += words(RTC_ALARM_SECOND, PWM_ACTIVE, TIMER2_SEEN)
    else:
        body += double(TIMER1_LAST) + double(0.0) + double(TIMER2_LAST) + double(0.0)
        body += words(RTC_ALARM_SECOND, PWM_ACTIVE)
        if version == 2:
            body += words(TIMER2_SEEN)
    return body


def savestate(body):
    return words(1, CHUNK, len(body) // 4) + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {f"328_v{v}.bin": savestate(chunk_body(v)) for v in (1, 2, 3, 4)}
    # The published sizes: 725 words at version 1, 726 at version 2, 722 at version 3.
    assert len(files["328_v1.bin"]) == 4 * (3 + 725)
    assert len(files["328_v2.bin"]) == 4 * (3 + 726)
    assert len(files["328_v3.bin"]) == 4 * (3 + 722)
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
