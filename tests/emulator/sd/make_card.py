#!/usr/bin/env python3
"""Writes a patterned SD card image and the CRC-16 of chosen blocks as the card sends them.

binascii.crc_hqx is CRC-16-CCITT with the initial value given (0 here), the CRC an SD card
appends to every data block.

usage: make_card.py <image> <crc file> <blocks> <block>...
"""
import binascii
import sys


def block_bytes(index):
    return bytes((index * 7 + i * 13 + (i >> 8)) & 0xFF for i in range(512))


def main():
    image, crc_file, blocks = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(image, "wb") as out:
        for index in range(blocks):
            out.write(block_bytes(index))
    with open(crc_file, "w") as out:
        for index in map(int, sys.argv[4:]):
            out.write(f"{index} {binascii.crc_hqx(block_bytes(index), 0)}\n")


if __name__ == "__main__":
    main()
