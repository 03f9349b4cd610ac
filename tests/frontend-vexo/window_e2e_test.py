#!/usr/bin/env python3
"""quarvel-vexo end to end under Xvfb on the Ostrel test ROM: the picture in the window, keys
and pen taps reaching the guest, a script that quits, closing the window, and --gdb opening no
socket. Exits 77 (skipped) when Xvfb or xdotool is missing."""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "frontend"))
import xvfb  # noqa: E402

SKIP = 77
WIDTH, HEIGHT, SILK, SCALE = 320, 480, 0, 2  # the Ostrel default display, type 6


def expected_rgb(x, y, depth):
    """The test ROM's frame buffer (its source documents it): byte i of line y is (i + 3y) & 0xFF."""
    def byte(i):
        return (i + 3 * y) & 0xFF
    if depth == 4:
        word = byte(2 * x) | byte(2 * x + 1) << 8
        r, g, b = word >> 11, (word >> 5) & 63, word & 31
        return (r * 8 + r // 4, g * 4 + g // 16, b * 8 + b // 4)
    bits = 1 << depth
    per_byte = 8 // bits
    k = (byte(x // per_byte) >> (bits * (x % per_byte))) & ((1 << bits) - 1)
    return ((k * 3) & 0xFF, (k * 5) & 0xFF, (k * 7) & 0xFF)


def tcp_listeners(pid):
    """The local addresses (as /proc/net/tcp* writes them) of the TCP sockets process `pid`
    listens on: its own, whatever else on the machine listens."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # 0A: listening
                    found.append(fields[1])
    return found


SAMPLES = [(x, y) for x in range(0, WIDTH, 37) for y in range(0, HEIGHT, 41)] + [(WIDTH - 1, HEIGHT - 1)]


def mismatches(image, depth):
    return [(x, y) for x, y in SAMPLES
            if image.rgb(SCALE * x + 1, SCALE * y + 1) != expected_rgb(x, y, depth)]


def wait_for_picture(server, window, depth, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        wrong = mismatches(server.screenshot(window), depth)
        if not wrong:
            return
        if time.monotonic() > deadline:
            raise AssertionError("depth %d: %d of %d samples differ, first %s" % (depth, len(wrong), len(SAMPLES), wrong[:3]))
        time.sleep(0.1)


class Vexo:
    def __init__(self, binary, rom, server, scratch, *options, stdin=subprocess.PIPE):
        self.log_path = os.path.join(scratch, "vexo-%d.out" % time.monotonic_ns())
        self.log = open(self.log_path, "wb")
        env = dict(server.env, SDL_RENDER_DRIVER="software", SDL_VIDEODRIVER="x11")
        self.proc = subprocess.Popen([binary, rom, "--no-sound", *options], env=env, stdin=stdin,
                                     stdout=self.log, stderr=subprocess.STDOUT, cwd=scratch)

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_for(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while text not in self.output():
            assert self.proc.poll() is None, "exited before %r: %s" % (text, self.output())
            assert time.monotonic() < deadline, "no %r in: %s" % (text, self.output())
            time.sleep(0.05)

    def console(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def window(self, server):
        """The program's window, looked for once the console has answered a line. While SDL sets
        up the window and its renderer it maps windows of the program's own and destroys them
        again (a window found then is gone a moment later, seen on a loaded host); the console
        starts after that, when the window the program keeps is there."""
        self.console("mount")
        self.wait_for("usage: mount <image>\n")
        return server.find_window_of(self.proc.pid)

    def stop(self):
        self.status = self.proc.poll()  # None: it was still running and is killed here
        if self.status is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def run(args, scratch):
    server = xvfb.XServer()
    check = xvfb.Checks()
    running = []

    def start(*options, stdin=subprocess.PIPE):
        vexo = Vexo(args.vexo, args.rom, server, scratch, *options, stdin=stdin)
        running.append(vexo)
        return vexo

    try:
        def script_quit_exits_0():
            with open(os.path.join(scratch, "quit.txt"), "w") as f:
                f.write("# ends the program\nquit\n")
            vexo = start("--script", "quit.txt", stdin=subprocess.DEVNULL)
            status = vexo.proc.wait(timeout=20)
            assert status == 0, (status, vexo.output())
            assert "\nboot\n" in vexo.output(), vexo.output()

        def window_shows_the_rom_and_takes_input():
            vexo = start()
            window = vexo.window(server)
            size = server.window_size(window)
            assert size == (SCALE * WIDTH, SCALE * (HEIGHT + SILK)), size
            vexo.wait_for("run\n")
            wait_for_picture(server, window, 4)
            server.key_down(window, "F1")
            vexo.wait_for("K 00000008\n")
            server.key_up("F1")
            vexo.wait_for("K 00000000\n")
            wait_for_picture(server, window, 0)  # a key press moves the ROM to depth 0
            server.click(window, 21, 41)
            vexo.wait_for("T 0014000a\n")
            vexo.wait_for("T ffffffff\n")
            xvfb.close_window(server, window)
            status = vexo.proc.wait(timeout=10)
            assert status == 0, (status, vexo.output())

        def gdb_opens_no_socket():
            vexo = start("--gdb", "1234")
            vexo.wait_for("run\n")  # the device runs: start-up is over
            # Its own sockets only: another program on the machine may well listen on 1234.
            assert tcp_listeners(vexo.proc.pid) == [], tcp_listeners(vexo.proc.pid)
            vexo.console("quit")
            status = vexo.proc.wait(timeout=10)
            assert status == 0, (status, vexo.output())

        check("a script that quits exits with status 0", script_quit_exits_0)
        check("the window shows the ROM, takes keys and taps, and closes with status 0",
              window_shows_the_rom_and_takes_input)
        check("--gdb opens no socket", gdb_opens_no_socket)
    finally:
        for vexo in running:
            vexo.stop()
        server.stop()
    return report(check, running)


def report(check, running):
    """The summary line and, after a failure, each run's output; the exit status of the test."""
    failed = check.failed()
    if failed:
        for vexo in running:
            print("--- %s: exit status %s" % (" ".join(vexo.proc.args[1:]), vexo.status))
            print(vexo.output()[-1500:])
    return 1 if failed else 0


def main(run):
    """Runs `run(args, scratch)` with --vexo and --rom from the command line in a scratch
    folder; 77 (skipped) without Xvfb or xdotool."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--vexo", required=True)
    parser.add_argument("--rom", required=True)
    args = parser.parse_args()
    if xvfb.skipped():
        return SKIP
    with tempfile.TemporaryDirectory() as scratch:
        return run(args, scratch)


if __name__ == "__main__":
    sys.exit(main(run))
