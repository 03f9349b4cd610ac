#!/usr/bin/env python3
"""quarvel end to end on the fake Palm OS (tests/romkit/fakeos) on the real Palm m500 board, in a
real X window (Xvfb): host pen taps reach the guest through the Palm OS event patches, the OS's
clock base is the host's date, and the clipboard goes both ways with the X clipboard.

The fake OS logs every trap it serves into a RAM ring, read here through the GDB stub. A tap at
device pixel (x, y) reaches the OS as EvtEnqueuePenPoint with (500 - x, 500 - y), the release as
(-1, -1). When faketime is installed the run is made at a fixed host date, and the clock base
must hold that date's day number times 24; without it the clock check is skipped. The clipboard
checks (skipped without xclip) make the OS paste and then copy through its entry points, entered
through the GDB stub; they come last, as the OS idles after them: text that xclip put on the X
clipboard reaches the OS's clipboard as Latin-1 bytes, and the OS's text reaches xclip as UTF-8.

Exits 77 (skipped) when Xvfb, xdotool or xwd is missing.
"""
import argparse
import datetime
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "native"))
import gdbtest  # noqa: E402
import xvfb  # noqa: E402

SKIP = 77
SCALE = 3

# tests/romkit/fakeos/FakePalmOS.h
LOG_HEAD = 0x20000
LOG_DATA = 0x20010
TAG_DATA = 0x0001
TIME_GLOBALS = 0x10C0
BOOTED = 0x4100
TRAP_PEN_POINT = 0xA126
TRAP_CLIPBOARD_ADD = 0xA10A
CLIPBOARD = 0x4010  # FAKEOS_CFG_CLIPBOARD: 16-bit length, then the OS's clipboard text
# The entry table at the start of the code, where the ROM kit places it.
CODE_START = 0x10C08200
ENTRY_COPY = 12
ENTRY_PASTE = 16
HOST_TEXT = "naïve Grüße"
DEVICE_TEXT = "café crème".encode("latin-1")

FAKE_DATE = datetime.date(2024, 3, 1)


