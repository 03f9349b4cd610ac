#!/usr/bin/env python3
"""Writes a synthetic Palm OS ROM image from a TOML description (see README.md).

usage: romkit.py DESCRIPTION.toml -o OUT.rom [--code CODE.bin --code-address ADDR]

Everything is laid out byte by byte here; nothing is read back. romdecode.py is the
independent reader that tests compare the emulator's parser with.
"""
import argparse
import struct
import sys
import tomllib

CARD_SIGNATURE = 0xFEEDBEEF
STORE_SIGNATURE = 0xFEEDFACE
FLAG_BITS = {"328": 0x10, "EZ": 0x20, "VZ": 0x40, "SZ": 0x80}
HEAP_FLAGS = {1: 0x0000, 2: 0x8000, 3: 0x4000, 4: 0x2000}
HEAP_HEADER = {1: 8, 2: 12, 3: 16, 4: 16}
RECORD_FLAGS = {"delete": 0x80, "dirty": 0x40, "busy": 0x20, "secret": 0x10}


class KitError(Exception):
    pass


def fourcc(value):
    if isinstance(value, int):
        return value
    data = value.encode("latin-1")
    if len(data) != 4:
        raise KitError(f"four-character code expected, got {value!r}")
    return struct.unpack(">I", data)[0]


def text_field(text, width):
    data = text.encode("latin-1")
    if len(data) > width:
        raise KitError(f"text {text!r} longer than {width} bytes")
    return data.ljust(width, b"\0")


def payload(item):
    """Raw bytes of a resource or record: 'data' (hex), 'text', or nothing."""
    if "data" in item:
        return bytes.fromhex(item["data"])
    if "text" in item:
        return item["text"].encode("latin-1")
    return b""


def feature_resource(blocks):
    out = struct.pack(">H", len(blocks))
    for block in blocks:
        values = block.get("values", [])
        out += struct.pack(">IH", fourcc(block["creator"]), len(values))
        for number, value in values:
            out += struct.pack(">HI", number, value)
    return out


