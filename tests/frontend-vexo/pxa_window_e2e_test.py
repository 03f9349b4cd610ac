#!/usr/bin/env python3
"""quarvel-vexo end to end under Xvfb on the PXA test ROM: the picture in the window, a hard key
and a pen tap changing it, an SD card mounted and unmounted at the console, and a saved session
that restarts with the same picture and the same device registers. Exits 77 (skipped) when Xvfb
or xdotool is missing."""
import os
import random
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "frontend"))
sys.path.insert(0, os.path.join(HERE, "..", "soc"))
sys.path.insert(0, HERE)  # before ../frontend, which has a window_e2e_test of its own
import pxa_test_rom as rom  # noqa: E402
import xvfb  # noqa: E402
from window_e2e_test import Vexo, main, report  # noqa: E402

SCALE, SILK = 2, 120  # display type 5: 320 x 320 with a silkscreen of 120 lines

# Samples over the whole frame, every key box and the strip; the pen dot is added per check.
SAMPLES = sorted({(x, y) for x in range(0, rom.WIDTH, 29) for y in range(0, rom.HEIGHT, 23)}
                 | {(rom.key_box(k)[0] + 11, 300) for k in range(1, 11)}
                 | {(5, 3), (rom.WIDTH - 1, rom.HEIGHT - 1)})


def mismatches(image, state, extra=()):
    expected = rom.picture_565(**state)
    return [(x, y) for x, y in list(SAMPLES) + list(extra)
            if image.rgb(SCALE * x + 1, SCALE * y + 1) != rom.rgb(expected[y][x])]


