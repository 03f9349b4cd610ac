#!/usr/bin/env python3
"""Builds quarvel-vexo session images of every version from their published layout,
independently of the C++ code, and checks images the C++ writer produced.

  session_images.py build <dir>     writes the images and <dir>/cases.tsv, one line per image:
                                    name, "ok", RAM size, display type, then the length and MD5
                                    of NOR, NAND, memory and savestate; or name, "stderr" or
                                    "stdout", and the one line the loader prints
  session_images.py check <file>    inflates a version-4 image and prints its ten header words
                                    and the length and MD5 of each region
"""
import hashlib
import os
import struct
import sys
import zlib

MAGIC = 0x19800819


def pattern(length, mul, add):
    return bytes((i * mul + add) & 0xFF for i in range(length))


def card_rom(length=0x400, hal=b"PvPv", company=b"Palm", name=b"Ostrel test"):
    """A NOR image with the card header at offset 0: signature, name, company, HAL, version."""
    rom = bytearray(pattern(length, 11, 3))
    struct.pack_into("<I", rom, 8, 0xFEEDBEEF)
    for offset, text in ((16, name), (48, b"Quarvel"), (140, b"5.4.9")):
        rom[offset:offset + 32] = text.ljust(32, b"\0")
    # The ids are words whose most significant byte is the first character.
    struct.pack_into("<I", rom, 128, int.from_bytes(company, "big"))
    struct.pack_into("<I", rom, 132, int.from_bytes(hal, "big"))
    return bytes(rom)


NOR = card_rom()
NAND = pattern(300, 7, 1)
MEMORY = pattern(0x9000, 13, 5)
STATE = pattern(40, 3, 9)
METADATA = pattern(8, 5, 2)


