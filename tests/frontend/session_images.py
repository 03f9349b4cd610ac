#!/usr/bin/env python3
"""Builds session image files from their published layout, independently of the C++ code,
and checks images the C++ writer produced.

  session_images.py build <dir>     writes the table of images and <dir>/cases.txt
  session_images.py check <file>    inflates a written image with zlib and prints its sections
"""
import os
import struct
import sys
import zlib

MAGIC = 0x20150103


def pattern(length, mul, add):
    return bytes((i * mul + add) & 0xFF for i in range(length))


ROM = pattern(300, 7, 1)
MEMORY = pattern(500, 13, 5)
STATE = pattern(40, 3, 9)
RESERVED = pattern(8, 5, 2)


def payload(version, device=b"PalmV", reserved=RESERVED, rom=ROM, memory=MEMORY, state=STATE,
            sizes=None, word4=0xDEADBEEF):
    d, r, n, m, s = sizes or (len(device), len(reserved), len(rom), len(memory), len(state))
    if version in (2, 3):
        header = struct.pack("<6I", d, r, n, m, word4, s)
    else:
        header = struct.pack("<5I", d, r, n, m, s)
    return header + device + reserved + rom + memory + state


def plain(version, body):
    return struct.pack("<2I", MAGIC, 0x80000000 | version) + body


def packed(version, body, declared=None, stream=None):
    if stream is None:
        stream = zlib.compress(body)
    size = len(body) if declared is None else declared
    return struct.pack("<3I", MAGIC, 0x80000000 | version, size) + stream


def legacy(skipped=RESERVED, rom=ROM, memory=MEMORY, extra=b""):
    return struct.pack("<4I", MAGIC, len(skipped), len(rom), len(memory)) + skipped + rom + memory + extra


def build(directory):
    os.makedirs(directory, exist_ok=True)
    full = payload(4)
    cases = {
        # name: (bytes, outcome)  outcome "ok:<version>:<legacy>:<device>:<reserved>:<rom>:<memory>:<state>"
        "v0": (plain(0, payload(0)), "ok:0:0:PalmV:8:300:500:40"),
        "v1": (plain(1, payload(1, reserved=b"")), "ok:1:0:PalmV:0:300:500:40"),
        "v2": (plain(2, payload(2)), "ok:2:0:PalmV:8:300:500:40"),
        "v2-any-word4": (plain(2, payload(2, word4=0xFFFFFFFF)), "ok:2:0:PalmV:8:300:500:40"),
        "v3": (packed(3, payload(3)), "ok:3:0:PalmV:8:300:500:40"),
        "v4": (packed(4, full), "ok:4:0:PalmV:8:300:500:40"),
        "v4-trailing-bytes": (packed(4, full) + b"\x00garbage", "ok:4:0:PalmV:8:300:500:40"),
        "v4-long-id": (packed(4, payload(4, device=b"PEG-N700C/N710C", memory=b"", state=b"")),
                       "ok:4:0:PEG-N700C/N710C:8:300:0:0"),
        "v4-id-16": (packed(4, payload(4, device=b"A" * 16)), "ok:4:0:" + "A" * 16 + ":8:300:500:40"),
        "legacy": (legacy(), "ok:8:1:PalmV:8:300:500:0"),
        "legacy-size-mismatch": (legacy(extra=b"x"), "no"),
        "v0-id-17": (plain(0, payload(0, device=b"A" * 17)), "no"),
        "v4-id-17": (packed(4, payload(4, device=b"A" * 17)), "no"),
        "v0-size-mismatch": (plain(0, payload(0) + b"x"), "no"),
        "v0-short-header": (plain(0, b"\x05\x00\x00\x00" * 4), "no"),
        "v2-short-header": (plain(2, payload(0, device=b"", reserved=b"", rom=b"", memory=b"", state=b"")), "no"),
        "v5": (packed(5, full), "no"),
        "v4-cut-stream": (packed(4, full, stream=zlib.compress(full)[:-9]), "no"),
        "v4-bad-adler": (packed(4, full, stream=zlib.compress(full)[:-1] + b"\x00"), "no"),
        "v4-declared-larger": (packed(4, full, declared=len(full) + 1), "no"),
        "v4-declared-smaller": (packed(4, full, declared=len(full) - 1), "no"),
        "v4-absurd-size": (packed(4, full, declared=0x7FFFFFFF), "no"),
        "v4-not-zlib": (packed(4, full, stream=full), "no"),
        # ROM size chosen so that the sum of sections equals the payload size modulo 2^32
        "v0-wrapping-sum": (plain(0, payload(0, sizes=(5, 8, 300 + 0x100000000 - 500 - 40, 500, 40)) ), "no"),
        "v4-wrapping-sum": (packed(4, payload(4, sizes=(5, 8, 300, 0xFFFFFFFF, 541))), "no"),
        "short": (struct.pack("<3I", MAGIC, 0x80000004, 0), "no"),
        "other-magic": (plain(0, payload(0))[:0] + struct.pack("<I", 0x20150104) + plain(0, payload(0))[4:], "no"),
    }
    with open(os.path.join(directory, "cases.txt"), "w") as listing:
        for name, (data, outcome) in cases.items():
            with open(os.path.join(directory, name + ".img"), "wb") as f:
                f.write(data)
            listing.write("%s %s\n" % (name, outcome))


def check(path):
    data = open(path, "rb").read()
    magic, version, size = struct.unpack_from("<3I", data)
    body = zlib.decompress(data[12:])
    if len(body) != size:
        sys.exit("payload inflates to %d bytes, header says %d" % (len(body), size))
    d, r, n, m, s = struct.unpack_from("<5I", body)
    print("%s %08x %08x %d %d %d %d %d %d %s" % (data[:8].hex(), magic, version, size, d, r, n, m, s,
                                                 body[20:20 + d].decode("ascii")))


if __name__ == "__main__":
    if sys.argv[1] == "build":
        build(sys.argv[2])
    else:
        check(sys.argv[2])