def wait_for_picture(server, window, state, extra=(), timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        wrong = mismatches(server.screenshot(window), state, extra)
        if not wrong:
            return
        if time.monotonic() > deadline:
            raise AssertionError("%s: %d of %d samples differ, first %s"
                                 % (state, len(wrong), len(SAMPLES) + len(extra), wrong[:3]))
        time.sleep(0.1)


def session_regions(path):
    """The RAM and the savestate of a version-4 session image."""
    with open(path, "rb") as f:
        data = f.read()
    words = struct.unpack_from("<10I", data)
    assert words[:2] == (0x19800819, 4), words[:2]
    lengths = words[5:10]  # metadata, NOR, NAND, RAM, savestate
    body = zlib.decompress(data[40:])
    assert len(body) == sum(lengths)
    start = sum(lengths[:3])
    return body[start:start + lengths[3]], body[start + lengths[3]:]


def chunks(savestate):
    """{chunk id: words, the version word first}."""
    count, = struct.unpack_from("<I", savestate)
    table = struct.unpack_from("<%dI" % (2 * count), savestate, 4)
    offset = 4 + 8 * count
    result = {}
    for i in range(count):
        ident, size = table[2 * i], table[2 * i + 1]
        result[ident] = struct.unpack_from("<%dI" % size, savestate, offset)
        offset += 4 * size
    return result


def registers(savestate):
    """Device registers that stay put while the ROM sleeps between timer ticks with no input:
    GPIO, MMC and WM9712L whole; the interrupt controller's mask and level words (the pending
    word follows the timer); the LCD's control registers (its DMA phase runs on)."""
    c = chunks(savestate)
    return {"gpio": c[0x50], "mmc": c[0x100], "wm9712L": c[0x140], "ic": c[0x70][13:15],
            "lcd": c[0x80][1:9]}


def mailbox(ram):
    return rom.Mailbox(list(struct.unpack_from("<%dI" % len(rom.FIELDS), ram)))


def frame(ram):
    return ram[0x100000:0x100000 + rom.WIDTH * rom.HEIGHT * 2]


def run(args, scratch):
    server = xvfb.XServer()
    check = xvfb.Checks()
    running = []

    def start(image):
        vexo = Vexo(args.vexo, image, server, scratch)
        running.append(vexo)
        return vexo

    def save_session(vexo, name):
        path = os.path.join(scratch, name)
        vexo.console("save-session " + path)
        deadline = time.monotonic() + 10
        while not os.path.exists(path):
            assert time.monotonic() < deadline, "no %s: %s" % (name, vexo.output())
            time.sleep(0.05)
        return path

    def save(vexo, name):
        path = save_session(vexo, name)
        vexo.console("quit")
        status = vexo.proc.wait(timeout=10)
        assert status == 0, (status, vexo.output())
        return path

    dot = (61, 97)
    sessions = {}
    try:
        def picture_keys_and_pen():
            vexo = start(args.rom)
            window = vexo.window(server)
            size = server.window_size(window)
            assert size == (SCALE * rom.WIDTH, SCALE * (rom.HEIGHT + SILK)), size
            wait_for_picture(server, window, {})
            server.key_down(window, "F2")  # hard key 2
            wait_for_picture(server, window, {"keys": {2}})
            server.key_up("F2")
            wait_for_picture(server, window, {})
            server.click(window, SCALE * dot[0] + 1, SCALE * dot[1] + 1)
            around = [(dot[0] + dx, dot[1] + dy) for dx in (-2, -1, 0, 1, 2) for dy in (-2, 0, 2)]
            wait_for_picture(server, window, {"dots": [dot]}, around)
            # The dot shows while the pen is down; the ROM sees it lifted a few ticks later, later
            # still on a slow host. A session saved before then would restart with the pen down
            # in its mailbox and see it up at once.
            deadline = time.monotonic() + 10
            while mailbox(session_regions(save_session(vexo, "pen.session"))[0]).pen != rom.PEN_UP:
                assert time.monotonic() < deadline, "the ROM never saw the pen lifted: %s" % vexo.output()
                os.remove(os.path.join(scratch, "pen.session"))
                time.sleep(0.1)
            sessions["first"] = save(vexo, "first.session")

        def restart_on_the_session():
            vexo = start(sessions["first"])
            window = vexo.window(server)
            wait_for_picture(server, window, {"dots": [dot]}, [dot])
            time.sleep(0.5)  # ticks go by before the second save
            second = save(vexo, "second.session")
            ram1, state1 = session_regions(sessions["first"])
            ram2, state2 = session_regions(second)
            assert frame(ram1) == frame(ram2), "the frame buffers differ"
            box1, box2 = mailbox(ram1), mailbox(ram2)
            assert box1.magic == rom.MAGIC_RUNNING, box1
            assert box2.ticks > box1.ticks, (box1.ticks, box2.ticks)
            same = ("magic", "keys", "presses", "pen", "samples", "codec_id", "sd", "fault")
            assert [getattr(box1, f) for f in same] == [getattr(box2, f) for f in same], (box1, box2)
            r1, r2 = registers(state1), registers(state2)
            assert r1 == r2, {name: (r1[name], r2[name]) for name in r1 if r1[name] != r2[name]}

        def card_mounted_at_the_console():
            rng = random.Random(47)
            image = bytes(rng.getrandbits(8) for _ in range(128 * 512))
            card = os.path.join(scratch, "card.img")
            with open(card, "wb") as f:
                f.write(image)
            vexo = start(args.rom)
            window = vexo.window(server)
            wait_for_picture(server, window, {})
            vexo.console("mount " + card)
            wait_for_picture(server, window, {"card": "ok"})
            vexo.console("unmount")
            wait_for_picture(server, window, {})
            box = mailbox(session_regions(save(vexo, "card.session"))[0])
            assert box.sd == 0, box  # the card is gone; what was read stays
            assert (box.sd_crc0, box.sd_crc12) == (zlib.crc32(image[:512]), zlib.crc32(image[512:1536])), box
            with open(card, "rb") as f:
                assert f.read() == image, "the card image changed"

        check("the window shows the picture; a hard key and a tap change it", picture_keys_and_pen)
        check("a card mounted at the console is read, and unmounting it greys the strip",
              card_mounted_at_the_console)
        check("a restart on the saved session shows the same picture and registers", restart_on_the_session)
    finally:
        for vexo in running:
            vexo.stop()
        server.stop()
    return report(check, running)


if __name__ == "__main__":
    sys.exit(main(run))
