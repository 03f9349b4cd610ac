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
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdb_client_test import RawClient, expect_in_order, listeners  # noqa: E402

SKIP = 77  # CTest's SKIP_RETURN_CODE
ROM_START = 0x10C08200
TICKS = 0x404  # the demo's timer interrupt count (frontend/demo/demo.S)
SCRATCH = 0x2000  # RAM the demo leaves alone


class Quarvel:
    def __init__(self, binary, rom):
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_RENDER_DRIVER="software")
        self.proc = subprocess.Popen([binary, "--listen", "0", "--wait-for-attach", rom], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = b""
        deadline = time.monotonic() + 10
        while b"waiting for debugger to attach..." not in self.out:
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([self.proc.stdout], [], [], max(remaining, 0))
            chunk = os.read(self.proc.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                self.proc.kill()
                raise AssertionError("quarvel did not start: %r" % self.out)
            self.out += chunk
        self.port = int(re.search(rb"debugger listening on port (\d+)", self.out).group(1))

    def quit(self):
        """Types "quit" on the console; returns the exit status and both outputs."""
        try:
            out, err = self.proc.communicate(b"quit\n", timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        return self.proc.returncode, (self.out + out).decode(errors="replace"), err.decode(errors="replace")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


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
    quarvel = Quarvel(args.quarvel, args.rom)
    try:
        assert listeners(quarvel.port) == ["127.0.0.1:%d" % quarvel.port], listeners(quarvel.port)
        pattern = os.urandom(4096)
        written = os.path.join(scratch, "pattern.bin")
        read_back = os.path.join(scratch, "read.bin")
        with open(written, "wb") as f:
            f.write(pattern)
        script = os.path.join(scratch, "session.gdb")
        with open(script, "w") as f:
            f.write("""set architecture m68k
set pagination off
set confirm off
target remote 127.0.0.1:{port}
info registers
break *timer_interrupt
continue
stepi
info registers pc
restore {written} binary {scratch:#x}
dump binary memory {read_back} {scratch:#x} {scratch_end:#x}
delete
watch *(int*){ticks:#x}
continue
delete
python
import os, signal, threading
def interrupt_soon(event):
    gdb.events.cont.disconnect(interrupt_soon)
    threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
gdb.events.cont.connect(interrupt_soon)
end
continue
detach
""".format(port=quarvel.port, written=written, read_back=read_back, scratch=SCRATCH,
                scratch_end=SCRATCH + 4096, ticks=TICKS))
        gdb = subprocess.run(["gdb-multiarch", "-nx", "-batch", "-x", script, args.elf],
                             capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        output = gdb.stdout + gdb.stderr
        assert gdb.returncode == 0, output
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
        assert "Remote connection closed" not in output, output
        with open(read_back, "rb") as f:
            assert f.read() == pattern, "4 KiB read back differs from what was written"
        check_keeps_running(quarvel.port)
    finally:
        status, out, err = quarvel.quit()
    assert status == 0, (status, out, err)
    expect_in_order(out, [r"debugger connected", r"debugger disconnected", r"debugger connected",
                          r"debugger disconnected"])


def test_malformed_packets(args, scratch):
    quarvel = Quarvel(args.quarvel, args.rom)
    try:
        client = RawClient(quarvel.port)
        assert client.exchange("?") == "S02"
        # A wrong checksum is taken as it stands.
        client.send(b"$qAttached#00")
        assert client.reply() == "1"
        # Overlong: answered like an unknown packet; the connection stays.
        client.packet("M2000,800:" + "00" * 2048)
        assert client.reply() == ""
        client.send(b"$" + b"q" * 100000 + b"#00")
        assert client.reply() == ""
        # An escape before "#" takes the "#" as data and runs into the next packet.
        client.send(b"$Z0,10c08200,2}#00")
        client.packet("?")
        assert client.reply() == ""
        # M with too few digits; a read over the limit; an unknown breakpoint kind.
        assert client.exchange("M2000,4:0102") == ""
        assert client.exchange("m2000,1f5") == ""
        assert client.exchange("Z7,1000,4") == "E05"
        # A write watchpoint over all memory but the last byte: the next store stops.
        assert client.exchange("Z2,0,ffffffff") == "OK"
        client.packet("c")
        assert re.fullmatch(r"T05watch:[0-9a-f]{8};", client.reply())
        assert client.exchange("z2,0,ffffffff") == "OK"
        client.packet("c")
        time.sleep(0.1)
        client.send(b"\x03")
        assert client.reply() == "S02"
        client.packet("D")
        assert client.reply() == "OK"
        assert client.closed()
        check_keeps_running(quarvel.port)
    finally:
        status, out, err = quarvel.quit()
    assert status == 0, (status, out, err)
    assert "gdb stub: packet buffer overlow" in err, err


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quarvel", required=True)
    parser.add_argument("--rom", required=True)
    parser.add_argument("--elf", required=True)
    args = parser.parse_args()
    # Without gdb-multiarch the raw client still runs; the whole test then reports skipped.
    tests = (test_gdb, test_malformed_packets) if shutil.which("gdb-multiarch") else (test_malformed_packets,)
    passed = failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        for test in tests:
            started = time.monotonic()
            try:
                test(args, scratch)
                passed += 1
                print("ok   %s (%.1f s)" % (test.__name__, time.monotonic() - started))
            except Exception as error:  # noqa: BLE001 - every failure is reported the same way
                failed += 1
                print("FAIL %s: %s" % (test.__name__, error))
    print("%d passed, %d failed" % (passed, failed))
    if failed:
        return 1
    if test_gdb not in tests:
        print("skipped: gdb-multiarch not installed")
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
