#!/usr/bin/env python3
"""Palm OS database images for the database tool tests, built here with struct alone so that
the C++ code under test is checked against an independent writer of the layout.

Usage: pdb_fixtures.py <directory>. Writes <name>.in (and <name>.out when the check rebuilds
the image) plus checks.txt, one line per check case:
    name <TAB> valid <TAB> empty <TAB> trace lines joined by '|'
and the databases the installer and backup tests use."""
import random
import struct
import sys
from pathlib import Path

HEADER = 78


def header(name, attributes, count, app_info=0, sort_info=0, version=1, type_=b"DATA", creator=b"test",
           dates=(0xB0000001, 0xB0000002, 0xB0000003), mod_number=7, seed=0, next_list=0):
    raw_name = name if isinstance(name, bytes) else name.encode("latin-1")
    if len(raw_name) < 32:
        raw_name = raw_name + b"\0" * (32 - len(raw_name))
    return struct.pack(">32sHHIIIIII4s4sIIH", raw_name[:32], attributes, version, *dates, mod_number,
                       app_info, sort_info, type_, creator, seed, next_list, count)


def pdb(name, records=(), resources=None, app_info=None, sort_info=None, gap=2, attributes=0, offsets=None, **kw):
    """A record database (records: (attributes, unique id, data)) or, with resources given, a
    resource database ((type, id, data)). `gap` bytes of filler follow the entry list (0x0000
    for the standard 2); `offsets` replaces the entry offsets."""
    resource = resources is not None
    if resource:
        attributes |= 1
    entries = list(resources if resource else records)
    entry_size = 10 if resource else 8
    position = HEADER + len(entries) * entry_size + gap
    app_offset = sort_offset = 0
    blocks = b""
    if app_info is not None:
        app_offset, position, blocks = position, position + len(app_info), blocks + app_info
    if sort_info is not None:
        sort_offset, position, blocks = position, position + len(sort_info), blocks + sort_info
    entry_list = b""
    for index, entry in enumerate(entries):
        offset = offsets[index] if offsets else position
        if resource:
            entry_list += struct.pack(">4sHI", entry[0], entry[1], offset)
        else:
            entry_list += struct.pack(">IB", offset, entry[0]) + entry[1].to_bytes(3, "big")
        position += len(entry[2])
        blocks += entry[2]
    filler = b"\0\0" if gap == 2 else bytes([0xEE]) * max(gap, 0)
    image = header(name, attributes, len(entries), app_offset, sort_offset, **kw) + entry_list + filler + blocks
    return image


def check_cases():
    """(name, input, expected output or None for unchanged, valid, empty, trace lines)"""
    abort = "database seems to be invalid, aborting analysis..."
    cases = []
    empty = header("Empty", 0, 0)
    cases.append(("bare_header", empty, empty + b"\0\0", True, True,
                  ["fixing up database with nonstandard gap of 0 bytes"]))
    two = [(0x40, 0x000101, b"abcd"), (0x41, 0x000102, b"efgh")]
    cases.append(("standard_gap", pdb("Two", two, offsets=[96, 100]), None, True, False, []))
    cases.append(("gap_of_six", pdb("Two", two, gap=6), pdb("Two", two), True, False,
                  ["fixing up database with nonstandard gap of 6 bytes"]))
    resources = [(b"code", 1, b"\x4e\x75"), (b"tAIN", 1000, b"App\0")]
    cases.append(("resources_no_gap", pdb("Res", resources=resources, gap=0), pdb("Res", resources=resources),
                  True, False, ["fixing up database with nonstandard gap of 0 bytes"]))
    cases.append(("info_blocks_gap_of_four",
                  pdb("Info", two, app_info=b"APPINFO!", sort_info=b"SORT", gap=4),
                  pdb("Info", two, app_info=b"APPINFO!", sort_info=b"SORT"), True, False,
                  ["fixing up database with nonstandard gap of 4 bytes"]))
    # The first record starts inside the entry list: gap -14, everything from offset 80 on
    # moves behind a standard gap.
    inside = pdb("Inside", two, offsets=[80, 90]) + bytes(range(4))
    rebuilt = bytearray(inside[:HEADER + 16])
    struct.pack_into(">I", rebuilt, HEADER, 96)
    struct.pack_into(">I", rebuilt, HEADER + 8, 106)
    rebuilt += b"\0\0" + inside[80:]
    cases.append(("negative_gap", inside, bytes(rebuilt), True, False,
                  ["fixing up database with nonstandard gap of 4294967282 bytes"]))
    # The app-info block starts inside the entry list: gap -4, moved like the records above.
    app_inside = bytearray(pdb("AppInside", two, app_info=b"APPI"))
    struct.pack_into(">I", app_inside, 52, 90)
    rebuilt = bytearray(app_inside[:HEADER + 16])
    struct.pack_into(">I", rebuilt, 52, 96)
    struct.pack_into(">I", rebuilt, HEADER, 106)
    struct.pack_into(">I", rebuilt, HEADER + 8, 110)
    rebuilt += b"\0\0" + app_inside[90:]
    cases.append(("appinfo_inside_entries", bytes(app_inside), bytes(rebuilt), True, False,
                  ["fixing up database with nonstandard gap of 4294967292 bytes"]))
    last_empty = pdb("LastEmpty", [(0, 1, b"abcd"), (0, 2, b"")])
    cases.append(("record_offset_at_end", last_empty, None, True, False, []))

    def bad(name, image, finding):
        cases.append((name, image, None, False, False, ["suspicious DB: " + finding, abort]))

    bad("short", empty[:77], "header does not fit buffer")
    bad("name_unterminated", pdb(b"N" * 32, two), "name unterminated or too long")
    bad("name_unprintable", pdb(b"Bad\x07name", two), "name contains unprintable characters")
    # A localized name is only suspicious to the analysis; the installers take it.
    bad("name_latin1", pdb(b"Caf\xe9", two), "name contains unprintable characters")
    app_at_end = bytearray(pdb("AppEnd", []))
    struct.pack_into(">I", app_at_end, 52, len(app_at_end))
    bad("appinfo_at_size", bytes(app_at_end), "invalid appinfo")
    sort_first = bytearray(pdb("SortFirst", two, app_info=b"APPI", sort_info=b"SORT"))
    struct.pack_into(">I", sort_first, 56, 60)
    bad("sortinfo_before_appinfo", bytes(sort_first), "invalid appinfo")
    # Three entries announced, two present (both pointing at the end, which is valid).
    cut = header("Cut", 0, 3) + struct.pack(">IB3xIB3x", HEADER + 16, 0, HEADER + 16, 0)
    bad("entries_past_end", cut, "entry 2 exceeds bounds")
    bad("offsets_decrease", pdb("Down", two, offsets=[100, 96]), "invalid entry 1")
    bad("offset_past_size", pdb("Past", two, offsets=[96, 200]), "invalid entry 1")
    bad("offset_far_past_size", pdb("Far", two, offsets=[96, 104 + (1 << 20)]), "invalid entry 1")
    return cases


