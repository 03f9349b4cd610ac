#!/usr/bin/env python3
"""The PXA DMA and LCD controllers against this script's own models: a memory-to-memory
descriptor chain must copy what Python copies, and a palette-and-frame descriptor chain must
give the pixels of Python's converter at each of the five depth codes."""
import random
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

RAM = 0xA0000000
RAM_SIZE = 1 << 20
DMA = 0x40000000
LCD = 0x44000000
WIDTH, HEIGHT = 64, 32


def run(probe, mode, ram, writes):
    with tempfile.TemporaryDirectory() as tmp:
        image, out = Path(tmp) / "ram", Path(tmp) / "out"
        image.write_bytes(bytes(ram))
        args = [probe, mode, str(image), str(out)] + [f"{a:#x}={v:#x}" for a, v in writes]
        subprocess.run(args, check=True)
        return out.read_bytes()


def dma_chain(probe):
    rng = random.Random(43)
    ram = bytearray(RAM_SIZE)
    ram[0x10000:0x20000] = bytes(rng.randrange(256) for _ in range(0x10000))
    expected = bytearray(ram)
    # (source offset, target offset, length, width code, size code, increment source, target)
    pieces = [
        (0x10000, 0x40000, 0x100, 3, 3, True, True),
        (0x10200, 0x40400, 0x0F0, 3, 1, True, True),
        (0x10301, 0x40601, 0x011, 1, 1, True, True),
        (0x10400, 0x40800, 0x040, 2, 2, True, True),
        (0x10500, 0x40A00, 0x020, 3, 3, True, False),   # into one word: the last one stays
        (0x10600, 0x40C00, 0x018, 3, 0, False, True),   # one word repeated
        (0x10800, 0x41000, 0x1FF8, 3, 3, True, True),
    ]
    descriptors = 0x30000
    for i, (src, dst, length, width, size, inc_src, inc_dst) in enumerate(pieces):
        last = i == len(pieces) - 1
        next_desc = 1 if last else RAM + descriptors + 16 * (i + 1)
        dcmd = length | width << 14 | size << 16 | inc_src << 31 | inc_dst << 30
        struct.pack_into("<4I", ram, descriptors + 16 * i, next_desc, RAM + src, RAM + dst, dcmd)
        struct.pack_into("<4I", expected, descriptors + 16 * i, next_desc, RAM + src, RAM + dst, dcmd)
        # Python's copy: piece by piece, low-order addresses of each piece aligned as written.
        piece = 1 << (width - 1)
        s, d = src & ~3, dst & ~3
        for _ in range(length // piece):
            expected[d:d + piece] = expected[s:s + piece]
            s += piece if inc_src else 0
            d += piece if inc_dst else 0
    writes = [(DMA + 0x200 + 16 * 3, RAM + descriptors), (DMA + 4 * 3, 0x80000000)]
    got = run(probe, "dma", ram, writes)
    if got != bytes(expected):
        first = next(i for i in range(RAM_SIZE) if got[i] != expected[i])
        print(f"DMA chain: first difference at RAM offset {first:#x}")
        return False
    print("DMA chain: same bytes as Python")
    return True


def rgb565(value):
    r, g, b = value >> 11, (value >> 5) & 0x3F, value & 0x1F
    return ((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2))


def convert(frame, palette_bytes, depth):
    palette = [rgb565(struct.unpack_from("<H", palette_bytes, 2 * i)[0]) for i in range(256)]
    pixels = []
    for i, byte in enumerate(frame):
        if depth == 0:
            pixels += [palette[(byte >> bit) & 1] for bit in range(8)]
        elif depth == 1:
            pixels += [palette[(byte >> (2 * k)) & 3] for k in range(4)]
        elif depth == 2:
            pixels += [palette[byte & 15], palette[byte >> 4]]
        elif depth == 3:
            pixels.append(palette[byte])
        elif i % 2 == 1:
            pixels.append(rgb565(frame[i - 1] | byte << 8))
    return b"".join(bytes((r, g, b, 255)) for r, g, b in pixels[:WIDTH * HEIGHT])


def lcd_frames(probe):
    ok = True
    rng = random.Random(44)
    for depth in range(5):
        ram = bytearray(RAM_SIZE)
        length = (WIDTH * HEIGHT << depth) // 8
        frame = bytes(rng.randrange(256) for _ in range(length))
        palette = bytes(rng.randrange(256) for _ in range(512))
        ram[0x20000:0x20000 + length] = frame
        ram[0x10000:0x10200] = palette
        # Palette descriptor, then the frame descriptor, linked in a ring.
        pal_desc, frame_desc = RAM + 0x30000, RAM + 0x30010
        struct.pack_into("<4I", ram, 0x30000, frame_desc, RAM + 0x10000, 0, 512 | 1 << 26)
        struct.pack_into("<4I", ram, 0x30010, pal_desc, RAM + 0x20000, 0, length)
        writes = [(LCD + 0x0C, depth << 24), (LCD + 0x200, pal_desc), (LCD + 0x00, 1)]
        got = run(probe, "lcd", ram, writes)
        want = convert(frame, palette, depth)
        same = got == want
        print(f"LCD depth code {depth}: {'same pixels as Python' if same else 'DIFFERENT'}")
        ok &= same
    return ok


def main(probe):
    results = [dma_chain(probe), lcd_frames(probe)]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
