#!/usr/bin/env python3
"""Writes the HandEra 330's savestate chunks from their published layouts, as the tests load them.

cpld_v1.bin / cpld_v2.bin: a savestate of chunk 0x130 alone (67 words): version; register 0 in
the high half and the status register in the low half; the control register; the 256 store
bytes (byte i = i ^ 0x5A).
current_v1.bin / current_v2.bin: chunk 0x120 alone (6 words): version; input shift; bits in;
command bits seen; output shift << 16 | pending result; result pending << 1 | reserved flag.
board_v1.words / board_v2.words: the 20 words of chunk 0x110 (the tests put them in place of a
saved board's own): version; port inputs E|F, G|J, K|M; rows 0|1, 2|3; the flag word; four
reserved words; the reserved flags; eight reserved pairs A[k] << 16 | B[k].

usage: make_handera_chunks.py <output directory>
"""
import os
import struct
import sys

# The values of every fixture; the tests hold the same numbers.
CPLD_REGISTER0, CPLD_STATUS, CPLD_CONTROL = 0x0002, 0x63E0, 0x0424
CURRENT = dict(input_shift=0x5, bits_in=3, command_bits=3, output_shift=0xFFFF, pending=0xFFFF,
               result_pending=1)
BOARD_PORTS = [0x00F0, 0x0082, 0x0027, 0x0008, 0x005C, 0x0020]
BOARD_ROWS = [1, 0, 1, 0]
# LCD on, line driver 1 on, card change pending, status flag A, SD select active.
BOARD_FLAGS = 1 << 8 | 1 << 6 | 1 << 4 | 1 << 3 | 1 << 0
BOARD_RESERVED_WORDS = [7, -1, 0x12345678, 0]
BOARD_RESERVED_FLAGS = 0b10
BOARD_RESERVED_PAIRS = [(k + 1) << 16 | (0x100 + k) for k in range(8)]


def savestate(chunks):
    """The container: count, (type, size in words) pairs, then the bodies."""
    table = b"".join(struct.pack("<II", t, len(words)) for t, words in chunks)
    bodies = b"".join(struct.pack("<%dI" % len(words), *words) for _, words in chunks)
    return struct.pack("<I", len(chunks)) + table + bodies


def cpld(version):
    store = bytes((i ^ 0x5A) for i in range(256))
    return [version, CPLD_REGISTER0 << 16 | CPLD_STATUS, CPLD_CONTROL] + list(struct.unpack("<64I", store))


def current(version):
    c = CURRENT
    return [version, c["input_shift"], c["bits_in"], c["command_bits"], c["output_shift"] << 16 | c["pending"],
            c["result_pending"] << 1]


def board(version):
    p, r = BOARD_PORTS, BOARD_ROWS
    words = [version, p[0] << 16 | p[1], p[2] << 16 | p[3], p[4] << 16 | p[5], r[0] << 16 | r[1], r[2] << 16 | r[3],
             BOARD_FLAGS]
    words += [w & 0xFFFFFFFF for w in BOARD_RESERVED_WORDS]
    words += [BOARD_RESERVED_FLAGS] + BOARD_RESERVED_PAIRS
    assert len(words) == 20
    return words


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for version in (1, 2):
        with open(os.path.join(out, "cpld_v%d.bin" % version), "wb") as f:
            f.write(savestate([(0x130, cpld(version))]))
        with open(os.path.join(out, "current_v%d.bin" % version), "wb") as f:
            f.write(savestate([(0x120, current(version))]))
        with open(os.path.join(out, "board_v%d.words" % version), "wb") as f:
            f.write(struct.pack("<20I", *board(version)))


if __name__ == "__main__":
    main()
