#!/usr/bin/env python3
"""End-to-end tests of the GDB stub with real clients.

gdbstub_target runs a ROM whose boot code counts in RAM and opens the stub on a port the
system chooses, waiting for a debugger. gdb-multiarch attaches in batch mode and goes through
registers, a breakpoint in the ROM, a step, 4 KiB memory writes and reads, a write
watchpoint, an interrupt and a detach; a raw socket client sends malformed packets. After
each detach the target checks that its program goes on running.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdbtest import Program, RawClient, expect_in_order, gdb_session, listeners, run, send_malformed_packets  # noqa: E402

COUNT = 0x10C08210  # addq.l #1,d1
COUNTER = 0x1000


def start(args):
    return Program([args.target, args.rom, "--wait-for-attach", "--limit", "40"])


def test_gdb(args, scratch):
    target = start(args)
    try:
        assert listeners(target.port) == ["127.0.0.1:%d" % target.port], listeners(target.port)
        output = gdb_session(target.port, args.elf, scratch, "*%#x" % COUNT, COUNTER)
        expect_in_order(output, [
            r"0x10c08200 in _start \(\)",
            r"^sp\s+0x8000\s",
            r"^ps\s+0x2700\s",
            r"^pc\s+0x10c08200\s",
            r"Breakpoint 1 at 0x10c08210",
            r"Breakpoint 1, 0x10c08210 in count \(\)",
            r"0x10c08212 in store \(\)",
            r"^pc\s+0x10c08212\s",
            r"Restoring binary file .* into memory \(0x2000 to 0x3000\)",
            r"Hardware watchpoint 2: \*\(int\*\)0x1000",
            r"Hardware watchpoint 2: \*\(int\*\)0x1000\s+Old value = 0\s+New value = 1\s",
            r"0x10c08214 in after_store \(\)",
            r"Program received signal SIGINT, Interrupt\.",
            r"\[Inferior 1 \(Remote target\) detached\]",
        ])
    finally:
        rc, out, err = target.finish()
    assert rc == 0, (rc, out, err)
    expect_in_order(out, [r"debugger connected", r"debugger disconnected", r"running after detach: counter \d+ -> \d+"])


def test_malformed_packets(args, scratch):
    target = start(args)
    try:
        send_malformed_packets(RawClient(target.port), COUNT, "T05watch:%08x;" % COUNTER)
    finally:
        rc, out, err = target.finish()
    assert rc == 0, (rc, out, err)
    assert "gdb stub: packet buffer overlow" in err, err
    assert "running after detach" in out, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True)
    parser.add_argument("--rom", required=True)
    parser.add_argument("--elf", required=True)
    return run((test_gdb, test_malformed_packets), parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
