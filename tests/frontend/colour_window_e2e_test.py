#!/usr/bin/env python3
"""quarvel end to end in a real X window (Xvfb): the colour demo ROM on a board with an external
LCD controller (the ROM given picks the board). The window must show the demo's colour picture
(frontend/demo/colour.S), every device pixel in the colour the controller's RGB565 widening gives;
"quit" on the console then ends the program with status 0.

Exits 77 (skipped) when Xvfb, xdotool or xwd is missing.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xvfb  # noqa: E402

SKIP = 77
SCALE = 3
SCREEN = 160


def widen(field, bits):
    """A 5- or 6-bit channel to 8 bits, the freed low bits taken from the field's own low bits."""
    spare = 8 - bits
    return field << spare | (field & ((1 << spare) - 1))


def demo_pixel(x, y, engine):
    """The RGB of device pixel (x, y): colour.S's gradient, and with the MediaQ engine its square
    and lines on top."""
    value = (x >> 3) << 11 | (y >> 2) << 5 | ((x ^ y) & 31)
    if engine:
        if 60 <= x < 100 and 60 <= y < 100:
            value = 0xFFE0
        elif y == 150 and 10 <= x < 150:
            value = 0x001F
        elif x == 150 and 10 <= y < 150:
            value = 0xF800
    return widen(value >> 11, 5), widen((value >> 5) & 0x3F, 6), widen(value & 0x1F, 5)


def mismatches(image, engine):
    bad = []
    for y in range(SCREEN):
        for x in range(SCREEN):
            expected = demo_pixel(x, y, engine)
            shown = image.rgb(x * SCALE + 1, y * SCALE + 1)
            if shown != expected:
                bad.append((x, y, shown, expected))
    return bad


def run(args, scratch):
    server = xvfb.XServer()
    log_path = os.path.join(scratch, "quarvel.out")
    log = open(log_path, "wb")
    env = dict(server.env, SDL_RENDER_DRIVER="software", SDL_VIDEODRIVER="x11")
    proc = subprocess.Popen([args.quarvel, args.rom], env=env, stdin=subprocess.PIPE, stdout=log,
                            stderr=subprocess.STDOUT)

    def output():
        with open(log_path, "rb") as f:
            return f.read().decode(errors="replace")

    try:
        window = server.find_window("Quarvel")
        size = server.window_size(window)
        assert size == (480, 660), size
        deadline = time.monotonic() + 10
        while True:
            bad = mismatches(server.screenshot(window), args.engine)
            if not bad:
                break
            if time.monotonic() > deadline:
                raise AssertionError("%d device pixels differ from the colour demo, first %r" % (len(bad), bad[:4]))
            time.sleep(0.2)
        print("ok   window shows the colour picture")
        proc.stdin.write(b"quit\n")
        proc.stdin.flush()
        status = proc.wait(timeout=10)
        assert status == 0, status
        print("ok   quit ends with status 0")
        return 0
    except Exception as error:  # noqa: BLE001 - every failure is reported the same way
        print("FAIL %s" % error)
        print(output()[-2000:])
        return 1
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        log.close()
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quarvel", required=True)
    parser.add_argument("--rom", required=True)
    parser.add_argument("--engine", action="store_true", help="the board's MediaQ engine draws on top")
    args = parser.parse_args()
    missing = xvfb.missing_tools()
    if missing:
        print("skipped: %s not installed" % ", ".join(missing))
        return SKIP
    with tempfile.TemporaryDirectory() as scratch:
        return run(args, scratch)


if __name__ == "__main__":
    sys.exit(main())
