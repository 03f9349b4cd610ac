#!/usr/bin/env python3
"""quarvel --net-native end to end: the real program, in a real X window (Xvfb), on the fake Palm
OS on the Palm m500 board, runs the NetLib client program (tests/network/netclient) against a
Python echo server on 127.0.0.1. The program opens NetLib, opens a stream socket, connects, sends
"hello", receives the answer and closes both; every call must be answered by the host's network
through the redirection while the session runs, and the server must have seen the five bytes.

Without redirection the fake OS answers each NetLib trap itself with its trap word, so a
redirection that is off while the session runs shows in the first row.

The program is loaded and entered through the GDB stub, with interrupts masked, as the unit test
of the same program does on its own board.

Exits 77 (skipped) when Xvfb, xdotool or xwd is missing.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "native"))
import gdbtest  # noqa: E402
import xvfb  # noqa: E402
from fakeos_e2e_test import SKIP, Quarvel, wait_for  # noqa: E402

# tests/network/netclient/NetClient.h
ORIGIN = 0x38000
CFG_ADDRESS = 0x3E000
RESULTS = 0x3F000
DONE = RESULTS
ROWS = RESULTS + 16
RECEIVED = RESULTS + 0x100
CALLS = ["open", "socket", "connect", "send", "receive", "close socket", "close"]

MESSAGE = b"hello"
TIMEOUT_TICKS = 500


class EchoPeer:
    """tests/network/socket_peer.py in echo mode; its lines are read as they come."""

    def __init__(self, script):
        self.proc = subprocess.Popen([sys.executable, script, "echo"], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("port "), "the echo server did not start: %r" % line
        self.port = int(line.split()[1])

    def wait_for_line(self, prefix):
        # The server prints one line per event and flushes each; readline blocks until the
        # next one, and the test's own time-out bounds the wait.
        while True:
            line = self.proc.stdout.readline()
            assert line, "the echo server ended"
            if line.startswith(prefix):
                return line.strip()

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def start_client(quarvel, code, port):
    """Loads the program and its settings, then enters it in supervisor mode with interrupts
    masked (SR is GDB register 16, PC 17), all in one stop of the guest."""
    config = struct.pack(">IHHI4x", 0x7F000001, port, len(MESSAGE), TIMEOUT_TICKS) + MESSAGE
    filler = b"\xcc" * (RECEIVED + 64 - RESULTS)
    client = gdbtest.RawClient(quarvel.port)
    try:
        client.exchange("?")
        for address, data in [(ORIGIN, code), (CFG_ADDRESS, config), (RESULTS, filler)]:
            for offset in range(0, len(data), 0x100):
                chunk = data[offset:offset + 0x100]
                reply = client.exchange("M%x,%x:%s" % (address + offset, len(chunk), chunk.hex()))
                assert reply == "OK", reply
        assert client.exchange("P10=00002700") == "OK"
        assert client.exchange("P11=%08x" % ORIGIN) == "OK"
        client.exchange("D")
    finally:
        client.sock.close()


def run(args, scratch):
    with open(args.netclient, "rb") as f:
        code = f.read()
    server = xvfb.XServer()
    peer = EchoPeer(args.socket_peer)
    quarvel = None
    try:
        quarvel = Quarvel(args.quarvel, args.rom, server, scratch, options=["--net-native"])
        server.find_window("Quarvel")
        wait_for(lambda: "DbgMessage: fake Palm OS ready" in quarvel.output(), "the ready line")
        # The session runs a while before the program starts, as a user's would.
        time.sleep(0.5)
        start_client(quarvel, code, peer.port)
        wait_for(lambda: quarvel.read(DONE, 4) == b"\0\0\0\1", "the client program's end", timeout=30)

        rows = struct.unpack(">%dH" % (2 * len(CALLS)), quarvel.read(ROWS, 4 * len(CALLS)))
        got = {name: (rows[2 * i], rows[2 * i + 1]) for i, name in enumerate(CALLS)}
        expected = {name: (0, 0) for name in CALLS}
        expected["socket"] = (got["socket"][0], 0)  # any handle the redirection hands out
        expected["send"] = expected["receive"] = (len(MESSAGE), 0)
        assert got == expected, "calls (result, *errP): %r" % got
        assert got["socket"][0] not in (0xFFFF, 0xA807), got
        received = quarvel.read(RECEIVED, 8)
        assert received == MESSAGE + b"\xcc" * 3, received
        assert peer.wait_for_line("received") == "received %d" % len(MESSAGE)
        assert quarvel.proc.poll() is None, "quarvel ended"
        print("ok   netlib_client_talks_to_the_host")
        return 0
    except AssertionError as error:
        print("FAIL netlib_client_talks_to_the_host: %s" % error)
        print("program output:\n" + (quarvel.output() if quarvel else ""))
        return 1
    finally:
        if quarvel:
            quarvel.stop()
        peer.stop()
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quarvel", required=True)
    parser.add_argument("--rom", required=True)
    parser.add_argument("--netclient", required=True)
    parser.add_argument("--socket-peer", required=True)
    args = parser.parse_args()
    missing = xvfb.missing_tools()
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return SKIP
    with tempfile.TemporaryDirectory() as scratch:
        return run(args, scratch)


if __name__ == "__main__":
    sys.exit(main())