def pattern(seed, size):
    return random.Random(seed).randbytes(size)


def databases():
    """The images the installer and backup tests install, in their export form (standard gap,
    unique-ID seed 0, the open bit clear), so that an export must give them back unchanged."""
    out = {}
    # 100 KiB: five resources behind a 130-byte header and entry list.
    big = [(b"data", 1000 + i, pattern(i, 20454)) for i in range(5)]
    out["big.prc"] = pdb("Big", resources=big, type_=b"appl", creator=b"BIGa")
    assert len(out["big.prc"]) == 100 * 1024
    out["records.pdb"] = pdb("Records", [(0x40 | 3, 0x0A0B0C, b"first rec!"), (0x00, 0x000002, b""),
                                         (0x10, 0xFFFFFF, b"third"), (0x41, 0x123456, b"end")],
                             app_info=b"APPINFO1", sort_info=b"SRT2", mod_number=42)
    out["resources.prc"] = pdb("Resources", resources=[(b"code", 0, b"\x4e\x75\x4e\x71"), (b"tSTR", 1000, b"hi\0")],
                               version=3, type_=b"appl", creator=b"RESa")
    out["empty.pdb"] = pdb("EmptyDB", [])
    out["duplicate.prc"] = pdb("Dup", resources=[(b"code", 1, b"ab"), (b"code", 1, b"cd")])
    out["zero_resource.prc"] = pdb("ZeroRes", resources=[(b"code", 1, b""), (b"code", 2, b"cd")])
    # The backup's databases: name order differs from install order and from case order.
    out["memo.pdb"] = pdb("memo", [(0x40, 1, b"a memo")], type_=b"DATA", creator=b"memo")
    out["address.pdb"] = pdb("Address", [(0x40, 1, b"Smith"), (0x40, 2, b"Jones")], app_info=b"AI",
                             type_=b"DATA", creator=b"addr")
    out["clip.pqa"] = pdb("Clip", resources=[(b"pqa ", 1, b"<html>")], attributes=0x200, type_=b"pqa ",
                          creator=b"clpr")
    out["tools.prc"] = pdb("Tools", resources=[(b"code", 1, b"\x4e\x75")], attributes=0x200, type_=b"appl",
                           creator=b"tool")
    out["hostile.pdb"] = pdb("../../evil\\x", [(0, 1, b"x")])
    # Two versions of databases with localized names: Latin-1 "Caf\xe9" and Shift-JIS "\u30e1\u30e2".
    for stem, name in (("cafe", b"Caf\xe9"), ("memo_sjis", "\u30e1\u30e2".encode("shift_jis"))):
        out[stem + "_v1.pdb"] = pdb(name, [(0x40, 1, b"first version")])
        out[stem + "_v2.pdb"] = pdb(name, [(0x40, 1, b"second"), (0x40, 2, b"version")], mod_number=8)
    return out


def main():
    directory = Path(sys.argv[1])
    directory.mkdir(parents=True, exist_ok=True)
    lines = []
    for name, image, rebuilt, valid, empty, trace in check_cases():
        (directory / (name + ".in")).write_bytes(image)
        if rebuilt is not None:
            (directory / (name + ".out")).write_bytes(rebuilt)
        lines.append("\t".join([name, str(int(valid)), str(int(empty)), "|".join(trace)]))
    (directory / "checks.txt").write_text("\n".join(lines) + "\n")
    for name, image in databases().items():
        (directory / name).write_bytes(image)


if __name__ == "__main__":
    main()
