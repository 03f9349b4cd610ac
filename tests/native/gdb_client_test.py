#!/usr/bin/env python3
"""End-to-end tests of the GDB stub with real clients.

gdbstub_target runs a ROM whose boot code counts in RAM and opens the stub on a port the
system chooses, waiting for a debugger. gdb-multiarch attaches in batch mode and goes through
registers, a breakpoint in the ROM, a step, 4 KiB memory writes and reads, a write
watchpoint, an interrupt (GDB sends the break byte on SIGINT, as on Ctrl-C) and a detach; a raw socket client sends malformed packets. After
each detach the target checks that its program goes on running. Every wait is bounded, so a
misbehaving client fails the test instead of hanging it.
"""
import argparse
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROM_CODE = 0x10C08200
COUNT = 0x10C08210  # addq.l #1,d1
STORE = 0x10C08212  # move.l d1,(a0)
AFTER_STORE = 0x10C08214
COUNTER = 0x1000
SKIP = 77  # CTest's SKIP_RETURN_CODE


class Target:
    def __init__(self, path, rom):
        self.proc = subprocess.Popen([path, rom, "--wait-for-attach", "--limit", "40"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = b""
        deadline = time.monotonic() + 10
        while b"waiting for debugger to attach..." not in self.out:
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([self.proc.stdout], [], [], max(remaining, 0))
            chunk = os.read(self.proc.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                self.proc.kill()
                raise AssertionError("target did not start: %r" % self.out)
            self.out += chunk
        self.port = int(re.search(rb"debugger listening on port (\d+)", self.out).group(1))

    def finish(self):
        try:
            out, err = self.proc.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        return self.proc.returncode, (self.out + out).decode(errors="replace"), err.decode(errors="replace")


def listeners(port):
    """Local addresses listening on TCP `port`."""
    if shutil.which("ss"):
        lines = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, timeout=10).stdout.splitlines()
        return [fields[3] for fields in (line.split() for line in lines) if fields[3].endswith(":%d" % port)]
    found = []
    with open("/proc/net/tcp") as table:
        for line in list(table)[1:]:
            local, state = line.split()[1], line.split()[3]
            address, hexport = local.split(":")
            if state == "0A" and int(hexport, 16) == port:
                found.append("%d.%d.%d.%d:%d" % (*reversed(bytes.fromhex(address)), port))
    return found


def expect_in_order(text, patterns):
    position = 0
    for pattern in patterns:
        match = re.compile(pattern, re.M).search(text, position)
        if not match:
            raise AssertionError("missing %r after offset %d in:\n%s" % (pattern, position, text))
        position = match.end()


def test_gdb(args, scratch):
    target = Target(args.target, args.rom)
    try:
        assert listeners(target.port) == ["127.0.0.1:%d" % target.port], listeners(target.port)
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
break *{count:#x}
continue
stepi
info registers pc
restore {written} binary 0x2000
dump binary memory {read_back} 0x2000 0x3000
delete
watch *(int*){counter:#x}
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
""".format(port=target.port, count=COUNT, written=written, read_back=read_back, counter=COUNTER))
        gdb = subprocess.run(["gdb-multiarch", "-nx", "-batch", "-x", script, args.elf],
                             capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        output = gdb.stdout + gdb.stderr
        assert gdb.returncode == 0, output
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
        assert "Remote connection closed" not in output, output
        with open(read_back, "rb") as f:
            assert f.read() == pattern, "4 KiB read back differs from what was written"
    finally:
        rc, out, err = target.finish()
    assert rc == 0, (rc, out, err)
    expect_in_order(out, [r"debugger connected", r"debugger disconnected", r"running after detach: counter \d+ -> \d+"])


class RawClient:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.inbox = b""

    def send(self, data):
        self.sock.sendall(data)

    def packet(self, payload):
        data = payload.encode() if isinstance(payload, str) else payload
        self.send(b"$" + data + b"#%02x" % (sum(data) % 256))

    def reply(self):
        deadline = time.monotonic() + 10
        while True:
            match = re.match(rb"(\+*)\$([^#]*)#([0-9a-f]{2})", self.inbox)
            if match:
                self.inbox = self.inbox[match.end():]
                body = match.group(2)
                assert int(match.group(3), 16) == sum(body) % 256, "bad checksum from the stub"
                return body.decode()
            assert time.monotonic() < deadline, "no reply; got %r" % self.inbox
            chunk = self.sock.recv(4096)
            assert chunk, "connection closed; got %r" % self.inbox
            self.inbox += chunk

    def exchange(self, payload):
        self.packet(payload)
        return self.reply()

    def closed(self):
        self.sock.settimeout(10)
        return self.sock.recv(1) == b""


def test_malformed_packets(args, scratch):
    target = Target(args.target, args.rom)
    try:
        client = RawClient(target.port)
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
        client.send(b"$Z0,10c08210,2}#00")
        client.packet("?")
        assert client.reply() == ""
        # M with too few digits.
        assert client.exchange("M2000,4:0102") == ""
        assert client.exchange("m2000,1f5") == ""
        assert client.exchange("Z7,1000,4") == "E05"
        # A write watchpoint over all memory but the last byte: the next store stops.
        assert client.exchange("Z2,0,ffffffff") == "OK"
        client.packet("c")
        assert client.reply() == "T05watch:%08x;" % COUNTER
        assert client.exchange("z2,0,ffffffff") == "OK"
        client.packet("c")
        time.sleep(0.1)
        client.send(b"\x03")
        assert client.reply() == "S02"
        client.packet("D")
        assert client.reply() == "OK"
        assert client.closed()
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
