#!/usr/bin/env python3
"""quarvel end to end in a real X window (Xvfb): the demo ROM on a Palm m500 or m125 (the ROM
given picks the board).

One run of the program, checked as a person would: the 480 x 660 window shows the demo's
picture and the silkscreen artwork; Ctrl+Shift chords typed with xdotool reach the device as
hardware buttons, which the demo echoes on screen (its marker square) and in its RAM mailbox
(read through the GDB stub, which the run opens on a free loopback port); pen taps are taken
without harm; "quit" on the console ends the program with status 0.

Pen samples go to the session's pen queue, which only the Palm OS event patches drain: the demo
has no Palm OS, so a tap has nothing in the guest to show. The mapping of mouse to pen samples is
covered by the in-process input tests.

Exits 77 (skipped) when Xvfb, xdotool or xwd is missing.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "native"))
import gdbtest  # noqa: E402
import xvfb  # noqa: E402

SKIP = 77
SCALE = 3
SCREEN = 160
SILKSCREEN_TOP = SCREEN * SCALE
LIGHT = (210, 210, 210)
DARK = (0, 0, 0)
SILKSCREEN_BACKGROUND = (187, 187, 187)

# The demo's RAM mailbox and picture (frontend/demo/demo.S).
MAILBOX = 0x400
MAGIC = 0x51444D4F
MARKER = (72, 136, 16)  # left, top, size in device pixels


def demo_pixel_dark(x, y, marker_dark):
    if y < 128:
        return (x // 16 + y // 16) % 2 == 1
    if y < 130:
        return True
    left, top, size = MARKER
    if left <= x < left + size and top <= y < top + size:
        return marker_dark
    return False


def decode_png(path):
    """An 8-bit palette PNG with transparency (the silkscreen artwork) as rows of RGBA."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    position, idat, palette, alpha = 8, b"", [], []
    while position < len(data):
        (length,) = struct.unpack(">I", data[position:position + 4])
        kind, body = data[position + 4:position + 8], data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type = struct.unpack(">IIBB", body[:10])
            assert (depth, colour_type) == (8, 3), "expected an 8-bit palette image"
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            alpha = list(body)
        elif kind == b"IDAT":
            idat += body
    alpha += [255] * (len(palette) - len(alpha))
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(width)
    for y in range(height):
        line = raw[y * (width + 1):(y + 1) * (width + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(width):
            left = row[x - 1] if x else 0
            up = previous[x]
            upper_left = previous[x - 1] if x else 0
            if kind == 1:
                row[x] = (row[x] + left) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + up) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else upper_left
                row[x] = (row[x] + predictor) & 0xFF
        rows.append([palette[i] + (alpha[i],) for i in row])
        previous = row
    return rows


class Quarvel:
    def __init__(self, binary, rom, server, scratch):
        self.log_path = os.path.join(scratch, "quarvel.out")
        self.log = open(self.log_path, "wb")
        env = dict(server.env, SDL_RENDER_DRIVER="software", SDL_VIDEODRIVER="x11")
        self.proc = subprocess.Popen([binary, "--listen", "0", rom], env=env, stdin=subprocess.PIPE,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not re.search(r"debugger listening on port (\d+)", self.output()):
            assert self.proc.poll() is None and time.monotonic() < deadline, "no GDB port: " + self.output()
            time.sleep(0.05)
        self.port = int(re.search(r"debugger listening on port (\d+)", self.output()).group(1))

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def console(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def mailbox(self):
        """The demo's mailbox words, read through the GDB stub (the guest halts meanwhile)."""
        client = gdbtest.RawClient(self.port)
        try:
            client.exchange("?")
            words = bytes.fromhex(client.exchange("m%x,20" % MAILBOX))
            client.exchange("D")
        finally:
            client.sock.close()
        magic, ticks, changes, key_irqs, port_d, keys, wakes, faults, fault_pc = struct.unpack(">IIIIHHIII", words[:32])
        return dict(magic=magic, ticks=ticks, changes=changes, key_irqs=key_irqs, port_d=port_d, keys=keys,
                    wakes=wakes, faults=faults, fault_pc=fault_pc)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def screen_mismatches(image, marker_dark, region=(0, 0, SCREEN, SCREEN)):
    left, top, right, bottom = region
    bad = []
    for y in range(top, bottom):
        for x in range(left, right):
            expected = DARK if demo_pixel_dark(x, y, marker_dark) else LIGHT
            shown = image.rgb(x * SCALE + 1, y * SCALE + 1)
            if shown != expected:
                bad.append((x, y, shown, expected))
    return bad


def wait_for_screen(server, window, marker_dark, timeout=20, marker_only=False):
    left, top, size = MARKER
    region = (left - 1, top - 1, left + size + 1, top + size + 1) if marker_only else (0, 0, SCREEN, SCREEN)
    deadline = time.monotonic() + timeout
    while True:
        image = server.screenshot(window)
        bad = screen_mismatches(image, marker_dark, region)
        if not bad:
            return image
        if time.monotonic() > deadline:
            raise AssertionError("%d device pixels differ from the demo's picture (marker %s), first %r"
                                 % (len(bad), "dark" if marker_dark else "light", bad[:4]))
        time.sleep(0.1)


def check_silkscreen(image, artwork):
    bad = 0
    for y, row in enumerate(artwork):
        for x, (r, g, b, a) in enumerate(row):
            expected = tuple(round((c * a + background * (255 - a)) / 255)
                             for c, background in zip((r, g, b), SILKSCREEN_BACKGROUND))
            shown = image.rgb(x, SILKSCREEN_TOP + y)
            if max(abs(s - e) for s, e in zip(shown, expected)) > 3:
                bad += 1
    assert bad == 0, "%d silkscreen pixels differ from the artwork" % bad


# Ctrl+Shift chords and the hardware buttons they stand for (application buttons 1-4, page
# up and down).
CHORDS = ["u", "i", "o", "p", "Up", "Down"]


def run(args, scratch):
    server = xvfb.XServer()
    quarvel = None
    checks = []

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
        quarvel = Quarvel(args.quarvel, args.rom, server, scratch)
        window = server.find_window("Quarvel")

        def window_shows_demo_and_silkscreen():
            assert server.window_size(window) == (480, 660), server.window_size(window)
            image = wait_for_screen(server, window, marker_dark=True)
            check_silkscreen(image, decode_png(args.silkscreen))
            state = quarvel.mailbox()
            assert state["magic"] == MAGIC and state["faults"] == 0, state
            assert state["ticks"] > 0 and state["wakes"] >= state["ticks"], state

        def buttons_reach_the_guest():
            before = quarvel.mailbox()
            seen = {}
            for key in CHORDS:
                server.key_down(window, "ctrl", "shift", key)
                wait_for_screen(server, window, marker_dark=False, marker_only=True)
                seen[key] = quarvel.mailbox()["keys"]
                # The key first: a chord released modifiers first sends no button release.
                server.key_up(key)
                server.key_up("shift", "ctrl")
                wait_for_screen(server, window, marker_dark=True, marker_only=True)
            wait_for_screen(server, window, marker_dark=True)
            after = quarvel.mailbox()
            assert after["changes"] - before["changes"] == 2 * len(CHORDS), (before, after)
            assert after["keys"] == 0 and after["faults"] == 0, after
            assert all(seen.values()) and len(set(seen.values())) == len(CHORDS), seen

        def pen_taps_are_taken():
            before = quarvel.mailbox()
            for x, y in ((240, 240), (40, 530), (440, 610)):  # screen, home and find icons
                server.click(window, x, y)
            # The guest goes on ticking (a loaded machine may hold it back for a while).
            deadline = time.monotonic() + 20
            while True:
                time.sleep(0.2)
                after = quarvel.mailbox()
                if after["ticks"] > before["ticks"] or time.monotonic() > deadline:
                    break
            assert after["ticks"] > before["ticks"] and after["faults"] == 0, (before, after)
            wait_for_screen(server, window, marker_dark=True, timeout=1)

        def quit_ends_with_status_0():
            quarvel.console("quit")
            status = quarvel.proc.wait(timeout=10)
            assert status == 0, (status, quarvel.output())

        check("window shows the demo and the silkscreen", window_shows_demo_and_silkscreen)
        check("hardware-button chords reach the guest", buttons_reach_the_guest)
        check("pen taps are taken", pen_taps_are_taken)
        check("quit ends with status 0", quit_ends_with_status_0)
    finally:
        if quarvel:
            quarvel.stop()
        server.stop()
    failed = sum(1 for _, error in checks if error)
    print("%d passed, %d failed" % (len(checks) - failed, failed))
    if failed and quarvel:
        print(quarvel.output()[-2000:])
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quarvel", required=True)
    parser.add_argument("--rom", required=True)
    parser.add_argument("--silkscreen", required=True)
    args = parser.parse_args()
    missing = xvfb.missing_tools()
    if missing:
        print("skipped: %s not installed" % ", ".join(missing))
        return SKIP
    with tempfile.TemporaryDirectory() as scratch:
        return run(args, scratch)


if __name__ == "__main__":
    sys.exit(main())
