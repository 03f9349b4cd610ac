#!/usr/bin/env python3
"""Writes MC68328 LCD cases: the LCD registers, the frame-buffer bytes and the window pixels that
the screen shows, converted here from the 328's 1- and 2-bit formats independently of the
emulator.

A 1-bit pixel of 1 is black, of 0 the display's light grey (210, 210, 210). A 2-bit pixel v
takes its grey level from LGPMR through the 328's level table {0, 3, 5, 7, 10, 12, 15, 15}:
v = 0 uses LGPMR bits 10-8, v = 1 bits 14-12, v = 2 bits 2-0, v = 3 bits 6-4; level n shows as
grey 210 - 14 n. Pixels are taken most significant bits first, from the line's first byte on,
skipping the pixel offset LPOSR (4 bits at 1 bit per pixel, 3 bits at 2); a line is LVPW
16-bit words long.

File layout (little-endian 32-bit words): LPICF, LPOSR, LGPMR, LVPW, LXMAX, LYMAX, frame length
and the frame bytes (in the guest's order, padded to 4), then (LXMAX + 1) x (LYMAX + 1) pixels
0xAABBGGRR.

usage: make_328_frames.py <output directory>
"""
import os
import random
import struct
import sys

LEVELS = [0, 3, 5, 7, 10, 12, 15, 15]
LGPMR_FIELD = {0: 8, 1: 12, 2: 0, 3: 4}  # pixel value -> shift of its 3-bit LGPMR field


def grey(level):
    value = 210 - 14 * level
    return 0xFF000000 | value << 16 | value << 8 | value


def pixels_of(lpicf, lposr, lgpmr, lvpw, width, lines, frame):
    bits = 2 if lpicf & 1 else 1
    offset = lposr & (7 if bits == 2 else 15)
    line_bytes = lvpw * 2
    out = []
    for line in range(lines):
        row = frame[line * line_bytes:(line + 1) * line_bytes]
        values = []
        for byte in row:
            for k in range(8 // bits):
                values.append(byte >> (8 - bits * (k + 1)) & ((1 << bits) - 1))
        for x in range(width):
            v = values[offset + x]
            if bits == 1:
                out.append(0xFF000000 if v else grey(0))
            else:
                out.append(grey(LEVELS[lgpmr >> LGPMR_FIELD[v] & 7]))
    return out


CASES = [
    # name, LPICF, LPOSR, LGPMR, LVPW (words), LXMAX (width - 1), LYMAX (lines - 1)
    ("328_1bpp", 0, 0x00, 0x1073, 10, 159, 159),
    ("328_1bpp_offset13", 0, 0x1D, 0x1073, 11, 159, 7),
    ("328_1bpp_narrow", 0, 0x03, 0x1073, 8, 99, 5),
    ("328_2bpp_reset_levels", 1, 0x00, 0x1073, 20, 159, 7),
    ("328_2bpp_offset5", 1, 0x1D, 0x5A3C, 21, 159, 5),
    ("328_2bpp_every_level", 1, 0x02, 0x6240, 12, 39, 3),
]


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(328)
    for name, lpicf, lposr, lgpmr, lvpw, lxmax, lymax in CASES:
        width, lines = lxmax + 1, lymax + 1
        frame = bytes(rng.randrange(256) for _ in range(lvpw * 2 * lines))
        pixels = pixels_of(lpicf, lposr, lgpmr, lvpw, width, lines, frame)
        data = struct.pack("<7I", lpicf, lposr, lgpmr, lvpw, lxmax, lymax, len(frame))
        data += frame + bytes(-len(frame) % 4)
        data += struct.pack("<%dI" % len(pixels), *pixels)
        with open(os.path.join(out_dir, name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
