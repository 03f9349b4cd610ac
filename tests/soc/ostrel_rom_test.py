#!/usr/bin/env python3
"""The Ostrel test ROM through the headless driver: console lines, frames at every depth
against an independent converter, the sound ring, SD sectors and the savestate layout.

usage: ostrel_rom_test.py <ostrel_driver> <ostrel-test.rom>
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

DRIVER = ROM = None


def run(tmp, *args):
    result = subprocess.run([DRIVER, "--rom", ROM, *args], cwd=tmp, capture_output=True,
                            text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"driver failed ({result.returncode}): {result.stderr}")
    return result.stderr, result.stdout


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, size, maximum, pixels = data.split(b"\n", 3)
    assert magic == b"P6" and maximum == b"255"
    width, height = map(int, size.split())
    assert len(pixels) == width * height * 3
    return width, height, pixels


GEOMETRY = {1: (160, 160), 5: (320, 320), 6: (320, 480)}


def expected_frame(width, height, depth):
    """The ROM's frame buffer as the test ROM's source documents it, converted on its own."""
    stride = width * 2
    palette = [((k * 3) & 0xFF, (k * 5) & 0xFF, (k * 7) & 0xFF) for k in range(256)]
    out = bytearray()
    for y in range(height):
        line = bytes((i + 3 * y) & 0xFF for i in range(stride))
        if depth == 4:
            for x in range(width):
                word = line[2 * x] | line[2 * x + 1] << 8
                r, g, b = word >> 11, (word >> 5) & 63, word & 31
                out += bytes((r * 8 + r // 4, g * 4 + g // 16, b * 8 + b // 4))
        else:
            bits = 1 << depth
            per_byte = 8 // bits
            for x in range(width):
                index = (line[x // per_byte] >> (bits * (x % per_byte))) & ((1 << bits) - 1)
                out += bytes(palette[index])
    return bytes(out)


class OstrelRomTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_boot_lines_and_ram_size(self):
        for mib in (8, 32):
            err, out = run(self.dir, "--ms", "50", "--ram-mib", str(mib), "--mailbox")
            size = f"{mib << 20:08x}"
            # Building the board searches the ROM for PACE, which this ROM lacks.
            self.assertTrue(err.startswith(f"unable to locate PACE, will not be patched\nboot\nram {size}\nhyp {size}\nfb 000c9e4f\nsd none\nrun\n"), err)
            self.assertEqual(out.split()[0], "4f535452")

    def test_frames_at_every_depth(self):
        # Depth 4 at first; each key press moves to 0, 1, 2, 3.
        for presses, depth in enumerate((4, 0, 1, 2, 3)):
            for display in ((5, 1) if presses in (0, 1) else (5,)):
                keys = []
                for n in range(presses):
                    keys += ["--key", f"{100 + 120 * n}:1:40"]
                frame = os.path.join(self.dir, f"frame{depth}.ppm")
                err, out = run(self.dir, "--ms", str(150 + 120 * presses), "--display", str(display),
                               "--frame", frame, "--mailbox", *keys)
                self.assertEqual(int(out.split()[7], 16), depth, err)
                width, height, pixels = read_ppm(frame)
                self.assertEqual((width, height), GEOMETRY[display])
                self.assertTrue(pixels == expected_frame(width, height, depth),
                                f"depth {depth} on display {display} differs")

    def test_touch_and_keys_are_printed(self):
        err, _ = run(self.dir, "--ms", "400", "--tap", "50:10:20", "--tap", "200:319:439",
                     "--key", "100:9", "--key", "300:5:20")
        lines = err.splitlines()
        self.assertEqual([line for line in lines if line.startswith("T ")],
                         ["T 0014000a", "T ffffffff", "T 01b7013f", "T ffffffff"])
        self.assertEqual([line for line in lines if line.startswith("K ")],
                         ["K 08000000", "K 00000000", "K 00000002", "K 00000000"])

    def test_sound_ring_is_a_square_wave(self):
        audio = os.path.join(self.dir, "sound.raw")
        _, out = run(self.dir, "--ms", "200", "--audio", audio, "--mailbox")
        with open(audio, "rb") as f:
            data = f.read()
        frames = struct.unpack(f"<{len(data) // 4}I", data)
        # About 44,300 frames a second, 128 at a time.
        self.assertGreater(len(frames), 0.19 * 44300)
        self.assertLess(len(frames), 0.21 * 44300)
        start = next(i for i, f in enumerate(frames) if f)
        self.assertTrue(all(f == 0 for f in frames[:start]))
        wave = frames[start:]
        self.assertGreater(len(wave), 4096)
        for k, frame in enumerate(wave):
            self.assertEqual(frame, 0x20002000 if k % 64 < 32 else 0xE000E000, f"frame {k}")
        mailbox = [int(w, 16) for w in out.split()]
        # Line 6 after every 512 frames of the ring, line 7 after every 1,024.
        self.assertEqual(mailbox[3], (len(wave) + 512) // 1024)
        self.assertEqual(mailbox[4], len(wave) // 1024)

    def test_sd_sectors(self):
        image = os.path.join(self.dir, "card.img")
        saved = os.path.join(self.dir, "saved.img")
        with open(image, "wb") as f:
            f.write(os.urandom(512 * 40))
        err, _ = run(self.dir, "--ms", "50", "--sd", image, "--sd-out", saved)
        with open(image, "rb") as f:
            before = f.read()
        first = struct.unpack_from("<I", before)[0]
        self.assertIn(f"sd 80000028 00000000\nsd 00000000 {first:08x}\n", err)
        # Sector 1 now holds sector 0; nothing else changed.
        self.assertEqual(subprocess.run(["cmp", "-n", "512", "-i", "0:512", image, saved]).returncode, 0)
        self.assertEqual(subprocess.run(["cmp", "-n", "512", image, saved]).returncode, 0)
        self.assertEqual(subprocess.run(["cmp", "-i", "1024", image, saved]).returncode, 0)

    def test_savestate_chunks(self):
        state = os.path.join(self.dir, "state.bin")
        run(self.dir, "--ms", "100", "--state", state)
        with open(state, "rb") as f:
            data = f.read()
        self.assertEqual(len(data) % 4, 0)
        count = struct.unpack_from("<I", data)[0]
        toc = [struct.unpack_from("<II", data, 4 + 8 * i) for i in range(count)]
        # id: (version, words after the version)
        expected = {
            0x10020: (1, 21), 0x10090: (0, 11), 0x100A0: (0, 3), 0x10050: (1, 75), 0x10010: (3, 50),
            0x10000: (0, 67), 0x10080: (0, 2), 0x10: (2, 10), 0x1000: (0, 3), 0x1010: (0, 5),
            0x1020: (0, 6), 0x1030: (0, 5), 0x1040: (0, 4), 0x1050: (0, 1), 0x1060: (0, 2),
        }
        self.assertEqual(sorted(i for i, _ in toc), sorted(expected))
        offset = 4 + 8 * count
        for chunk, words in toc:
            version = struct.unpack_from("<I", data, offset)[0]
            self.assertEqual((version, words - 1), expected[chunk], hex(chunk))
            if chunk == 0x1020:  # address, stride, depth, width, height, density
                self.assertEqual(struct.unpack_from("<6I", data, offset + 4),
                                 (0x20100000, 640, 4, 320, 320, 144))
            offset += 4 * words
        self.assertEqual(offset, len(data))


if __name__ == "__main__":
    DRIVER, ROM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
