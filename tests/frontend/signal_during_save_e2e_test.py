#!/usr/bin/env python3
"""A signal that ends either program while it saves a large card (SDL's dummy video driver):
SIGINT, SIGTERM and SIGHUP (the terminal window closed) each let the save finish or clean up, so
that no temporary file is left beside the target, and the target is either the whole card or
not there; the line queued after the save's on the open pipe is not run. The signal is sent
once the save's temporary file is seen."""
import os
import signal
import subprocess
import sys
import tempfile
import time

import headless

MIB = 1024 * 1024
CARD = 256 * MIB


def send_during_save(command, save_line, later_line, scratch, signal_number):
    """Starts the program, asks for the save and, on the same pipe, for `later_line`, and sends
    the signal while the temporary file is there. Returns a failure text, or None."""
    process = subprocess.Popen(command, cwd=scratch, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=headless.environment(),
                               preexec_fn=headless.default_signals)
    try:
        process.stdin.write(save_line.encode() + b"\n" + later_line.encode() + b"\n")
        process.stdin.flush()
        deadline = time.monotonic() + 60
        while not any(name.startswith("copy.img.") for name in os.listdir(scratch)):
            if process.poll() is not None or time.monotonic() > deadline:
                return "the save's temporary file never showed"
            time.sleep(0.001)
        process.send_signal(signal_number)
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        return "the program did not end"
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    left = [name for name in os.listdir(scratch) if name.startswith("copy.img.")]
    if left:
        return "left %s" % left
    copy = os.path.join(scratch, "copy.img")
    if os.path.exists(copy) and os.path.getsize(copy) != CARD:
        return "left copy.img of %d bytes" % os.path.getsize(copy)
    if any(name.startswith("later.img") for name in os.listdir(scratch)):
        return "ran %r after the signal" % later_line
    return None


def main():
    _, quarvel, vexo = headless.both_programs()
    programs = [
        ("quarvel", quarvel + ["--mount", "card.img"], "save-card copy.img", "save-card later.img"),
        ("quarvel-vexo", vexo + ["--sd", "card.img"], "save-sd copy.img", "save-sd later.img"),
    ]
    failures = []
    for name, command, save_line, later_line in programs:
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with tempfile.TemporaryDirectory() as scratch:
                with open(os.path.join(scratch, "card.img"), "wb") as card:
                    card.truncate(CARD)
                failure = send_during_save(command, save_line, later_line, scratch, signal_number)
                if failure:
                    failures.append("%s, %s during %s: %s" % (name, signal.Signals(signal_number).name, save_line,
                                                              failure))
    return headless.report(failures)


if __name__ == "__main__":
    sys.exit(main())
