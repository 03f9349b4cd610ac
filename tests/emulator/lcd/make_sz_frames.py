#!/usr/bin/env python3
"""Writes SZ LCD scan-out cases: registers, colour table, frame-buffer bytes and the pixels the
controller shows, converted here from the MC68SZ328 LCD formats independently of the emulator.

Pixels are 0xFFBBGGRR: a colour-table entry holds three 4-bit channels (bits 3-0 in bits 23-16,
bits 7-4 in 15-8, bits 11-8 in 7-0, each nibble n widened to n * 0x11); a 16-bit pixel is
RGB 5-6-5, bits 4-0 widened into bits 23-16, bits 10-5 into 15-8 and bits 15-11 into 7-0.

File layout (little-endian 32-bit words unless stated): format register, size register, page
width register, panning register, width, lines, 256 colour-table entries, frame length and the
frame bytes (in the guest's byte order, padded to 4), then width x lines pixels.

usage: make_sz_frames.py <output directory>
"""
import os
import random
import struct
import sys


def widen(value, bits):
    return (value << (8 - bits)) | (value >> (2 * bits - 8))


def table_colour(entry):
    nibbles = [(entry >> shift) & 0xF for shift in (0, 4, 8)]
    blue, green, red = (n * 0x11 for n in nibbles)
    return 0xFF000000 | blue << 16 | green << 8 | red


def direct_colour(pixel):
    blue = widen(pixel & 0x1F, 5)
    green = widen((pixel >> 5) & 0x3F, 6)
    red = widen(pixel >> 11, 5)
    return 0xFF000000 | blue << 16 | green << 8 | red


def scan(bits, width, lines, line_bytes, pan, table, frame):
    pixels = []
    for line in range(lines):
        row = frame[line * line_bytes:]
        if bits == 16:
            pixels += [direct_colour(row[2 * x] << 8 | row[2 * x + 1]) for x in range(width)]
        elif bits == 8:
            first = pan // 8
            pixels += [table_colour(table[row[first + x]]) for x in range(width)]
        else:
            nibbles = [n for byte in row[pan // 2:pan // 2 + width // 2 + 1] for n in (byte >> 4, byte & 0xF)]
            start = pan % 2
            pixels += [table_colour(table[nibbles[start + x]]) for x in range(width)]
    return pixels


CASES = [
    # name, bits, format register, width, lines, words per line, panning
    ("sz_4bpp", 4, 0x0400, 16, 4, 12, 0),
    ("sz_4bpp_pan5", 4, 0x0400, 16, 4, 12, 5),
    ("sz_8bpp", 8, 0x0600, 16, 4, 12, 0),
    ("sz_8bpp_pan9", 8, 0x0600, 16, 4, 12, 9),
    ("sz_16bpp", 16, 0x0800, 16, 4, 20, 3),  # the panning offset does not move 16-bit lines
]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(328)
    table = [rng.randrange(0x1000) for _ in range(256)]
    table[0], table[1], table[2] = 0x000F, 0x0F00, 0x00F0
    for name, bits, fmt, width, lines, page_words, pan in CASES:
        line_bytes = page_words * 2
        frame = bytes(rng.randrange(256) for _ in range(line_bytes * lines))
        pixels = scan(bits, width, lines, line_bytes, pan, table, frame)
        size = (width // 8) << 9 | lines
        data = struct.pack("<6I", fmt, size, page_words, pan, width, lines)
        data += struct.pack("<256I", *table)
        data += struct.pack("<I", len(frame)) + frame + bytes(-len(frame) % 4)
        data += struct.pack(f"<{len(pixels)}I", *pixels)
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)
    # The documented corner values.
    assert table_colour(0x000F) == 0xFFFF0000 and table_colour(0x0F00) == 0xFF0000FF
    assert direct_colour(0x001F) == 0xFFFF0000 and direct_colour(0xF800) == 0xFF0000FF


if __name__ == "__main__":
    main()
