#!/usr/bin/env python3
"""Writes savestates holding one EZ (0x20) or VZ (0x90) block chunk of every version.

Each chunk is laid out from the published table of its version: version word, the 3344-byte
register store, the block's members, then the tail that differs between versions. Every file
holds the same values (below), which the tests check after loading; the words that old versions
carried for members that no longer exist hold 0xDEADBEEF. Besides the versions the blocks read,
it writes one newer version of each chip and VZ chunks whose SPI 1 FIFO head or count is out of
range.

The store keeps the PLL off, so that loading leaves the timers as saved, and holds the UART
registers as the UART model reports them with empty FIFOs, so that the current versions load
and save back byte for byte.

usage: make_dragonball_chunks.py <output directory>
"""
import os
import struct
import sys

EZ_CHUNK, VZ_CHUNK = 0x20, 0x90
STORE_SIZE = 0xD10
IGNORED = 0xDEADBEEF

# The values of every fixture; the tests hold the same numbers.
IRQ1_LINE = 1
PRESSED_BUTTONS = 0x0208
TIMER1_SEEN, TIMER2_SEEN = 0x0001, 0x0004
EDGE_LATCH = 0x05
COUNTDOWN = -1
TIMER1_LAST, TIMER2_LAST = 1234567.5, 7654321.25
RTC_ALARM_SECOND = 3600
PWM_ACTIVE = 1
SPI1 = dict(cycles_left=17, shift_word=0xBEEF, busy=1,
            rx_head=6, rx_count=3, rx=[0x10 + i for i in range(8)],
            tx_head=7, tx_count=2, tx=[0x20 + i for i in range(8)])


def registers(vz):
    """(offset, width, value) of the registers the fixtures set."""
    regs = [
        (0x000, 1, 0x1C),                          # SCR
        (0x116, 2, 0x2000),                        # CSD: storage write-protected
        (0x200, 2, 0x24BB if vz else 0x2438),      # PLLCR, PLL off
        (0x304, 4, 0x00FEFFFF),                    # IMR: IRQ1 unmasked
        (0x30C, 4, 0x00010000),                    # ISR = IPR & ~IMR
        (0x310, 4, 0x00010000),                    # IPR: IRQ1
        (0x600, 2, 0x0019),                        # TCTL: enabled, 32 kHz, interrupt
        (0x604, 2, 0x8000),                        # TCMP
        (0x608, 2, 0x1234),                        # TCN
        (0x900, 2, 0xE100),                        # USTCNT: on, 8 bits
        (0x902, 2, 0x0026),                        # UBAUD
        (0x904, 2, 0x0041),                        # URX
        (0x906, 2, 0xE042),                        # UTX: empty, half, available
        (0x908, 2, 0x0040),                        # UMISC: RTS
        (0xA00, 4, 0x00012340),                    # LSSA
    ]
    if vz:
        regs += [
            (0x314, 2, 0x6533),                    # ILCR
            (0x704, 2, 0x070F),                    # SPICONT1: exchanging
            (0x910, 2, 0xE100), (0x912, 2, 0x0026), (0x914, 2, 0x0043),
            (0x916, 2, 0xE044), (0x918, 2, 0x0040),
            (0x91C, 2, 0x0302),                    # HMARK
        ]
    return regs


def store(vz):
    data = bytearray(STORE_SIZE)
    for offset, width, value in registers(vz):
        if width == 1:
            data[offset ^ 1] = value
        elif width == 2:
            data[offset:offset + 2] = struct.pack("<H", value)
        else:
            data[offset:offset + 2] = struct.pack("<H", value >> 16)
            data[offset + 2:offset + 4] = struct.pack("<H", value & 0xFFFF)
    return bytes(data)


def words(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def double(value):
    low, high = struct.unpack("<II", struct.pack("<d", value))
    return words(low, high)


def fifo(head, count, storage):
    return words(head, count) + b"".join(struct.pack("<H", w) for w in storage)


def chunk_body(vz, version, spi1=SPI1):
    body = words(version) + store(vz) + words(IRQ1_LINE, PRESSED_BUTTONS, TIMER1_SEEN)
    if vz:
        body += words(TIMER2_SEEN)
    body += words(EDGE_LATCH, COUNTDOWN) + double(TIMER1_LAST)
    if vz:
        body += double(TIMER2_LAST)
    # The tail after the timers, by version.
    if vz:
        ignored = 0 if version >= 4 else 1 if version == 3 else 5
    else:
        ignored = 0 if version >= 4 else 1 if version == 3 else 3
    body += words(*[IGNORED] * ignored) + words(RTC_ALARM_SECOND)
    if version >= 2:
        body += words(PWM_ACTIVE)
    if vz and version >= 5:
        body += words(spi1["cycles_left"], spi1["shift_word"], spi1["busy"])
        body += fifo(spi1["rx_head"], spi1["rx_count"], spi1["rx"])
        body += fifo(spi1["tx_head"], spi1["tx_count"], spi1["tx"])
    assert len(body) % 4 == 0
    return body


def savestate(chunk_type, body):
    return words(1, chunk_type, len(body) // 4) + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {}
    for version in range(6):  # 5 is newer than the EZ reads
        files[f"ez_v{version}.bin"] = savestate(EZ_CHUNK, chunk_body(False, version))
    for version in range(7):  # 6 is newer than the VZ reads
        files[f"vz_v{version}.bin"] = savestate(VZ_CHUNK, chunk_body(True, version))
    for name, change in [("rx_head", dict(rx_head=8)), ("rx_count", dict(rx_count=9)),
                         ("tx_head", dict(tx_head=-1)), ("tx_count", dict(tx_count=-1))]:
        files[f"vz_v5_bad_{name}.bin"] = savestate(VZ_CHUNK, chunk_body(True, 5, {**SPI1, **change}))
    # Sizes agree with the tables: EZ 846 words at version 4, VZ 864 at version 5.
    assert len(files["ez_v4.bin"]) == 4 * (3 + 846)
    assert len(files["vz_v5.bin"]) == 4 * (3 + 864)
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
