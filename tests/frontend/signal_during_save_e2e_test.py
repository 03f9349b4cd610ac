#!/usr/bin/env python3
"""A signal that ends either program while it saves a large card (SDL's dummy video driver):
SIGINT, SIGTERM and SIGHUP (the terminal window closed) each let the save finish or clean up, and
SIGQUIT (Ctrl-\\) removes the save's temporary file and ends the program as it does by default, so
that no temporary file is left beside the target, and the target is either the whole card or
not there; the line queued after the save's on the open pipe is not run. The signal comes during
the save however fast the host is: once the save's temporary file is seen the program is stopped,
and if the file is still there the signal is sent and the program continued; a case whose save was
over first is run again."""
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

import headless

MIB = 1024 * 1024
# Large enough that the save takes many of this test's looks at the folder, also on a machine
# busy with other work.
CARD = 64 * MIB
# Time a loaded machine may take to start with the card, or to end after the signal.
WITHIN = 60


class SavedTooSoon(Exception):
    """The save was over before the test held the program inside it: the run tested nothing."""


def temporary_files(scratch):
    return [name for name in os.listdir(scratch) if name.startswith("copy.img.")]


def stop(process):
    """Stops the program and waits until all its threads are stopped; False if it ended instead."""
    os.kill(process.pid, signal.SIGSTOP)
    _, status = os.waitpid(process.pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        return True
    process.returncode = os.waitstatus_to_exitcode(status)
    return False


def held_inside_save(process, scratch):
    """Waits until the save's temporary file shows, then stops the program there: None once it
    is held inside the save, whatever signal or key comes next, however long the test takes to
    send it; else a failure text. Raises SavedTooSoon when the save was over first."""
    deadline = time.monotonic() + WITHIN
    while not temporary_files(scratch):
        if os.path.exists(os.path.join(scratch, "copy.img")):
            raise SavedTooSoon()
        if process.poll() is not None or time.monotonic() > deadline:
            return "the save's temporary file never showed"
        time.sleep(0.001)
    if not stop(process):
        return "ended with status %d during the save, before the signal" % process.returncode
    if not temporary_files(scratch):
        raise SavedTooSoon()
    return None


def left_behind(scratch):
    """A failure text when the save left a temporary file, or a copy that is not the whole card."""
    left = temporary_files(scratch)
    if left:
        return "left %s" % left
    copy = os.path.join(scratch, "copy.img")
    if os.path.exists(copy) and os.path.getsize(copy) != CARD:
        return "left copy.img of %d bytes" % os.path.getsize(copy)
    return None


def with_a_card(run):
    """`run(scratch)` in a new folder holding card.img, started again while the save ends before
    the test holds the program inside it."""
    for _ in range(10):
        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "card.img"), "wb") as card:
                card.truncate(CARD)
            try:
                return run(scratch)
            except SavedTooSoon:
                continue
    return "the save was over before the test could hold the program inside it, 10 times"


def without_core_file():
    """Every signal at its default, and no core file where Ctrl-\\ would write one."""
    headless.default_signals()
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def send_during_save(command, save_line, later_line, scratch, signal_number):
    """Starts the program, asks for the save and, on the same pipe, for `later_line`, and sends
    the signal while the temporary file is there. Returns a failure text, or None."""
    process = subprocess.Popen(command, cwd=scratch, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=headless.environment(),
                               preexec_fn=without_core_file)
    try:
        process.stdin.write(save_line.encode() + b"\n" + later_line.encode() + b"\n")
        process.stdin.flush()
        failure = held_inside_save(process, scratch)
        if failure:
            return failure
        process.send_signal(signal_number)
        os.kill(process.pid, signal.SIGCONT)
        process.wait(timeout=WITHIN)
    except subprocess.TimeoutExpired:
        return "the program did not end"
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    failure = left_behind(scratch)
    if failure:
        return failure
    if signal_number == signal.SIGQUIT and process.returncode != -signal.SIGQUIT:
        return "ended with status %d, not as SIGQUIT ends a program" % process.returncode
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
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            failure = with_a_card(
                lambda scratch: send_during_save(command, save_line, later_line, scratch, signal_number))
            if failure:
                failures.append("%s, %s during %s: %s" % (name, signal.Signals(signal_number).name, save_line,
                                                          failure))
    return headless.report(failures)


if __name__ == "__main__":
    sys.exit(main())
