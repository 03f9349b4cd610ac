#!/usr/bin/env python3
"""The PXA MMC controller and SD card through the fake host driver (pxa_mmc_probe):
block reads and writes against Python's own reads and writes of the image file, and the
card's responses against an independent CRC7 and CID/CSD decoders for several card sizes."""

import hashlib
import os
import random
import subprocess
import sys
import tempfile
import unittest

PROBE = None


def crc7(data):
    """CRC7 by long division of the message (followed by seven zero bits) by x^7 + x^3 + 1."""
    value = int.from_bytes(data, "big") << 7
    poly = 0x89
    for shift in range(len(data) * 8 - 1, -1, -1):
        if value >> (shift + 7) & 1:
            value ^= poly << shift
    return value


def field(register, high, low):
    value = int.from_bytes(register, "big")
    return (value >> low) & ((1 << (high - low + 1)) - 1)


def csd_capacity(csd):
    structure = field(csd, 127, 126)
    if structure == 0:
        read_bl_len = field(csd, 83, 80)
        c_size = field(csd, 73, 62)
        mult = field(csd, 49, 47)
        return (c_size + 1) * (1 << (mult + 2)) * (1 << read_bl_len), structure, read_bl_len
    if structure == 1:
        return (field(csd, 69, 48) + 1) * 512 * 1024, structure, 9
    raise AssertionError("CSD structure %d" % structure)


def run(*args):
    result = subprocess.run([PROBE, *args], capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError("probe failed: %s" % result.stderr)
    return result.stdout


class Registers(unittest.TestCase):
    def responses(self, sectors):
        lines = dict(line.split(" ", 1) for line in run("regs", str(sectors)).splitlines())
        return {name: bytes.fromhex(value.split()[0]) if name != "RES" else value for name, value in lines.items()}

    def check_crc(self, name, response):
        covered = 5 if len(response) == 6 else 16
        self.assertEqual(len(response), covered + 1, name)
        self.assertEqual(response[covered], crc7(response[:covered]) << 1 | 1, name)

    def test_crc7_of_known_commands(self):
        # CMD0 and CMD8(0x1AA) as hosts send them: 0x95 and 0x87.
        self.assertEqual(crc7(bytes([0x40, 0, 0, 0, 0])) << 1 | 1, 0x95)
        self.assertEqual(crc7(bytes([0x48, 0, 0, 1, 0xAA])) << 1 | 1, 0x87)

    def test_sizes(self):
        cases = [
            (131072, 0, 9),  # 64 MiB
            (2097152, 0, 9),  # 1 GiB: C_SIZE 4095, C_SIZE_MULT 7
            (4194304, 0, 10),  # 2 GiB: still a standard-capacity card
            (8388608, 1, 9),  # 4 GiB
            (31116288, 1, 9),  # a 16 GB card
        ]
        for sectors, structure, read_bl_len in cases:
            with self.subTest(sectors=sectors):
                r = self.responses(sectors)
                for name in ("CMD8", "CMD55", "CMD2", "CMD3", "CMD9", "CMD10", "CMD7", "CMD13"):
                    self.check_crc(name, r[name])
                    self.assertEqual(r[name][0], int(name[3:]), name)
                capacity, got_structure, got_bl_len = csd_capacity(r["CMD9"][1:17])
                self.assertEqual(capacity, sectors * 512)
                self.assertEqual(got_structure, structure)
                self.assertEqual(got_bl_len, read_bl_len)
                if structure == 0:
                    self.assertEqual(field(r["CMD9"][1:17], 73, 62), 4095)
                # R7 echoes the check pattern; R3 has 0x3F and no CRC.
                self.assertEqual(r["CMD8"][1:5], bytes([0, 0, 1, 0xAA]))
                ocr = int.from_bytes(r["ACMD41"][1:5], "big")
                self.assertEqual(r["ACMD41"][0], 0x3F)
                self.assertEqual(r["ACMD41"][5], 0xFF)
                self.assertEqual(ocr, 0x80FF8000 | (0x40000000 if structure else 0))
                # R6: RCA 3 and the status of the new stand-by state.
                self.assertEqual(r["CMD3"][1:3], bytes([0, 3]))
                self.assertEqual(int.from_bytes(r["CMD3"][3:5], "big") >> 9 & 0xF, 3)
                status = int.from_bytes(r["CMD13"][1:5], "big")
                self.assertEqual(status >> 9 & 0xF, 4)
                self.assertTrue(status & 0x100)
                self.assertTrue(int.from_bytes(r["CMD55"][1:5], "big") & 0x20)
                cid = r["CMD2"][1:17]
                self.assertEqual(cid[:15], r["CMD10"][1:16])  # the CRC covers the command index too
                self.assertEqual(chr(field(cid, 127, 120)), "K")
                self.assertEqual(field(cid, 119, 104).to_bytes(2, "big"), b"wt")
                self.assertEqual(field(cid, 103, 64).to_bytes(5, "big"), b" vSD ")
                self.assertEqual(field(cid, 55, 24), 0x4AEC)
                # The controller's RES words are bytes 0-15 of the same answer; its CRC check passes.
                words, stat = r["RES"].split()
                self.assertEqual(bytes.fromhex(words), r["CMD9"][:16])
                self.assertEqual(int(stat, 16) & 0x2020, 0x2000)


class BlockIo(unittest.TestCase):
    def test_reads_and_writes_equal_python(self):
        rng = random.Random(46)
        sectors = 4096  # 2 MiB
        original = rng.randbytes(sectors * 512)
        with tempfile.TemporaryDirectory() as tmp:
            image = os.path.join(tmp, "card.img")
            saved = os.path.join(tmp, "saved.img")
            with open(image, "wb") as f:
                f.write(original)
            single = rng.randbytes(512)
            multi = rng.randbytes(5 * 512)
            for name, data in (("single.bin", single), ("multi.bin", multi)):
                with open(os.path.join(tmp, name), "wb") as f:
                    f.write(data)
            ops = [
                "r17:0",
                "r18:5:3",
                "r17:%d" % (sectors - 1),
                "w24:7:" + os.path.join(tmp, "single.bin"),
                "w25:100:" + os.path.join(tmp, "multi.bin"),
                "r18:98:9",
                "r17:7",
            ]
            out = run("io", image, saved, *ops)
            expected = bytearray(original)
            expected[7 * 512:8 * 512] = single
            expected[100 * 512:105 * 512] = multi
            reads = [line.split()[1:] for line in out.splitlines() if line.startswith("R ")]
            self.assertEqual(len(reads), 5)
            # Reads before the writes see the original bytes, later ones the written ones.
            views = [original, original, original, expected, expected]
            for (sector, count, data), view in zip(reads, views):
                sector, count = int(sector), int(count)
                with open(image, "rb") as f:
                    f.seek(sector * 512)
                    on_disk = f.read(count * 512)
                self.assertEqual(bytes.fromhex(data), bytes(view[sector * 512:(sector + count) * 512]))
                if view is original:
                    self.assertEqual(bytes.fromhex(data), on_disk)
            with open(saved, "rb") as f:
                written = f.read()
            self.assertEqual(hashlib.sha256(written).hexdigest(), hashlib.sha256(bytes(expected)).hexdigest())


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main()
