"""A private X server for end-to-end tests: Xvfb on a free display, window look-up, synthetic
input through xdotool (XTEST) and window screenshots through xwd, decoded here.

Every wait is bounded, so a window that never appears fails the test instead of hanging it.
"""
import os
import shutil
import struct
import subprocess
import time

import headless

TOOLS = ("Xvfb", "xdotool", "xwd")


def missing_tools():
    return [tool for tool in TOOLS if shutil.which(tool) is None]


class XServer:
    def __init__(self, width=800, height=1000):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=headless.default_signals)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(16)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.stop()
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def run(self, *args, timeout=10):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=timeout,
                                stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (" ".join(args), result.returncode, result.stderr))
        return result.stdout

    def find_window(self, name, timeout=15):
        """The id of the first mapped window titled `name`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name], env=self.env,
                                   capture_output=True, text=True, timeout=10, stdin=subprocess.DEVNULL)
            ids = found.stdout.split()
            if ids:
                return ids[0]
            time.sleep(0.1)
        # What there is instead, for the failure message.
        names = []
        listing = subprocess.run(["xdotool", "search", "--name", "."], env=self.env, capture_output=True, text=True,
                                 timeout=10, stdin=subprocess.DEVNULL)
        for window in listing.stdout.split()[:20]:
            title = subprocess.run(["xdotool", "getwindowname", window], env=self.env, capture_output=True,
                                   text=True, timeout=10, stdin=subprocess.DEVNULL)
            names.append("%s %r" % (window, title.stdout.strip()))
        raise AssertionError("no window %r appeared (last search: %r; windows: %s)"
                             % (name, found.stderr.strip(), ", ".join(names) or "none"))

    def find_window_of(self, pid, timeout=15):
        """The id of the first mapped window of process `pid` (_NET_WM_PID). Unlike a search by
        name it holds while the title changes: this xdotool cannot read a UTF8_STRING WM_NAME,
        which SDL writes for every title after the first. SDL maps and destroys windows of the
        process while it sets up: look once the program is past that."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=self.env,
                                   capture_output=True, text=True, timeout=10, stdin=subprocess.DEVNULL)
            ids = found.stdout.split()
            if ids:
                return ids[0]
            time.sleep(0.1)
        raise AssertionError("no window of process %d appeared" % pid)

    def window_size(self, window):
        shell = self.run("xdotool", "getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in shell.split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def key_down(self, window, *keys):
        # XTEST events go to the focused window; without a window manager focus must be given.
        self.run("xdotool", "windowfocus", "--sync", window)
        self.run("xdotool", "keydown", *keys)

    def key_up(self, *keys):
        self.run("xdotool", "keyup", *keys)

    def click(self, window, x, y):
        self.run("xdotool", "mousemove", "--window", window, "--sync", str(x), str(y))
        self.run("xdotool", "click", "1")

    def screenshot(self, window, timeout=3):
        """The window's picture. A dump that comes back empty (xwd could not read the window: seen
        once in a while right after a window appeared) is taken again within `timeout`; the
        failure names what xwd said."""
        deadline = time.monotonic() + timeout
        while True:
            done = subprocess.run(["xwd", "-silent", "-id", window], env=self.env, capture_output=True, timeout=10,
                                  stdin=subprocess.DEVNULL)
            if len(done.stdout) >= 100 or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        if len(done.stdout) < 100:
            raise AssertionError("xwd wrote no image of window %s (exit status %d): %s"
                                 % (window, done.returncode, done.stderr.decode(errors="replace").strip()))
        return XwdImage(done.stdout)


class XwdImage:
    """A ZPixmap XWD dump (X11 window dump, format version 7) of a true-colour window."""

    def __init__(self, data):
        if len(data) < 100:
            raise AssertionError("xwd wrote no image")
        fields = struct.unpack(">25I", data[:100])
        (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order, _unit, _bit_order,
         _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_per_rgb,
         _entries, ncolors) = fields[:20]
        if version != 7 or pixmap_format != 2 or bits_per_pixel != 32 or depth < 24:
            raise AssertionError("unexpected xwd image: version %d format %d depth %d bpp %d"
                                 % (version, pixmap_format, depth, bits_per_pixel))
        self.width, self.height = width, height
        self.bytes_per_line = bytes_per_line
        self.order = "<" if byte_order == 0 else ">"
        self.pixels = data[header_size + 12 * ncolors:]
        if len(self.pixels) < bytes_per_line * height:
            raise AssertionError("xwd image is truncated")
        self.masks = [(mask, (mask & -mask).bit_length() - 1) for mask in (red_mask, green_mask, blue_mask)]

    def rgb(self, x, y):
        (value,) = struct.unpack_from(self.order + "I", self.pixels, y * self.bytes_per_line + 4 * x)
        return tuple((value & mask) >> shift for mask, shift in self.masks)


def close_window(server, window):
    """Asks the window to close as a window manager would: a WM_DELETE_WINDOW client message
    (xdotool's windowclose destroys the window instead)."""
    import ctypes

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    display = x11.XOpenDisplay(server.display.encode())
    if not display:
        raise AssertionError("cannot open display " + server.display)
    try:
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(window)
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        if not x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event)):
            raise AssertionError("XSendEvent failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


class Checks:
    """Named checks of one end-to-end run: each prints "ok" or "FAIL" with its time, and a
    failure does not stop the ones after it."""

    def __init__(self):
        self.results = []

    def __call__(self, name, function):
        started = time.monotonic()
        try:
            function()
            self.results.append((name, None))
            print("ok   %s (%.1f s)" % (name, time.monotonic() - started))
        except Exception as error:  # noqa: BLE001 - every failure is reported the same way
            self.results.append((name, error))
            print("FAIL %s: %s" % (name, error))

    def failed(self):
        """Prints the summary line; the number of failed checks."""
        failed = sum(1 for _, error in self.results if error)
        print("%d passed, %d failed" % (len(self.results) - failed, failed))
        return failed


def skipped():
    """Says so and is true when a tool the tests need is missing (they then exit 77)."""
    missing = missing_tools()
    if missing:
        print("skipped: %s not installed" % ", ".join(missing))
    return bool(missing)
