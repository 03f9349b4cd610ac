#!/usr/bin/env python3
"""Application debugging end to end: quarvel runs the demo ROM on the Palm m500 with
--listen 0 --wait-for-attach (SDL's dummy video driver). A raw client attaches and writes the
.text of an application ELF file (68000, linked at 0) into RAM at 0x2000, as Palm OS would have
loaded it; the console's "debug-set-app" finds the code there and the stub answers "qOffsets"
with the relocation. gdb-multiarch then attaches with the ELF file and shows its symbols at the
relocated addresses; while it is attached the console refuses "switch-image".

Exits 77 (skipped) when gdb-multiarch is missing, after the raw client's part.
"""
import argparse
import os
import re
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdbtest import SCRATCH, Program, RawClient, run  # noqa: E402


def start(args):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_RENDER_DRIVER="software")
    return Program([args.quarvel, "--listen", "0", "--wait-for-attach", args.rom], env=env, console=True)


def wait_for(program, expected, since, timeout=10):
    """Reads standard output until what came after offset `since` matches `expected`."""
    deadline = time.monotonic() + timeout
    pattern = re.compile(expected, re.M)
    while not pattern.search(program.out[since:].decode(errors="replace")):
        remaining = deadline - time.monotonic()
        ready, _, _ = select.select([program.proc.stdout], [], [], max(remaining, 0))
        chunk = os.read(program.proc.stdout.fileno(), 4096) if ready else b""
        if not chunk:
            raise AssertionError("no %r; got %r" % (expected, program.out[since:]))
        program.out += chunk
    return program.out[since:].decode(errors="replace")


def type_line(program, line, expected, timeout=10):
    """Types a console line and waits until standard output matches `expected`."""
    since = len(program.out)
    program.proc.stdin.write(line.encode() + b"\n")
    program.proc.stdin.flush()
    return wait_for(program, expected, since, timeout)


def write_text(client, text):
    for offset in range(0, len(text), 256):
        chunk = text[offset:offset + 256]
        assert client.exchange("M%x,%x:%s" % (SCRATCH + offset, len(chunk), chunk.hex())) == "OK"


def load_app(args, quarvel):
    """The raw client's part: the code in RAM, the console's commands, qOffsets; detaches."""
    with open(args.text, "rb") as f:
        text = f.read()
    client = RawClient(quarvel.port)
    assert client.exchange("?") == "S02"
    write_text(client, text)
    type_line(quarvel, "debug-set-app %s" % args.elf,
              r"found \.text relocated by %d bytes\nset break mode to app-only$" % SCRATCH)
    type_line(quarvel, "debug-info", r"break mode: app-only: 0x%08x - 0x%08x\ndebugger connected$"
              % (SCRATCH, SCRATCH + len(text)))
    assert client.exchange("qOffsets") == "Text=%x;Data=%x;Bss=%x" % (SCRATCH, SCRATCH, SCRATCH)
    client.packet("D")
    assert client.reply() == "OK"
    assert client.closed()


def symbol_address(output, name):
    found = re.findall(r'Symbol "%s" is (?:a function )?at (?:address )?(0x[0-9a-f]+)' % name, output)
    assert len(found) == 2, output
    return [int(address, 16) for address in found]


def test_gdb(args, scratch):
    """gdb-multiarch attaches, relocates the symbols by qOffsets and holds the connection
    while the console refuses "switch-image"."""
    quarvel = start(args)
    try:
        load_app(args, quarvel)
        script = os.path.join(scratch, "app.gdb")
        with open(script, "w") as f:
            f.write("set architecture m68k\nset pagination off\nset confirm off\n"
                    "info address app_step\ntarget remote 127.0.0.1:%d\ninfo address app_step\n"
                    "python import time; time.sleep(5)\ndetach\n" % quarvel.port)
        since = len(quarvel.out)
        gdb = subprocess.Popen(["gdb-multiarch", "-nx", "-batch", "-x", script, args.elf], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True)
        try:
            wait_for(quarvel, r"debugger connected$", since)
            type_line(quarvel, "switch-image %s" % args.rom,
                      r"this command is not available while a debugger is connected$")
            output, _ = gdb.communicate(timeout=60)
        finally:
            if gdb.poll() is None:
                gdb.kill()
        assert gdb.returncode == 0, output
        linked, relocated = symbol_address(output, "app_step")
        assert relocated == linked + SCRATCH, output
        type_line(quarvel, "debug-info", r"debugger disconnected$")
    finally:
        status, out, err = quarvel.finish(b"quit\n")
    assert status == 0, (status, out, err)


def test_raw_client(args, scratch):
    quarvel = start(args)
    try:
        load_app(args, quarvel)
    finally:
        status, out, err = quarvel.finish(b"quit\n")
    assert status == 0, (status, out, err)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quarvel", required=True)
    parser.add_argument("--rom", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--text", required=True)
    return run((test_gdb, test_raw_client), parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
