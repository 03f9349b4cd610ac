#!/usr/bin/env python3
"""Draws quarvel's silkscreen artwork: 480x180, 8-bit palette with transparency.

Left column: home (house) above menu; right column: calculator above find (magnifying glass);
middle: the writing area, a rounded rectangle with a mark at the middle of its top and bottom
edges, "abc" at its lower left and "123" at its lower right.

Writes the PNG and a C++ source that embeds it:  silkscreen.py <out.png> <out.cpp>
"""
import math
import struct
import sys
import zlib

W, H = 480, 180
INK = (40, 40, 48)
# Palette: 0 transparent, then ink at rising coverage (edges are anti-aliased by supersampling).
LEVELS = 8
SS = 4  # supersamples per axis


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / float(dx * dx + dy * dy or 1)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def in_polygon(px, py, pts):
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def rounded_rect_dist(px, py, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - r


# 5x7 glyphs for the writing-area labels.
FONT = {
    'a': ["     ", "     ", " ### ", "    #", " ####", "#   #", " ####"],
    'b': ["#    ", "#    ", "#### ", "#   #", "#   #", "#   #", "#### "],
    'c': ["     ", "     ", " ### ", "#    ", "#    ", "#    ", " ### "],
    '1': ["  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    '2': [" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"],
    '3': ["#### ", "    #", "    #", " ### ", "    #", "    #", "#### "],
}


def text_cells(text, x, y, px):
    cells = []
    for n, ch in enumerate(text):
        for row, bits in enumerate(FONT[ch]):
            for col, bit in enumerate(bits):
                if bit == '#':
                    gx = x + n * 6 * px + col * px
                    gy = y + row * px
                    cells.append((gx, gy, gx + px, gy + px))
    return cells


def build_shapes():
    strokes = []  # (ax, ay, bx, by, half width)
    fills = []    # polygons
    rings = []    # (cx, cy, radius, half width)
    boxes = []    # filled axis-aligned rectangles

    def line(a, b, w=2.0):
        strokes.append((a[0], a[1], b[0], b[1], w))

    def poly_outline(pts, w=2.0):
        for i in range(len(pts)):
            line(pts[i], pts[(i + 1) % len(pts)], w)

    # Home: a house, at (40, 45).
    poly_outline([(40, 22), (64, 44), (58, 44), (58, 68), (22, 68), (22, 44), (16, 44)])
    boxes.append((35, 52, 45, 68))
    # Menu: a drop-down list, at (40, 130).
    poly_outline([(18, 110), (62, 110), (62, 150), (18, 150)])
    boxes.append((18, 110, 62, 119))
    for y in (127, 135, 143):
        line((24, y), (54, y), 1.5)
    # Calculator, at (440, 45).
    poly_outline([(422, 20), (458, 20), (458, 70), (422, 70)])
    boxes.append((427, 25, 453, 35))
    for r in range(3):
        for c in range(3):
            x, y = 428 + c * 9, 40 + r * 9
            boxes.append((x, y, x + 6, y + 6))
    # Find: a magnifying glass, at (440, 130).
    rings.append((434, 124, 13, 2.5))
    line((444, 134), (460, 150), 4.0)
    # The writing area with its divider marks.
    fills.append([(232, 10), (248, 10), (240, 20)])
    fills.append([(232, 170), (248, 170), (240, 160)])
    boxes.extend(text_cells("abc", 106, 138, 3))
    boxes.extend(text_cells("123", 322, 138, 3))
    return strokes, fills, rings, boxes


def render():
    strokes, fills, rings, boxes = build_shapes()
    gw, gh = W * SS, H * SS
    grid = bytearray(gw * gh)

    def paint(x0, y0, x1, y1, test):
        # Only the shape's bounding box is sampled.
        for gy in range(max(0, int(y0 * SS) - 1), min(gh, int(y1 * SS) + 2)):
            y = (gy + 0.5) / SS
            base = gy * gw
            for gx in range(max(0, int(x0 * SS) - 1), min(gw, int(x1 * SS) + 2)):
                if not grid[base + gx] and test((gx + 0.5) / SS, y):
                    grid[base + gx] = 1

    paint(84, 6, 396, 174, lambda x, y: abs(rounded_rect_dist(x, y, 86, 8, 394, 172, 18)) <= 1.5)
    for ax, ay, bx, by, w in strokes:
        paint(min(ax, bx) - w, min(ay, by) - w, max(ax, bx) + w, max(ay, by) + w,
              lambda x, y, s=(ax, ay, bx, by, w): seg_dist(x, y, *s[:4]) <= s[4])
    for cx, cy, r, w in rings:
        paint(cx - r - w, cy - r - w, cx + r + w, cy + r + w,
              lambda x, y, c=(cx, cy, r, w): abs(math.hypot(x - c[0], y - c[1]) - c[2]) <= c[3])
    for x0, y0, x1, y1 in boxes:
        paint(x0, y0, x1, y1, lambda x, y, b=(x0, y0, x1, y1): b[0] <= x < b[2] and b[1] <= y < b[3])
    for pts in fills:
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]
        paint(min(xs), min(ys), max(xs), max(ys), lambda x, y, p=pts: in_polygon(x, y, p))

    rows = []
    for y in range(H):
        row = bytearray()
        for x in range(W):
            hits = sum(grid[(y * SS + sy) * gw + x * SS + sx] for sy in range(SS) for sx in range(SS))
            row.append(round(hits * (LEVELS - 1) / (SS * SS)))
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    palette = b"".join(bytes(INK) for _ in range(LEVELS))
    alpha = bytes(round(255 * k / (LEVELS - 1)) for k in range(LEVELS))
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 3, 0, 0, 0)) +
            chunk(b"PLTE", palette) + chunk(b"tRNS", alpha) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    data = png(render())
    with open(sys.argv[1], "wb") as f:
        f.write(data)
    lines = [", ".join("0x%02x" % b for b in data[i:i + 16]) for i in range(0, len(data), 16)]
    with open(sys.argv[2], "w") as f:
        f.write("// Generated by frontend/silkscreen.py.\n#include \"frontend/SilkscreenArtwork.h\"\n\n")
        f.write("const unsigned char kSilkscreenPng[] = {\n    " + ",\n    ".join(lines) + "\n};\n")
        f.write("const unsigned kSilkscreenPngSize = sizeof(kSilkscreenPng);\n")


if __name__ == "__main__":
    main()
