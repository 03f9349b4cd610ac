#!/usr/bin/env python3
"""The savestate of the PXA255 board, read by this reader of the container format alone.

A small ROM (card header 'Palm'/'hspr' at 0, a store into RAM and a loop at 0x100) runs in the
headless driver, which writes the board's savestate. The reader walks the container (chunk
count, table of (id, size in words), bodies) and checks every chunk's id, version and size
against the table below, and a few bodies against what the ROM did.

    pxa_chunks_test.py <driver>
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

# id: (version, words after the version word)
PXA255_CHUNKS = {
    # processor
    0x10020: (1, 21),  # pace
    0x10030: (0, 3),  # mmu
    0x10040: (0, 7),  # cp15mmu
    0x10050: (1, 75),  # patchDispatch
    0x10010: (3, 50),  # cpu
    # the SoC's own
    0x10000: (0, 67),  # scheduler
    0x10080: (0, 2),  # system state
    0x10: (2, 10),  # soc_generic
    # devices
    0x10070: (0, 10),  # vsd
    0x30: (0, 72), 0x31: (0, 72), 0x32: (0, 72), 0x33: (0, 72),  # uart
    0x40: (0, 20), 0x41: (0, 20),  # pxa ssp
    0x50: (0, 36),  # pxa gpio
    0xA0: (0, 146),  # pxa ac97
    0x90: (0, 214),  # pxaDma
    0xB0: (0, 35),  # pxa i2s
    0xC0: (0, 3),  # pxa i2c
    0x70: (0, 18),  # pxaIc
    0xD0: (0, 24),  # pxa memory controller
    0xE0: (0, 18),  # pxa power / clock CP
    0xF0: (0, 3), 0xF1: (0, 3),  # pxa pwm
    0x60: (0, 6),  # pxaTimr
    0x100: (0, 268),  # pxa mmc
    0x110: (1, 5),  # pxa rtc
    0x80: (0, 25),  # pxaLcd
    0x120: (0, 2),  # pxa255 dsp
    0x130: (0, 2),  # pxa255 udc
    0x140: (0, 20),  # wm9712L
    0x10060: (0, 6),  # nand
    0x150: (0, 7),  # bcm2035
}


def word_le(value):
    return struct.pack("<I", value)


def pxa_rom(hal=b"hspr"):
    rom = bytearray(b"\x5a" * 0x1000)
    rom[0:4] = word_le(0xEA00003E)  # b 0x100
    rom[8:12] = word_le(0xFEEDBEEF)
    rom[16:48] = b"PalmCard".ljust(32, b"\0")
    rom[48:80] = b"Quarvel".ljust(32, b"\0")
    rom[128:132] = b"Palm"[::-1]  # four-character codes are little-endian words
    rom[132:136] = hal[::-1]
    rom[140:172] = b"5.4.9".ljust(32, b"\0")
    code = [
        0xE3A004A0,  # mov r0, #0xA0000000
        0xE3A0105A,  # mov r1, #0x5A
        0xE5801000,  # str r1, [r0]
        0xEAFFFFFE,  # b .
    ]
    for i, instruction in enumerate(code):
        rom[0x100 + 4 * i:0x104 + 4 * i] = word_le(instruction)
    return bytes(rom)


def read_chunks(data):
    """{id: (version, body words after the version)} of a savestate, and its table order."""
    if len(data) < 4 or len(data) % 4:
        raise ValueError("not whole words")
    (count,) = struct.unpack_from("<I", data)
    table = [struct.unpack_from("<II", data, 4 + 8 * i) for i in range(count)]
    offset = 4 + 8 * count
    chunks = {}
    for chunk_id, words in table:
        if chunk_id in chunks:
            raise ValueError("chunk 0x%x twice" % chunk_id)
        body = struct.unpack_from("<%dI" % words, data, offset)
        chunks[chunk_id] = (body[0], body[1:])
        offset += 4 * words
    if offset != len(data):
        raise ValueError("%d bytes after the last chunk" % (len(data) - offset))
    return chunks


class PxaChunkTable(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.rom = os.path.join(self.dir, "pxa.rom")
        with open(self.rom, "wb") as f:
            f.write(pxa_rom())

    def tearDown(self):
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def save(self, *args):
        state = os.path.join(self.dir, "state.bin")
        result = subprocess.run([DRIVER, "--rom", self.rom, "--state", state, *args],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(state, "rb") as f:
            return read_chunks(f.read()), result.stdout

    def test_chunk_set_of_the_pxa255_board(self):
        chunks, _ = self.save("--ms", "5")
        self.assertEqual(sorted(chunks), sorted(PXA255_CHUNKS))
        for chunk_id, (version, body) in chunks.items():
            self.assertEqual((version, len(body)), PXA255_CHUNKS[chunk_id], hex(chunk_id))

    def test_bodies_follow_the_run(self):
        chunks, mailbox = self.save("--ms", "5", "--mailbox-words", "1")
        self.assertEqual(mailbox, "0000005a\n")
        # The scheduler's clock (its last two words) is 5 ms.
        scheduler = chunks[0x10000][1]
        self.assertEqual(scheduler[-2] | scheduler[-1] << 32, 5000000)
        # The OS timer counted 5 ms of 271 ns periods: OSCR follows the four match registers.
        self.assertEqual(chunks[0x60][1][4], 5000000 // 271)
        # GPIO inputs: the ten keys released (2, 5, 7, 11, 13, 14, 19-22), board levels 1, 4,
        # 10 high and 12 low in bank 0; 40 and 52 high in bank 1.
        inputs = chunks[0x50][1][4:8]
        bank0 = sum(1 << pin for pin in (1, 2, 4, 5, 7, 10, 11, 13, 14, 19, 20, 21, 22))
        self.assertEqual(inputs[0], bank0)
        self.assertEqual(inputs[1], 1 << 8 | 1 << 20)
        # No card: the flags word of soc_generic has the card bit clear.
        self.assertEqual(chunks[0x10][1][0] & 4, 0)


if __name__ == "__main__":
    DRIVER = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