def bitmap_family(depths):
    """Six bytes of resource header, then one 8x2 bitmap per depth chained by next-depth offsets."""
    out = bytearray(6)
    for i, depth in enumerate(depths):
        row_bytes = ((8 * depth + 15) // 16) * 2
        pixels = row_bytes * 2
        length = 16 + pixels
        length += (-length) % 4
        next_offset = 0 if i == len(depths) - 1 else length // 4
        header = struct.pack(">HHHHBBH", 8, 2, row_bytes, 0, depth, 2, next_offset) + bytes(4)
        out += header + bytes(length - 16)
    return bytes(out)


class Chunk:
    def __init__(self, data, free=False):
        self.data = data
        self.free = free
        self.address = None  # local data address, fixed by the layout
        self.fill = None     # called once addresses are known, returns the final data


class Heap:
    def __init__(self, spec):
        self.format = spec.get("format", 4)
        if self.format not in HEAP_FLAGS:
            raise KitError(f"heap format {self.format} unknown")
        self.size_delta = spec.get("size_delta", 0)
        self.chunks = []
        self.free_sizes = spec.get("free", [])

    def chunk_header_size(self):
        return 6 if self.format == 1 else 8


def build(desc, code=None, code_address=None):
    card = desc.get("card", {})
    version = card.get("version", 3)
    company = fourcc(card.get("company", 0))
    hal = fourcc(card.get("hal", 0))
    base = desc.get("base", 0x10C00000)
    layout = desc.get("layout", "full")
    if version == 1:
        big_offset = 0x3000
    else:
        big_offset = desc.get("big_rom_offset", 0x8000)
    offset_field = desc.get("big_rom_offset_field", big_offset)
    if layout == "full":
        big_base = base + big_offset
        big_start = big_offset
    elif layout == "big":
        big_base = base
        big_start = 0
    else:
        raise KitError(f"layout {layout!r} unknown")

    flags = card.get("flags", 0)
    if isinstance(flags, list):
        flags = sum(FLAG_BITS[f] for f in flags)

    image = bytearray()

    def place(offset, data):
        if len(image) < offset + len(data):
            image.extend(b"\xff" * (offset + len(data) - len(image)))
        image[offset:offset + len(data)] = data

    # Big ROM: card header, storage header, code, heap list, heaps.
    cursor = big_start + 0x200
    if code is not None:
        code_offset = code_address - big_base + big_start
        if code_offset < cursor:
            raise KitError(f"code address {code_address:#x} lies inside the ROM headers")
        place(code_offset, code)
        cursor = code_offset + len(code)
    cursor += (-cursor) % 4
    reset = card.get("reset", code_address if code is not None else big_base + 0x200)

    def address_of(offset):
        return big_base + offset - big_start

    heaps = [Heap(h) for h in desc.get("heap", [{"format": 4}])]
    databases = desc.get("database", [])

    # Database chunks.
    db_header_chunks = []
    for db in databases:
        heap = heaps[db.get("heap", 0)]
        resources = db.get("resource", [])
        records = db.get("record", [])
        is_resource = db.get("resource_db", bool(resources) or not records)
        entry_chunks = []
        for item in (resources if is_resource else records):
            if "features" in item:
                data = feature_resource(item["features"])
            elif "depths" in item:
                data = bitmap_family(item["depths"])
            else:
                data = payload(item)
            chunk = Chunk(data)
            heaps[item.get("heap", db.get("heap", 0))].chunks.append(chunk)
            entry_chunks.append((item, chunk))
        appinfo = None
        if "appinfo" in db:
            appinfo = Chunk(bytes.fromhex(db["appinfo"]))
            heap.chunks.append(appinfo)
        sortinfo = None
        if "sortinfo" in db:
            sortinfo = Chunk(bytes.fromhex(db["sortinfo"]))
            heap.chunks.append(sortinfo)

        def header_fill(db=db, is_resource=is_resource, entry_chunks=entry_chunks,
                        appinfo=appinfo, sortinfo=sortinfo):
            attributes = db.get("attributes", 0) | (1 if is_resource else 0)
            out = text_field(db["name"], 32)
            out += struct.pack(">HHIIIIIIIIIIH", attributes, db.get("version", 1),
                               db.get("created", 0), db.get("modified", 0), db.get("backup", 0),
                               db.get("modnum", 0),
                               appinfo.address if appinfo else 0,
                               sortinfo.address if sortinfo else 0,
                               fourcc(db.get("type", "DATA")), fourcc(db.get("creator", "test")),
                               db.get("seed", 0), 0, len(entry_chunks))
            for item, chunk in entry_chunks:
                target = item.get("chunk_id", chunk.address)
                if is_resource:
                    out += struct.pack(">IHI", fourcc(item["type"]), item["id"], target)
                else:
                    attr = item.get("category", 0) & 0xF
                    for flag in item.get("flags", []):
                        attr |= RECORD_FLAGS[flag]
                    out += struct.pack(">IB", target, attr) + item.get("uid", 0).to_bytes(3, "big")
            return out + bytes(2)  # the list's trailing pad word

        chunk = Chunk(bytes(78 + len(entry_chunks) * (10 if is_resource else 8) + 2))
        chunk.fill = header_fill
        heap.chunks.insert(0, chunk)
        db_header_chunks.append(chunk)

    # Directories, first in heap 0: split gives the number of databases in each but the last.
    directory = desc.get("directory", {})
    split = directory.get("split", [])
    groups, start = [], 0
    for count in split:
        groups.append(db_header_chunks[start:start + count])
        start += count
    groups.append(db_header_chunks[start:])
    directories = [Chunk(bytes(6 + 4 * len(g))) for g in groups]
    for i, (group, chunk) in enumerate(zip(groups, directories)):
        def dir_fill(i=i, group=group):
            if i + 1 < len(directories):
                next_id = directories[i + 1].address
            elif directory.get("loop", False):
                next_id = directories[0].address
            else:
                next_id = 0
            return struct.pack(">IH", next_id, len(group)) + b"".join(
                struct.pack(">I", c.address) for c in group)
        chunk.fill = dir_fill
    heaps[directory.get("heap", 0)].chunks[0:0] = directories
    for heap in heaps:
        heap.chunks.extend(Chunk(bytes(max(0, size - heap.chunk_header_size())), free=True)
                           for size in heap.free_sizes)

    # Heap list, then the heaps.
    heap_list_offset = cursor
    cursor += 2 + 4 * len(heaps)
    cursor += (-cursor) % 4
    heap_offsets = []
    for heap in heaps:
        heap_offsets.append(cursor)
        heap.offset = cursor
        position = cursor + HEAP_HEADER[heap.format]
        total = 0
        for chunk in heap.chunks:
            chunk.offset = position
            chunk.address = address_of(position + heap.chunk_header_size())
            padded = len(chunk.data) + (-len(chunk.data)) % 4
            chunk.size = heap.chunk_header_size() + padded
            chunk.adjust = padded - len(chunk.data)
            position += chunk.size
            total += chunk.size
        heap.total = total
        cursor = position + heap.chunk_header_size()  # the zero-size terminator
        cursor += (-cursor) % 4

    for heap in heaps:
        fmt = heap.format
        if fmt == 1:
            size_field = struct.pack(">H", 8 + heap.total + 2 + heap.size_delta)
            header = struct.pack(">H", HEAP_FLAGS[fmt]) + size_field + bytes(4)
        elif fmt == 2:
            header = struct.pack(">HI", HEAP_FLAGS[fmt], 12 + heap.total + 4 + heap.size_delta) + bytes(6)
        else:
            header = struct.pack(">HI", HEAP_FLAGS[fmt], 16 + heap.total + 4 + heap.size_delta) + bytes(10)
        place(heap.offset, header)
        for chunk in heap.chunks:
            data = chunk.fill() if chunk.fill else chunk.data
            if len(data) != len(chunk.data):
                raise KitError("chunk data changed size")
            data += bytes(chunk.adjust)
            if fmt == 1:
                if chunk.size > 0xFFFF:
                    raise KitError("chunk too large for a format-1 heap")
                lock_owner = 0 if chunk.free else 0xF0
                flags_byte = (0x80 if chunk.free else 0) | chunk.adjust
                chunk_header = struct.pack(">HBBH", chunk.size, lock_owner, flags_byte, 0)
            else:
                w1 = (0x80000000 if chunk.free else 0) | (chunk.adjust << 24) | chunk.size
                w2 = 0 if chunk.free else 0xF0000000
                chunk_header = struct.pack(">II", w1, w2)
            place(chunk.offset, chunk_header + data)
        terminator_at = heap.chunks[-1].offset + heap.chunks[-1].size if heap.chunks else \
            heap.offset + HEAP_HEADER[fmt]
        place(terminator_at, bytes(heap.chunk_header_size()))
        if fmt == 1 and 8 + heap.total + 2 > 0xFFFF:
            raise KitError("format-1 heap larger than 64 KiB")

    place(heap_list_offset, struct.pack(">H", len(heaps)) +
          b"".join(struct.pack(">I", address_of(o)) for o in heap_offsets))

    def card_header(card_base, stated_offset):
        out = struct.pack(">IIIHH", card.get("initial_stack", 0x3000), reset, CARD_SIGNATURE,
                          version, flags)
        out += text_field(card.get("name", "Quarvel test ROM"), 32)
        out += text_field(card.get("manufacturer", "Palm Computing"), 32)
        out += struct.pack(">HIHI", card.get("card_version", 1), card.get("created", 0), 1,
                           card_base + 512)
        out += bytes(104 - len(out))
        out += struct.pack(">II", stated_offset, 0)
        out += bytes(126 - len(out))
        out += struct.pack(">III", company, hal, card.get("rom_version", 0))
        out += text_field(card.get("version_string", ""), 32)
        return out + bytes(256 - len(out))

    storage = struct.pack(">IHH", STORE_SIGNATURE, desc.get("store", {}).get("version", 1), 0)
    storage += text_field(desc.get("store", {}).get("name", "ROM Store"), 32)
    storage += bytes(48 - len(storage))
    storage += struct.pack(">IIII", address_of(heap_list_offset), 0, 0,
                           directories[0].address)
    storage += bytes(256 - len(storage))

    place(big_start, card_header(big_base, offset_field) + storage)
    if layout == "full":
        place(0, card_header(base, offset_field))

    size = desc.get("size", 0)
    if size:
        if size < len(image):
            raise KitError(f"image needs {len(image):#x} bytes, more than size {size:#x}")
        place(size - 1, b"\xff")
    for patch in desc.get("patch", []):
        place(patch["offset"], bytes.fromhex(patch["bytes"]))
    return bytes(image)


def main():
    parser = argparse.ArgumentParser(description="Write a synthetic Palm OS ROM image.")
    parser.add_argument("description")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--code", help="raw 68000 code to place in the big ROM")
    parser.add_argument("--code-address", type=lambda s: int(s, 0),
                        help="emulated address the code was linked at")
    args = parser.parse_args()
    if (args.code is None) != (args.code_address is None):
        parser.error("--code and --code-address go together")
    try:
        with open(args.description, "rb") as f:
            desc = tomllib.load(f)
        code = None
        if args.code:
            with open(args.code, "rb") as f:
                code = f.read()
        image = build(desc, code, args.code_address)
    except (KitError, KeyError, ValueError, tomllib.TOMLDecodeError) as error:
        print(f"romkit: {args.description}: {error}", file=sys.stderr)
        return 1
    with open(args.output, "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
