#!/usr/bin/env python3
"""quarvel end to end in a real X window (Xvfb): `quarvel --device-id <id> <rom>` with one of the
synthetic programs of tests/emulator/roms on an EZ, 328 or SZ board (ez_demo.S's checkerboard at
1 bit per pixel, sz_demo.S's colour bars at 16 bits). The program prints the device it was given,
the window shows the program's picture in every device pixel, and "quit" on the console ends it
with status 0.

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
# The window's colours of a 1-bit pixel, off and on.
LIGHT = (210, 210, 210)
DARK = (0, 0, 0)
BARS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0), (255, 255, 0), (0, 255, 255),
        (255, 0, 255)]


def expected_pixel(picture, x, y, width):
    if picture == "checkerboard":
        return DARK if (x // 16 + y // 16) % 2 else LIGHT
    return BARS[x // (width // 8)]


def mismatches(image, args, scale):
    bad = []
    for y in range(args.lines):
        for x in range(args.width):
            shown = image.rgb(x * scale + scale // 2, y * scale + scale // 2)
            expected = expected_pixel(args.picture, x, y, args.width)
            if shown != expected:
                bad.append((x, y, shown, expected))
    return bad


def run(args, scratch):
    server = xvfb.XServer()
    log_path = os.path.join(scratch, "quarvel.out")
    log = open(log_path, "wb")
    env = dict(server.env, SDL_RENDER_DRIVER="software", SDL_VIDEODRIVER="x11")
    proc = subprocess.Popen([args.quarvel, "--device-id", args.device_id, args.rom], env=env, stdin=subprocess.PIPE,
                            stdout=log, stderr=subprocess.STDOUT)

    def output():
        with open(log_path, "rb") as f:
            return f.read().decode(errors="replace")

    try:
        window = server.find_window("Quarvel")
        assert "using device: %s\n" % args.device_id in output(), output()
        width, _height = server.window_size(window)
        scale = width // args.width
        assert scale >= 1 and width == scale * args.width, (width, args.width)
        deadline = time.monotonic() + 10
        while True:
            bad = mismatches(server.screenshot(window), args, scale)
            if not bad:
                break
            if time.monotonic() > deadline:
                raise AssertionError("%d device pixels differ from the %s, first %r" % (len(bad), args.picture, bad[:4]))
            time.sleep(0.2)
        print("ok   %s shows the %s" % (args.device_id, args.picture))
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
    parser.add_argument("--device-id", required=True)
    parser.add_argument("--rom", required=True)
    parser.add_argument("--picture", choices=("checkerboard", "bars"), required=True)
    parser.add_argument("--width", type=int, default=160)
    parser.add_argument("--lines", type=int, default=160)
    args = parser.parse_args()
    missing = xvfb.missing_tools()
    if missing:
        print("skipped: %s not installed" % ", ".join(missing))
        return SKIP
    with tempfile.TemporaryDirectory() as scratch:
        return run(args, scratch)


if __name__ == "__main__":
    sys.exit(main())
