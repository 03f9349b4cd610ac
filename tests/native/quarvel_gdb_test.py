#!/usr/bin/env python3
"""The GDB stub in the real program: quarvel runs the demo ROM on the Palm m500 with
--listen 0 --wait-for-attach (SDL's dummy video driver: no display needed).

gdb-multiarch attaches in batch mode with the demo's symbols and goes through registers, a
breakpoint on the timer interrupt handler in the ROM, a step, a 4 KiB restore and dump of RAM,
a write watchpoint on the demo's tick counter, an interrupt and a detach; a raw socket client
sends malformed packets. After each detach the program keeps running: its tick counter, read
through a fresh connection, goes on rising across a continue. "quit" on the console then ends
it with status 0. Only the loopback address listens.

Exits 77 (skipped) when gdb-multiarch is missing, after the raw client's test.
"""
import argparse
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdbtest import Program, RawClient, expect_in_order, gdb_session, listeners, run, send_malformed_packets  # noqa: E402

ROM_START = 0x10C08200
TICKS = 0x404  # the demo's timer interrupt count (frontend/demo/demo.S)


def start(args):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_RENDER_DRIVER="software")
    return Program([args.quarvel, "--listen", "0", "--wait-for-attach", args.rom], env=env, console=True)


def ticks(client):
    return struct.unpack(">I", bytes.fromhex(client.exchange("m%x,4" % TICKS)))[0]


def check_keeps_running(port):
    """Attaches afresh: the tick counter rises across a continue; then detaches."""
    client = RawClient(port)
    client.exchange("?")
    first = ticks(client)
    client.packet("c")
    time.sleep(0.3)
    client.send(b"\x03")
    assert client.reply() == "S02"
    second = ticks(client)
    assert second > first, "the demo's ticks stood still: %d -> %d" % (first, second)
    client.packet("D")
    assert client.reply() == "OK"
    assert client.closed()


def test_gdb(args, scratch):
    quarvel = start(args)
    try:
        assert listeners(quarvel.port) == ["127.0.0.1:%d" % quarvel.port], listeners(quarvel.port)
        output = gdb_session(quarvel.port, args.elf, scratch, "*timer_interrupt", TICKS)
        expect_in_order(output, [
            r"0x%08x in _start \(\)" % ROM_START,
            r"^sp\s+0x1000\s",
            r"^ps\s+0x2700\s",
            r"^pc\s+0x%08x\s" % ROM_START,
            r"Breakpoint 1 at 0x10c0[0-9a-f]{4}",
            r"Breakpoint 1, 0x10c0[0-9a-f]{4} in timer_interrupt \(\)",
            r"0x10c0[0-9a-f]{4} in timer_interrupt \(\)",
            r"^pc\s+0x10c0[0-9a-f]{4}\s+0x10c0[0-9a-f]{4} <timer_interrupt\+\d+>",
            r"Restoring binary file .* into memory \(0x2000 to 0x3000\)",
            r"Hardware watchpoint 2: \*\(int\*\)0x404",
            r"Hardware watchpoint 2: \*\(int\*\)0x404\s+Old value = (\d+)\s+New value = \d+\s",
            r"Program received signal SIGINT, Interrupt\.",
            r"\[Inferior 1 \(Remote target\) detached\]",
        ])
        old, new = map(int, re.search(r"Old value = (\d+)\s+New value = (\d+)", output).groups())
        assert new == old + 1, (old, new)
        check_keeps_running(quarvel.port)
    finally:
        status, out, err = quarvel.finish(b"quit\n")
    assert status == 0, (status, out, err)
    expect_in_order(out, [r"debugger connected", r"debugger disconnected", r"debugger connected",
                          r"debugger disconnected"])


def test_malformed_packets(args, scratch):
    quarvel = start(args)
    try:
        send_malformed_packets(RawClient(quarvel.port), ROM_START, r"T05watch:[0-9a-f]{8};")
        check_keeps_running(quarvel.port)
    finally:
        status, out, err = quarvel.finish(b"quit\n")
    assert status == 0, (status, out, err)
    assert "gdb stub: packet buffer overlow" in err, err


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quarvel", required=True)
    parser.add_argument("--rom", required=True)
    parser.add_argument("--elf", required=True)
    return run((test_gdb, test_malformed_packets), parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