class Quarvel:
    def __init__(self, binary, rom, server, scratch, faketime=None, options=()):
        self.log_path = os.path.join(scratch, "quarvel.out")
        self.log = open(self.log_path, "wb")
        env = dict(server.env, SDL_RENDER_DRIVER="software", SDL_VIDEODRIVER="x11")
        argv = [binary, "--listen", "0", *options, rom]
        if faketime:
            argv = [faketime, "-f", "@%s 12:00:00" % FAKE_DATE.isoformat()] + argv
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not re.search(r"debugger listening on port (\d+)", self.output()):
            assert self.proc.poll() is None and time.monotonic() < deadline, "no GDB port: " + self.output()
            time.sleep(0.05)
        self.port = int(re.search(r"debugger listening on port (\d+)", self.output()).group(1))

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def read(self, address, length):
        """Guest memory through the GDB stub (the guest halts meanwhile)."""
        client = gdbtest.RawClient(self.port)
        try:
            client.exchange("?")
            data = b""
            while len(data) < length:
                chunk = min(0x400, length - len(data))
                data += bytes.fromhex(client.exchange("m%x,%x" % (address + len(data), chunk)))
            client.exchange("D")
        finally:
            client.sock.close()
        return data

    def write(self, address, data):
        """Guest memory through the GDB stub."""
        client = gdbtest.RawClient(self.port)
        try:
            client.exchange("?")
            assert client.exchange("M%x,%x:%s" % (address, len(data), data.hex())) == "OK"
            client.exchange("D")
        finally:
            client.sock.close()

    def jump(self, address):
        """Resumes the guest at `address` (the 68k's PC is GDB register 17)."""
        client = gdbtest.RawClient(self.port)
        try:
            client.exchange("?")
            assert client.exchange("P11=%08x" % address) == "OK"
            client.exchange("D")
        finally:
            client.sock.close()

    def log_entries(self):
        (head,) = struct.unpack(">I", self.read(LOG_HEAD, 4))
        data = self.read(LOG_DATA, head) if head else b""
        entries, offset = [], 0
        while offset < head:
            tag, length = struct.unpack(">HH", data[offset:offset + 4])
            entries.append((tag, data[offset + 4:offset + 4 + length]))
            offset += 4 + ((length + 1) & ~1)
        return entries

    def pen_points(self):
        points, entries = [], self.log_entries()
        for (tag, _), following in zip(entries, entries[1:] + [(None, b"")]):
            if tag == TRAP_PEN_POINT and following[0] == TAG_DATA:
                points.append(struct.unpack(">hh", following[1]))
        return points

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def wait_for(predicate, what, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def xclip(server, *args, text=None):
    """xclip on the X clipboard; putting text there leaves xclip serving it in the background,
    so its output goes nowhere rather than into a pipe that would be waited for."""
    argv = ["xclip", "-selection", "clipboard"] + list(args)
    if text is not None:
        subprocess.run(argv + ["-i"], input=text, env=server.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10, check=True)
        return None
    return subprocess.run(argv + ["-o"], env=server.env, capture_output=True, timeout=10).stdout


def run(args, scratch):
    server = xvfb.XServer()
    quarvel = None
    checks = []
    faketime = shutil.which("faketime")

    def check(name, function):
        started = time.monotonic()
        try:
            function()
            checks.append((name, None))
            print("ok   %s (%.1f s)" % (name, time.monotonic() - started))
        except Exception as error:  # noqa: BLE001 - every failure is reported the same way
            checks.append((name, error))
            print("FAIL %s: %s" % (name, error))

    try:
        quarvel = Quarvel(args.quarvel, args.rom, server, scratch, faketime)
        window = server.find_window("Quarvel")

        def os_boots_and_says_so():
            wait_for(lambda: "DbgMessage: fake Palm OS ready" in quarvel.output(), "the ready line")
            assert quarvel.read(BOOTED, 4) == b"\0\0\0\1", quarvel.output()

        def taps_reach_the_guest():
            before = len(quarvel.pen_points())
            for x, y in [(20, 30), (100, 150)]:
                server.click(window, x * SCALE + 1, y * SCALE + 1)
                wait_for(lambda: len(quarvel.pen_points()) >= before + 2, "the tap at (%d, %d)" % (x, y))
                points = quarvel.pen_points()[before:]
                assert points[0] == (500 - x, 500 - y) and points[-1] == (-1, -1), points
                before = len(quarvel.pen_points())

        def clock_is_the_host_date():
            if not faketime:
                print("skip clock_is_the_host_date: faketime is not installed")
                return
            (base,) = struct.unpack(">I", quarvel.read(TIME_GLOBALS, 4))
            days = (FAKE_DATE - datetime.date(1904, 1, 1)).days
            assert base == days * 24, (base, days * 24)

        def host_text_pastes_as_latin1():
            if not shutil.which("xclip"):
                print("skip host_text_pastes_as_latin1: xclip is not installed")
                return
            xclip(server, text=HOST_TEXT.encode())
            before = len(quarvel.log_entries())
            quarvel.jump(CODE_START + ENTRY_PASTE)

            def added():
                entries = quarvel.log_entries()[before:]
                for (tag, _), following in zip(entries, entries[1:]):
                    if tag == TRAP_CLIPBOARD_ADD and following[0] == TAG_DATA:
                        return following[1]
                return None

            assert wait_for(added, "the pasted clipboard item") == HOST_TEXT.encode("latin-1")

        def device_copy_reads_as_utf8():
            if not shutil.which("xclip"):
                print("skip device_copy_reads_as_utf8: xclip is not installed")
                return
            quarvel.write(CLIPBOARD, struct.pack(">H", len(DEVICE_TEXT)) + DEVICE_TEXT)
            quarvel.jump(CODE_START + ENTRY_COPY)
            wait_for(lambda: xclip(server) == DEVICE_TEXT.decode("latin-1").encode(), "the copied text on the host")

        check("os_boots_and_says_so", os_boots_and_says_so)
        check("taps_reach_the_guest", taps_reach_the_guest)
        check("clock_is_the_host_date", clock_is_the_host_date)
        check("host_text_pastes_as_latin1", host_text_pastes_as_latin1)
        check("device_copy_reads_as_utf8", device_copy_reads_as_utf8)
    finally:
        if quarvel:
            quarvel.stop()
        server.stop()
    failed = [name for name, error in checks if error]
    if failed:
        print("program output:\n" + (quarvel.output() if quarvel else ""))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quarvel", required=True)
    parser.add_argument("--rom", required=True)
    args = parser.parse_args()
    missing = xvfb.missing_tools()
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return SKIP
    with tempfile.TemporaryDirectory() as scratch:
        return run(args, scratch)


if __name__ == "__main__":
    sys.exit(main())
