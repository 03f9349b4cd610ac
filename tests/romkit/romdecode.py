#!/usr/bin/env python3
"""Independent reader of Palm OS ROM images: prints what a ROM holds in the canonical text form
that the emulator's parser tests print too (see README.md).

usage: romdecode.py IMAGE.rom [-o OUT.txt]

It shares no code with romkit.py. It reads well-formed images only and stops with a message
at the first structure that does not check out.
"""
import argparse
import struct
import sys


class Malformed(Exception):
    pass


class Image:
    def __init__(self, data):
        self.data = data

    def u8(self, at):
        return self.data[at]

    def u16(self, at):
        if at < 0 or at + 2 > len(self.data):
            raise Malformed(f"16-bit read at {at:#x} outside the image")
        return struct.unpack_from(">H", self.data, at)[0]

    def u32(self, at):
        if at < 0 or at + 4 > len(self.data):
            raise Malformed(f"32-bit read at {at:#x} outside the image")
        return struct.unpack_from(">I", self.data, at)[0]

    def cstring(self, at, width):
        raw = self.data[at:at + width]
        return raw.split(b"\0", 1)[0].decode("latin-1")


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def fourcc_text(value):
    return f"{value:#x}"


def find_card(img):
    """Offset of the ROM's own (big ROM) card header."""
    at = 0
    while True:
        if img.u32(at + 8) != 0xFEEDBEEF:
            raise Malformed(f"no card header at {at:#x}")
        version = img.u16(at + 12)
        base = (img.u32(at + 88) - 512) & 0xFFFFFFFF
        company, hal = img.u32(at + 126), img.u32(at + 130)
        if company == 0x74726770 and hal == 0x74726733:  # 'trgp' 'trg3'
            offset = 0x10010000
        elif version == 1:
            offset = 0x3000
        else:
            offset = img.u32(at + 104)
        if (base & 0xFFFFF) == (offset & 0xFFFFF):
            return at, base
        if offset & 0xFFFFF == 0:
            raise Malformed("small ROM without a big ROM offset")
        at += offset & 0xFFFFF