def leb128(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def encode_chunk(data):
    """Runs of one byte as repeat blocks (zero runs as a block of type 7), the rest as copies."""
    blocks = bytearray()
    i = 0
    while i < len(data):
        j = i
        while j < len(data) and data[j] == data[i]:
            j += 1
        if j - i >= 4:
            if data[i] == 0:
                blocks += bytes([7]) + leb128(j - i)
            else:
                blocks += bytes([1]) + leb128(j - i) + bytes([data[i]])
            i = j
            continue
        k = i
        while k < len(data) and not (k + 4 <= len(data) and len(set(data[k:k + 4])) == 1):
            k += 1
        blocks += bytes([0]) + leb128(k - i) + data[i:k]
        i = k
    return struct.pack("<I", len(data)) + bytes(blocks)


def v0(nor=NOR, ram=MEMORY, nand=NAND, metadata=METADATA, chunks=None, crcs=None, extra=b""):
    if chunks is None:
        chunks = [encode_chunk(x) for x in (nor, ram, nand)]
    if crcs is None:
        crcs = [zlib.crc32(x) for x in (nor, ram, nand)]
    header = struct.pack("<9I", MAGIC, 0, len(metadata), len(chunks[0]), crcs[0], len(chunks[1]),
                         crcs[1], len(chunks[2]), crcs[2])
    return header + metadata + b"".join(chunks) + extra


def compressed(version, kind=2, display=4, ram_size=0, regions=None, lengths=None, stream=None):
    regions = regions or [METADATA, NOR, NAND, MEMORY, STATE]
    lengths = lengths or [len(r) for r in regions]
    if version == 4:
        header = struct.pack("<5I", MAGIC, 4, kind, display, ram_size)
    elif version in (2, 3):
        header = struct.pack("<4I", MAGIC, version, kind, ram_size)
    else:
        header = struct.pack("<3I", MAGIC, 1, kind)
    header += struct.pack("<5I", *lengths)
    if stream is None:
        stream = zlib.compress(b"".join(regions))
    return header + stream


def digest(data):
    return "%d:%s" % (len(data), hashlib.md5(data).hexdigest())


def ok(ram_size, display, nor=NOR, nand=NAND, memory=MEMORY, state=b""):
    return ["ok", str(ram_size), str(display)] + [digest(x) for x in (nor, nand, memory, state)]


def err(stream, message):
    return [stream, message]


def widened(memory):
    """The version-2 memory region as later versions lay it out."""
    gap = bytes(0x4000)
    return memory[:-0x4000] + gap + memory[-0x4000:] + gap


def build(directory):
    big = bytes(20 << 20)
    cases = []

    def add(name, data, outcome):
        with open(os.path.join(directory, name + ".img"), "wb") as f:
            f.write(data)
        cases.append([name] + outcome)

    # Version 0.
    add("v0", v0(), ok(0x8000, 5, state=b""))
    add("v0-empty-nand", v0(nand=b""), ok(0x8000, 5, nand=b""))
    add("v0-short-toc", v0()[:30], err("stderr", "unable to read v0 toc"))
    add("v0-one-byte-more", v0(extra=b"\0"), err("stderr", "session image v0 size mismatch"))
    for i, name in enumerate(("nor", "ram", "nand")):
        crcs = [zlib.crc32(x) for x in (NOR, MEMORY, NAND)]
        crcs[i] ^= 1
        add("v0-%s-crc" % name, v0(crcs=crcs),
            err("stderr", "session image v0: %s crc mismatch" % name))
    chunks = [encode_chunk(x) for x in (NOR, MEMORY, NAND)]
    add("v0-nor-chunk-too-large",
        v0(chunks=[struct.pack("<I", 0x8000001)] + chunks[1:]),
        err("stderr", "bad v0 nor chunk: chunk too large"))
    add("v0-ram-chunk-cut", v0(chunks=[chunks[0], b"\1\0", b""]),
        err("stderr", "bad v0 ram chunk: bad chunk size"))
    add("v0-too-large-in-total", v0(chunks=[struct.pack("<I", 0x8000000)] * 3),
        err("stdout", "v0 image: bad image size"))
    add("v0-nand-block-too-long",
        v0(chunks=chunks[:2] + [struct.pack("<I", len(NAND)) + b"\7" + leb128(len(NAND) + 1)]),
        err("stderr", "failed to decode v0 nand: block too long"))
    add("v0-no-card-header", v0(nor=bytes(64)),
        err("stderr", "session image v0: unable to determine device type"))

    # Versions 1 to 4.
    add("v1", compressed(1, kind=0), ok(0x1000000, 6, state=STATE))
    add("v2", compressed(2, kind=1, ram_size=0x10000000),
        ok(0x10000000, 5, memory=widened(MEMORY), state=STATE))
    add("v2-memory-too-small",
        compressed(2, regions=[METADATA, NOR, NAND, MEMORY[:0x4000], STATE]),
        err("stderr", "v2 image: memory region too small"))
    add("v3-derived-ram-size", compressed(3, kind=2, regions=[METADATA, NOR, NAND, big, STATE]),
        ok(0x1000000, 6, memory=big, state=STATE))
    add("v3-short-toc", compressed(3)[:30], err("stderr", "failed to read v1 toc"))
    add("v4", compressed(4, display=3, ram_size=0x800000), ok(0x800000, 3, state=STATE))
    add("v4-no-nand-no-state", compressed(4, regions=[b"", NOR, b"", MEMORY, b""]),
        ok(0x8000, 4, nand=b""))
    add("v4-trailing-bytes", compressed(4) + b"trailing", ok(0x8000, 4, state=STATE))
    stream = zlib.compress(b"".join([METADATA, NOR, NAND, MEMORY, STATE]))
    add("v4-bad-adler", compressed(4, stream=stream[:-1] + bytes([stream[-1] ^ 1])),
        err("stderr", "failed to uncompress v1 image"))
    add("v4-cut-stream", compressed(4, stream=stream[:len(stream) // 2]),
        err("stderr", "failed to uncompress v1 image"))
    lengths = [len(METADATA), len(NOR), len(NAND), len(MEMORY), len(STATE)]
    add("v4-more-than-declared", compressed(4, lengths=lengths[:4] + [len(STATE) - 1]),
        err("stderr", "failed to uncompress v1 image"))
    add("v4-less-than-declared", compressed(4, lengths=lengths[:4] + [len(STATE) + 1]),
        err("stderr", "v1 image: bad size"))
    add("v4-over-256-mib", compressed(4, lengths=lengths[:3] + [0x10000000, 0]),
        err("stdout", "v1 image: bad image size"))
    add("v4-sum-wraps-32-bits", compressed(4, lengths=[0xFFFFFFFF, 0xFFFFFFFF, 2, 0, 0]),
        err("stdout", "v1 image: bad image size"))

    # Files that are not session images are ROMs.
    # (Messages of two lines are written with "\\n" between them.)
    neither = "provided file is neither a support ROM nor a session image\\nnot a supported ROM: "
    no_header = neither + "it has no card header (none at the start or any 32 KiB boundary)"
    add("seven-bytes", struct.pack("<I", MAGIC) + b"\0\0\0",
        err("stderr", neither + "the file is too short to hold a card header"))
    add("other-magic", struct.pack("<2I", MAGIC + 1, 4) + bytes(64), err("stderr", no_header))
    add("version-5", struct.pack("<2I", MAGIC, 5) + bytes(64), err("stderr", no_header))
    rom = card_rom(0x8000)
    add("ostrel-rom", rom, ok(0, 0, nor=rom, nand=b"", memory=b""))

    with open(os.path.join(directory, "cases.tsv"), "w") as f:
        for case in cases:
            f.write("\t".join(case) + "\n")


def check(path):
    with open(path, "rb") as f:
        data = f.read()
    words = struct.unpack_from("<10I", data)
    regions = zlib.decompress(data[40:])
    print(" ".join("%d" % w for w in words))
    offset = 0
    for length in words[5:]:
        print(digest(regions[offset:offset + length]))
        offset += length
    if offset != len(regions):
        sys.exit("stream holds %d bytes, header says %d" % (len(regions), offset))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "build":
        build(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "check":
        check(sys.argv[2])
    else:
        sys.exit(__doc__)
