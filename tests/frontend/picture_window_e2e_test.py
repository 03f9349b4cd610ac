#!/usr/bin/env python3
"""quarvel end to end in a real X window (Xvfb): a test ROM's picture in the window, every device
pixel checked. The pictures:

- checkerboard: tests/emulator/roms/ez_demo.S at 1 bit per pixel (squares of 16, dark where
  x / 16 + y / 16 is odd) on an EZ or 328 board;
- bars: tests/emulator/roms/sz_demo.S's eight RGB 5-6-5 colour bars on an SZ board;
- colour, colour-engine: frontend/demo/colour.S's RGB 5-6-5 gradient on a board with an external
  LCD controller, the colours as the controllers widen them; with the engine, the MediaQ's square
  and lines on top;
- colour-table: colour.S at 8 bits per pixel on the Palm IIIc's SED1375, pixel x ^ y of the
  table colour-iiic.S loads (four bits of each channel, widened by 17).

With --doubled the controller shows the picture at twice its size (the i710's and PacifiC's
MediaQ on their 320 x 320 screens): every pixel of the doubled picture is checked.

With --device-id the program is started with that option and must say it uses that device.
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
# The window's colours of a 1-bit pixel, off and on.
LIGHT = (210, 210, 210)
DARK = (0, 0, 0)
BARS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0), (255, 255, 0), (0, 255, 255),
        (255, 0, 255)]


def widen(field, bits):
    """A 5- or 6-bit channel to 8 bits, the freed low bits taken from the field's own low bits."""
    spare = 8 - bits
    return field << spare | (field & ((1 << spare) - 1))


def colour_pixel(x, y, engine):
    value = (x >> 3) << 11 | (y >> 2) << 5 | ((x ^ y) & 31)
    if engine:
        if 60 <= x < 100 and 60 <= y < 100:
            value = 0xFFE0
        elif y == 150 and 10 <= x < 150:
            value = 0x001F
        elif x == 150 and 10 <= y < 150:
            value = 0xF800
    return widen(value >> 11, 5), widen((value >> 5) & 0x3F, 6), widen(value & 0x1F, 5)


def table_pixel(x, y):
    i = x ^ y
    return (i >> 4) * 17, (i & 15) * 17, (15 - (i >> 4)) * 17


def expected_pixel(picture, x, y, width):
    if picture == "checkerboard":
        return DARK if (x // 16 + y // 16) % 2 else LIGHT
    if picture == "bars":
        return BARS[x // (width // 8)]
    if picture == "colour-table":
        return table_pixel(x, y)
    return colour_pixel(x, y, picture == "colour-engine")


def mismatches(image, args, scale):
    """(x, y, shown, expected) of each screen pixel that differs, taken at the middle of its
    square in the window; a doubled picture's pixels are each checked."""
    bad = []
    doubling = 2 if args.doubled else 1
    step = scale // doubling
    for y in range(args.lines * doubling):
        for x in range(args.width * doubling):
            shown = image.rgb(x * step + step // 2, y * step + step // 2)
            expected = expected_pixel(args.picture, x // doubling, y // doubling, args.width)
            if shown != expected:
                bad.append((x, y, shown, expected))
    return bad


def run(args, scratch):
    server = xvfb.XServer()
    log_path = os.path.join(scratch, "quarvel.out")
    log = open(log_path, "wb")
    env = dict(server.env, SDL_RENDER_DRIVER="software", SDL_VIDEODRIVER="x11")
    device = ["--device-id", args.device_id] if args.device_id else []
    proc = subprocess.Popen([args.quarvel] + device + [args.rom], env=env, stdin=subprocess.PIPE, stdout=log,
                            stderr=subprocess.STDOUT)

    def output():
        with open(log_path, "rb") as f:
            return f.read().decode(errors="replace")

    try:
        window = server.find_window("Quarvel")
        if args.device_id:
            assert "using device: %s\n" % args.device_id in output(), output()
        size = server.window_size(window)
        if args.window:
            assert size == tuple(int(n) for n in args.window.split("x")), size
        scale = size[0] // args.width
        assert scale >= 1 and size[0] == scale * args.width, (size, args.width)
        assert not args.doubled or scale % 2 == 0, (size, args.width)
        # A loaded machine may take a while to start the program and draw.
        deadline = time.monotonic() + 30
        while True:
            bad = mismatches(server.screenshot(window), args, scale)
            if not bad:
                break
            if time.monotonic() > deadline:
                raise AssertionError("%d device pixels differ from the %s, first %r" % (len(bad), args.picture, bad[:4]))
            time.sleep(0.2)
        print("ok   the window shows the %s" % args.picture)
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
    parser.add_argument("--picture", choices=("checkerboard", "bars", "colour", "colour-engine", "colour-table"), required=True)
    parser.add_argument("--device-id")
    parser.add_argument("--width", type=int, default=160)
    parser.add_argument("--lines", type=int, default=160)
    parser.add_argument("--window", help="the window's size, WIDTHxHEIGHT")
    parser.add_argument("--doubled", action="store_true", help="the controller doubles the picture")
    args = parser.parse_args()
    missing = xvfb.missing_tools()
    if missing:
        print("skipped: %s not installed" % ", ".join(missing))
        return SKIP
    with tempfile.TemporaryDirectory() as scratch:
        return run(args, scratch)


if __name__ == "__main__":
    sys.exit(main())
