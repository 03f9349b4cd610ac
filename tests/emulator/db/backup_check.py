#!/usr/bin/env python3
"""Checks a backup archive with Python's zipfile: the entries are exactly the given ones, in
that order, deflated, and each holds the bytes of its expected image.

Usage: backup_check.py <archive.zip> [<entry name>=<expected image file> ...]"""
import sys
import zipfile


def main():
    archive, expected = sys.argv[1], [pair.split("=", 1) for pair in sys.argv[2:]]
    with zipfile.ZipFile(archive) as z:
        if z.testzip() is not None:
            sys.exit("damaged entry " + z.testzip())
        names = z.namelist()
        if names != [name for name, _ in expected]:
            sys.exit("entries %r, expected %r" % (names, [name for name, _ in expected]))
        for (name, path), info in zip(expected, z.infolist()):
            if info.compress_type != zipfile.ZIP_DEFLATED:
                sys.exit("%s is not deflated" % name)
            with open(path, "rb") as f:
                want = f.read()
            got = z.read(name)
            if got != want:
                at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
                sys.exit("%s: %d bytes, expected %d; first difference at byte %d" % (name, len(got), len(want), at))


if __name__ == "__main__":
    main()
