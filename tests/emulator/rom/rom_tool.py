#!/usr/bin/env python3
"""Derives ROM test fixtures from assembled images, with Python's CRC as the oracle.

  rom_tool.py crc IMAGE OUT START[:LENGTH] ...
      Writes one line "START LENGTH CRC" per range: the CRC-16/XMODEM (binascii.crc_hqx with
      initial value 0) of LENGTH bytes of the image from START (to its end without LENGTH).
  rom_tool.py force-crc IMAGE OUT START VALUE
      Copies IMAGE to OUT with its last two bytes chosen so that the CRC of OUT from START to
      its end is VALUE.
"""
import binascii
import sys


def main(argv):
    command, image_path, out_path = argv[1:4]
    data = open(image_path, "rb").read()
    if command == "crc":
        with open(out_path, "w") as out:
            for spec in argv[4:]:
                start, _, length = spec.partition(":")
                start = int(start, 0)
                end = start + int(length, 0) if length else len(data)
                part = data[start:end]
                out.write(f"{start} {len(part)} {binascii.crc_hqx(part, 0)}\n")
        return 0
    if command == "force-crc":
        start, value = int(argv[4], 0), int(argv[5], 0)
        prefix = binascii.crc_hqx(data[start:-2], 0)
        for tail in range(0x10000):
            ending = tail.to_bytes(2, "big")
            if binascii.crc_hqx(ending, prefix) == value:
                open(out_path, "wb").write(data[:-2] + ending)
                return 0
        print("no two-byte ending gives the CRC", file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
