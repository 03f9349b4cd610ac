#!/usr/bin/env python3
"""The PXA test ROM on the PXA board through the headless driver: the picture against an
independent drawing of what the ROM's source documents, the hard keys, the pen through the
digitiser, the OS timer's rate, the SD card through the MMC controller and a savestate round trip.

usage: pxa_rom_test.py <driver> <pxa-test.rom>
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pxa_test_rom as rom  # noqa: E402
from ostrel_rom_test import read_ppm  # noqa: E402

DRIVER = ROM = None


def run(tmp, *args):
    if "--mailbox" in args:
        args += ("--mailbox-words", str(len(rom.FIELDS)))
    result = subprocess.run([DRIVER, "--rom", ROM, *args], cwd=tmp, capture_output=True,
                            text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"driver failed ({result.returncode}): {result.stderr}")
    return result.stderr, result.stdout


def mailbox(stdout):
    return rom.Mailbox([int(word, 16) for word in stdout.split()])


class PxaRomTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def assert_picture(self, ppm, **state):
        width, height, pixels = read_ppm(ppm)
        self.assertEqual((width, height), (rom.WIDTH, rom.HEIGHT))
        expected = rom.picture_rgb(**state)
        if pixels != expected:
            wrong = [(i // 3 % width, i // 3 // width) for i in range(0, len(expected), 3)
                     if pixels[i:i + 3] != expected[i:i + 3]]
            self.fail(f"{len(wrong)} pixels differ, first {wrong[:5]}")

    def assert_healthy(self, box):
        self.assertEqual(box.magic, rom.MAGIC_RUNNING, f"fault {box.fault} at {box.fault_lr:#x}, far {box.fault_far:#x}")
        self.assertEqual(box.late, 0)
        self.assertEqual(box.pen_errors, 0)

    def test_card_header(self):
        with open(ROM, "rb") as f:
            image = f.read()
        signature, = struct.unpack_from("<I", image, 8)
        company, hal = struct.unpack_from("<II", image, 0x80)
        self.assertEqual(signature, 0xFEEDBEEF)
        self.assertEqual(image[0x10:0x30].split(b"\0")[0], b"PXA test")
        self.assertEqual(company.to_bytes(4, "big"), b"Palm")
        self.assertEqual(hal.to_bytes(4, "big"), b"hspr")
        first, = struct.unpack_from("<I", image, 0)
        self.assertEqual(first >> 24, 0xEA, "the reset vector is a branch")
        self.assertEqual(8 + ((first & 0xFFFFFF) << 2), 0x100, "to the code at 0x100")

    def test_boot_without_a_card(self):
        err, out = run(self.dir, "--ms", "100", "--frame", self.path("f.ppm"), "--mailbox")
        box = mailbox(out)
        self.assert_healthy(box)
        self.assertEqual(box.codec_id, 0x574D4C12)
        self.assertEqual((box.sd, box.keys, box.presses, box.pen), (0, 0, 0, rom.PEN_UP))
        self.assertGreater(box.wakeups, 0)
        self.assert_picture(self.path("f.ppm"), card="none")

    def test_timer_rate(self):
        # 3,690 counts of 271 ns per interrupt; the ROM sleeps in between.
        ms = 600
        _, out = run(self.dir, "--ms", str(ms), "--mailbox")
        box = mailbox(out)
        self.assert_healthy(box)
        counts = box.oscr_last - box.oscr_start
        self.assertEqual(counts // rom.TICK, box.ticks, "every interrupt moved the match on by one period")
        self.assertLess(counts - box.ticks * rom.TICK, 100, "the handler runs soon after the match")
        # The counter runs from the board's start at 271 ns a count; the ROM starts its timer
        # after drawing the picture.
        counter_at_end = ms * 1000000 // 271
        self.assertLessEqual(box.oscr_last, counter_at_end)
        self.assertGreater(box.oscr_last, counter_at_end - rom.TICK)
        matches = (counter_at_end - box.oscr_start) // rom.TICK
        # The last match may come in the final steps, before its interrupt is taken.
        self.assertIn(box.ticks, (matches - 1, matches))

    def test_keys_change_the_picture(self):
        # Each key alone, then 4 and 9 held together at the end; the input tick takes one key
        # event per 33 ms, so events are 70 ms apart.
        args = []
        for n, key in enumerate(range(1, 11)):
            args += ["--key", f"{50 + 70 * n}:{key}:35"]
        args += ["--key", "800:4:400", "--key", "870:9:400"]
        _, out = run(self.dir, "--ms", "1000", "--frame", self.path("f.ppm"), "--mailbox", *args)
        box = mailbox(out)
        self.assert_healthy(box)
        self.assertEqual(box.keys, 1 << 3 | 1 << 8)
        self.assertEqual(box.presses, 12)
        self.assert_picture(self.path("f.ppm"), card="none", keys={4, 9})
        # After release every box is back.
        _, out = run(self.dir, "--ms", "400", "--frame", self.path("g.ppm"), "--mailbox", "--key", "50:10:100")
        box = mailbox(out)
        self.assertEqual((box.keys, box.presses), (0, 1))
        self.assert_picture(self.path("g.ppm"), card="none")

    def test_pen_through_the_digitiser(self):
        cases = [  # tap, dot centre
            ((100, 150), (100, 150)),
            ((0, 0), (1, 1)),
            ((319, 319), (318, 318)),
            ((7, 290), (7, 290)),
        ]
        args = []
        for n, ((x, y), _) in enumerate(cases):
            args += ["--tap", f"{50 + 150 * n}:{x}:{y}"]
        _, out = run(self.dir, "--ms", str(100 + 150 * len(cases)), "--frame", self.path("f.ppm"), "--mailbox", *args)
        box = mailbox(out)
        self.assert_healthy(box)
        self.assertGreater(box.samples, len(cases))
        self.assertEqual(box.pen, rom.PEN_UP, "the pen is up at the end")
        x, y = cases[-1][0]
        # The read-back words of the last sample: pen down, the source, the ADC value.
        self.assertEqual(box.pen_x, 0x8000 | 1 << 12 | (10 * x + 280))
        self.assertEqual(box.pen_y, 0x8000 | 2 << 12 | (7 * y + 210))
        self.assert_picture(self.path("f.ppm"), card="none", dots=[centre for _, centre in cases])

    def test_pen_position_while_down(self):
        _, out = run(self.dir, "--ms", "70", "--mailbox", "--tap", "40:123:45")
        box = mailbox(out)
        self.assertEqual(box.pen, 45 << 16 | 123)

    def test_sd_card_read(self):
        rng = random.Random(47)
        image = bytes(rng.getrandbits(8) for _ in range(256 * 512))
        with open(self.path("card.img"), "wb") as f:
            f.write(image)
        _, out = run(self.dir, "--ms", "100", "--sd", self.path("card.img"), "--sd-out", self.path("out.img"),
                     "--frame", self.path("f.ppm"), "--mailbox")
        box = mailbox(out)
        self.assert_healthy(box)
        self.assertEqual(box.sd, 1)
        self.assertEqual(box.sd_crc0, zlib.crc32(image[:512]))
        self.assertEqual(box.sd_crc12, zlib.crc32(image[512:1536]))
        self.assertTrue(box.sd_ocr & 0x80000000)
        self.assertNotEqual(box.sd_rca, 0)
        with open(self.path("out.img"), "rb") as f:
            self.assertEqual(f.read(), image, "the card is only read")
        self.assert_picture(self.path("f.ppm"), card="ok")

    def test_savestate_round_trip(self):
        # The driver writes the memory image beside the savestate and reads both back.
        _, out = run(self.dir, "--ms", "300", "--key", "100:2:1000", "--tap", "150:60:70",
                     "--state", self.path("s"), "--frame", self.path("a.ppm"), "--mailbox")
        before = mailbox(out)
        self.assert_healthy(before)
        self.assert_picture(self.path("a.ppm"), card="none", keys={2}, dots=[(60, 70)])
        _, out = run(self.dir, "--ms", "200", "--load-state", self.path("s"), "--frame", self.path("b.ppm"),
                     "--mailbox")
        after = mailbox(out)
        self.assert_healthy(after)
        self.assertEqual(after.oscr_start, before.oscr_start)
        self.assertIn(after.ticks - before.ticks, (199, 200, 201))
        # A restore releases every key: the box of key 2 is drawn released again; the dot stays.
        self.assertEqual((after.keys, after.presses, after.samples), (0, before.presses, before.samples))
        self.assert_picture(self.path("b.ppm"), card="none", dots=[(60, 70)])


if __name__ == "__main__":
    DRIVER, ROM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
