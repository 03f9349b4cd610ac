"""What the GDB stub's end-to-end tests share: starting a program that waits for a debugger,
a raw packet client, a batch session of gdb-multiarch, the malformed-packet sequence and the
runner that reports skipped when gdb-multiarch is missing.

Every wait is bounded, so a misbehaving stub fails the test instead of hanging it.
"""
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "frontend"))
import headless  # noqa: E402

SKIP = 77  # CTest's SKIP_RETURN_CODE
SCRATCH = 0x2000  # RAM that neither test program touches


class Program:
    """A program started with --wait-for-attach; `port` is where its stub listens."""

    def __init__(self, argv, env=None, console=False):
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE if console else None,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = b""
        deadline = time.monotonic() + 10
        while b"waiting for debugger to attach..." not in self.out:
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([self.proc.stdout], [], [], max(remaining, 0))
            chunk = os.read(self.proc.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                self.proc.kill()
                raise AssertionError("%s did not start: %r" % (argv[0], self.out))
            self.out += chunk
        self.port = int(re.search(rb"debugger listening on port (\d+)", self.out).group(1))

    def finish(self, console_input=None):
        """Sends `console_input` (if any), waits for the end; returns status, stdout, stderr."""
        try:
            out, err = self.proc.communicate(console_input, timeout=15)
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


def gdb_session(port, elf, scratch, breakpoint, watched):
    """Runs gdb-multiarch in batch mode against the stub: registers, a breakpoint, a step, a
    4 KiB restore and dump at SCRATCH, a write watchpoint on the long at `watched`, an
    interrupt (GDB sends the break byte on SIGINT, as on Ctrl-C) and a detach. Checks the
    memory round trip and returns GDB's output."""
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
break {breakpoint}
continue
stepi
info registers pc
restore {written} binary {scratch:#x}
dump binary memory {read_back} {scratch:#x} {scratch_end:#x}
delete
watch *(int*){watched:#x}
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
""".format(port=port, breakpoint=breakpoint, written=written, read_back=read_back, scratch=SCRATCH,
           scratch_end=SCRATCH + len(pattern), watched=watched))
    # The interrupt is a SIGINT that GDB sends itself.
    gdb = subprocess.run(["gdb-multiarch", "-nx", "-batch", "-x", script, elf], capture_output=True, text=True,
                         timeout=60, stdin=subprocess.DEVNULL, preexec_fn=headless.default_signals)
    output = gdb.stdout + gdb.stderr
    assert gdb.returncode == 0, output
    assert "Remote connection closed" not in output, output
    with open(read_back, "rb") as f:
        assert f.read() == pattern, "4 KiB read back differs from what was written"
    return output


def send_malformed_packets(client, breakpoint, watch_reply):
    """Malformed and edge-case packets, each answered as the stub's rules say, on one
    connection that stays up; ends with a watch stop (`watch_reply` is a regular expression),
    an interrupt and a detach."""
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
    client.send(b"$Z0,%x,2}#00" % breakpoint)
    client.packet("?")
    assert client.reply() == ""
    # M with too few digits; a read over the limit; an unknown breakpoint kind.
    assert client.exchange("M2000,4:0102") == ""
    assert client.exchange("m2000,1f5") == ""
    assert client.exchange("Z7,1000,4") == "E05"
    # A watchpoint over the whole address space is refused, not cut down; the largest one
    # taken, over the lower half and so all RAM, stops at the next store to RAM.
    assert client.exchange("Z2,0,ffffffff") == "E01"
    assert client.exchange("Z2,0,7fffffff") == "OK"
    client.packet("c")
    reply = client.reply()
    assert re.fullmatch(watch_reply, reply), reply
    assert client.exchange("z2,0,7fffffff") == "OK"
    client.packet("c")
    time.sleep(0.1)
    client.send(b"\x03")
    assert client.reply() == "S02"
    client.packet("D")
    assert client.reply() == "OK"
    assert client.closed()


def run(tests, args):
    """Runs `tests` (the first needs gdb-multiarch, the others only sockets); returns the exit
    status: 1 on a failure, SKIP when gdb-multiarch is missing and the rest passed."""
    has_gdb = shutil.which("gdb-multiarch") is not None
    chosen = tests if has_gdb else tests[1:]
    passed = failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        for test in chosen:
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
    if not has_gdb:
        print("skipped: gdb-multiarch not installed")
        return SKIP
    return 0
