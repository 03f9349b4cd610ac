#!/usr/bin/env python3
"""Databases for the console's install and debug-set-app tests, written with Python's struct
and zipfile: a resource database "DebugApp" whose code resource 1 holds an application's .text,
a record database "Notes" with two records, and a zip archive (upper-case extension) holding a
directory and "Notes".

Usage: app_databases.py <text.bin> <out dir>
"""
import os
import struct
import sys
import zipfile

HEADER = 78


def database(name, attributes, kind, creator, entries, resource):
    """A PDB/PRC image: header, entry list, the customary two-byte gap, then the data."""
    entry_size = 10 if resource else 8
    offset = HEADER + entry_size * len(entries) + 2
    image = struct.pack(">32sHHIIIIII4s4sIIH", name.encode(), attributes, 1, 0xB0000000, 0xB0000000, 0, 1, 0, 0,
                        kind.encode(), creator.encode(), 0, 0, len(entries))
    data = b""
    for index, (key, payload) in enumerate(entries):
        if resource:
            image += struct.pack(">4sHI", key[0].encode(), key[1], offset + len(data))
        else:
            image += struct.pack(">IBBH", offset + len(data), 0x40, 0, index + 1)
        data += payload
    return image + b"\0\0" + data


def main():
    text_path, out = sys.argv[1], sys.argv[2]
    with open(text_path, "rb") as f:
        text = f.read()
    app = database("DebugApp", 0x0001, "appl", "QVDA", [(("code", 1), text), (("tAIN", 1000), b"DebugApp\0")], True)
    notes = database("Notes", 0, "DATA", "QVNT", [(None, b"first note\0"), (None, b"second\0")], False)
    with open(os.path.join(out, "DebugApp.prc"), "wb") as f:
        f.write(app)
    with open(os.path.join(out, "Notes.pdb"), "wb") as f:
        f.write(notes)
    with zipfile.ZipFile(os.path.join(out, "notes.ZIP"), "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("databases/", b"")
        archive.writestr("databases/Notes.pdb", notes)


if __name__ == "__main__":
    main()
