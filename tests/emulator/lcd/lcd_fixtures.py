#!/usr/bin/env python3
"""Writes the scan-out fixture rows of the SED1375 and SED1376 tests: for each row the register
settings and palette writes a guest makes, the video memory it fills, and the 160x160 picture the
controller's datasheet says the panel shows, computed here without any of the emulator's code.

File layout (little-endian 32-bit words unless said):
  row count
  per row: controller (0 SED1375, 1 SED1376), depth code, flags (bit 0 grey, bit 1 the even byte
  of a 16-bit pixel is the high one), start offset in bytes, 256 x (red, green, blue) bytes as
  the guest writes them, video byte count, the video bytes in address order, then 160 x 160
  pixels 0xFFBBGGRR.
"""
import random
import struct
import sys

WIDTH = LINES = 160


def sed1375_component(v):
    # The look-up table keeps four bits per component.
    return (v >> 4) * 17


def sed1376_component(v):
    # The palette keeps six bits; the top two fill the low ones.
    return (v & 0xFC) | (v >> 6)


def rgb(r, g, b):
    return 0xFF000000 | b << 16 | g << 8 | r


def indexed(line, x, bits):
    per_byte = 8 // bits
    byte = line[x // per_byte]
    shift = 8 - bits * (x % per_byte + 1)
    return (byte >> shift) & ((1 << bits) - 1)


def widen(value, width):
    # 5 or 6 bits to 8, low bits repeating the field's own low bits.
    return value << (8 - width) | (value & ((1 << (8 - width)) - 1))


def direct(w):
    return widen(w >> 11, 5), widen((w >> 5) & 0x3F, 6), widen(w & 0x1F, 5)


def picture(controller, depth, flags, palette, video, start):
    grey = flags & 1
    even_high = flags & 2
    if controller == 0:
        colours = [rgb(*(sed1375_component(c) for c in entry)) for entry in palette]
    else:
        widened = [tuple(sed1376_component(c) for c in entry) for entry in palette]
        if grey:
            colours = [rgb(g, g, g) for _, g, _ in widened]
        else:
            colours = [rgb(*entry) for entry in widened]
    pixels = []
    if depth >= 4:
        line_bytes = WIDTH * 2
    else:
        line_bytes = WIDTH * (1 << depth) // 8
    for y in range(LINES):
        line = video[start + y * line_bytes:start + (y + 1) * line_bytes]
        for x in range(WIDTH):
            if depth < 4:
                pixels.append(colours[indexed(line, x, 1 << depth)])
            else:
                even, odd = line[2 * x], line[2 * x + 1]
                w = (even << 8 | odd) if even_high else (odd << 8 | even)
                r, g, b = direct(w)
                pixels.append(rgb(g, g, g) if grey else rgb(r, g, b))
    return pixels


ROWS = [
    # controller, depth code, flags, start offset
    (0, 0, 0, 0x0200),
    (0, 1, 0, 0x1000),
    (0, 2, 0, 0x0000),
    (0, 3, 0, 0x0400),
    (1, 0, 0, 0x0400),
    (1, 1, 0, 0x0000),
    (1, 2, 0, 0x0800),
    (1, 3, 0, 0x0000),
    (1, 3, 1, 0x0100),
    (1, 4, 0, 0x0000),
    (1, 4, 2, 0x0400),
    (1, 4, 3, 0x0000),
    (1, 5, 2, 0x0000),
]


def main():
    out = sys.argv[1]
    rng = random.Random(0x51564C)
    data = bytearray(struct.pack('<I', len(ROWS)))
    for controller, depth, flags, start in ROWS:
        palette = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(256)]
        line_bytes = WIDTH * 2 if depth >= 4 else WIDTH * (1 << depth) // 8
        video = bytes(rng.randrange(256) for _ in range(start + LINES * line_bytes))
        data += struct.pack('<4I', controller, depth, flags, start)
        for entry in palette:
            data += bytes(entry)
        data += struct.pack('<I', len(video)) + video
        data += struct.pack('<%dI' % (WIDTH * LINES), *picture(controller, depth, flags, palette, video, start))
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