def decode(data):
    img = Image(data)
    card, card_base = find_card(img)
    pos = lambda local: card + ((local - card_base) & 0xFFFFFFFF)
    out = []

    flags = img.u16(card + 14)
    out.append("card version={} flags={:#x} name={} manufacturer={} company={} hal={} "
               "rom_version={:#x} version_string={}".format(
                   img.u16(card + 12), flags, quote(img.cstring(card + 16, 32)),
                   quote(img.cstring(card + 48, 32)), fourcc_text(img.u32(card + 126)),
                   fourcc_text(img.u32(card + 130)), img.u32(card + 134),
                   quote(img.cstring(card + 138, 32))))
    out.append(f"card_base={card_base:#x} header_position={card:#x}")

    store = card + 256
    if img.u32(store) != 0xFEEDFACE:
        raise Malformed("storage header signature")
    out.append(f"store version={img.u16(store + 4):#x}")

    # Heaps: every chunk, keyed by the local address of its data.
    chunks = {}
    heap_list = pos(img.u32(store + 48))
    for index in range(img.u16(heap_list)):
        heap_local = img.u32(heap_list + 2 + 4 * index)
        heap = pos(heap_local)
        heap_flags = img.u16(heap)
        if heap_flags & 0x6000:
            first, header_size, stated, tail = 16, 8, img.u32(heap + 2), 4
        elif heap_flags & 0x8000:
            first, header_size, stated, tail = 12, 8, img.u32(heap + 2), 4
        else:
            first, header_size, stated, tail = 8, 6, img.u16(heap + 2), 2
        offset = first
        while True:
            at = heap + offset
            if header_size == 8:
                word = img.u32(at)
                size, free, adjust = word & 0xFFFFFF, bool(word >> 31), (word >> 24) & 0xF
            else:
                size = img.u16(at)
                free, adjust = bool(img.u8(at + 3) & 0x80), img.u8(at + 3) & 0xF
            if size == 0:
                break
            chunks[heap_local + offset + header_size] = {
                "at": at, "size": size, "free": free,
                "data": at + header_size, "length": size - header_size - adjust}
            offset += size
        if stated != offset + tail:
            raise Malformed(f"heap {index} size {stated:#x}, walk gives {offset + tail:#x}")

    def chunk(local):
        if local not in chunks:
            raise Malformed(f"no chunk at {local:#x}")
        return chunks[local]

    # The directory chain and its databases.
    databases = []
    directory = img.u32(store + 60)
    seen = set()
    while directory:
        if directory in seen:
            raise Malformed(f"directory chain loops at {directory:#x}")
        seen.add(directory)
        d = chunk(directory)["data"]
        for i in range(img.u16(d + 4)):
            databases.append(chunk(img.u32(d + 6 + 4 * i)))
        directory = img.u32(d)

    features = {}
    color = None
    for index, db in enumerate(databases):
        h = db["data"]
        attributes = img.u16(h + 32)
        is_resource = attributes & 1
        app, sort = img.u32(h + 52), img.u32(h + 56)
        creator = img.u32(h + 64)
        count = img.u16(h + 76)
        out.append("database index={} name={} type={} creator={} attributes={:#x} version={:#x} "
                   "created={:#x} modified={:#x} backup={:#x} seed={:#x} appinfo={} sortinfo={} "
                   "entries={}".format(
                       index, quote(img.cstring(h, 32)), fourcc_text(img.u32(h + 60)),
                       fourcc_text(creator), attributes, img.u16(h + 34), img.u32(h + 36),
                       img.u32(h + 40), img.u32(h + 44), img.u32(h + 68),
                       f"{app:#x}" if app else "none", f"{sort:#x}" if sort else "none", count))
        for e in range(count):
            if is_resource:
                at = h + 78 + 10 * e
                rtype, rid, local = img.u32(at), img.u16(at + 4), img.u32(at + 6)
                c = chunks.get(local)
                length = c["length"] if c else "missing"
                out.append(f"  resource type={rtype:#x} id={rid} chunk={local:#x} length={length}")
                if c and creator == 0x70737973:  # 'psys'
                    if rtype == 0x66656174:  # 'feat'
                        f = c["data"]
                        at = f + 2
                        for _ in range(img.u16(f)):
                            fcreator, n = img.u32(at), img.u16(at + 4)
                            at += 6
                            for _ in range(n):
                                features[(fcreator, img.u16(at))] = img.u32(at + 2)
                                at += 6
                    if rtype == 0x54627362 and rid == 19001 and color is None:  # 'Tbsb'
                        color = c
            else:
                at = h + 78 + 8 * e
                local, attr = img.u32(at), img.u8(at + 4)
                uid = img.u32(at + 4) & 0xFFFFFF
                c = chunks.get(local)
                length = c["length"] if c else "missing"
                names = [n for bit, n in ((0x80, "delete"), (0x40, "dirty"), (0x20, "busy"),
                                          (0x10, "secret")) if attr & bit]
                out.append(f"  record id={uid:#x} category={attr & 0xF} flags={','.join(names) or '-'} "
                           f"chunk={local:#x} length={length}")

    for (fcreator, number), value in sorted(features.items()):
        out.append(f"feature creator={fcreator:#x} number={number} value={value:#x}")
    v = features.get((0x70737973, 1), None)
    os_version = 0 if v is None else ((v >> 24) << 16) | (((v >> 20) & 0xF) << 8) | ((v >> 16) & 0xF)
    out.append(f"os_version={os_version:#x}")

    has_color = False
    if color is not None:
        at, end = color["data"] + 6, color["at"] + color["size"]
        while at + 16 <= end:
            if img.u8(at + 8) >= 8:
                has_color = True
                break
            step = img.u16(at + 10)
            if step == 0:
                break
            at += 4 * step
    out.append(f"color_bitmap={int(has_color)}")
    free = sum(1 for c in chunks.values() if c["free"])
    out.append(f"chunks={len(chunks)} free={free}")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Decode a Palm OS ROM image.")
    parser.add_argument("image")
    parser.add_argument("-o", "--output")
    args = parser.parse_args()
    with open(args.image, "rb") as f:
        data = f.read()
    try:
        text = decode(data)
    except (Malformed, IndexError, struct.error) as error:
        print(f"romdecode: {args.image}: {error}", file=sys.stderr)
        return 1
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
