#!/usr/bin/env python3
"""Both programs on a terminal of their own (a pseudo-terminal that is their controlling terminal,
as a shell starts them), SDL's dummy drivers: Ctrl-C pressed twice during a large paste ends the
program with the terminal's settings as it found them and bracketed paste off, and so does Ctrl-\
before it ends the program as SIGQUIT does, also while a large card is being saved, whose temporary
file it leaves nowhere; with standard output a pipe that nobody reads, SIGTERM
and SIGINT end the program within seconds instead of leaving it blocked in a write; and so does
SIGTERM when that output (a full pipe, a terminal stopped with Ctrl-S) was blocked before the
program started. However many Ctrl-Z and continues come from outside, on whichever thread, SIGTERM
still ends the program with the terminal as found."""
import ctypes
import fcntl
import os
import platform
import random
import resource
import select
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

import headless
import signal_during_save_e2e_test as saving

# Time a loaded machine may take to end after the signal; the programs take about half a second
# when their output is held.
ENDED_WITHIN = 20
PASTE = b"\x1b[200~" + b"help\n" * 14630 + b"\x1b[201~"
PASTE_ON = b"\x1b[?2004h"
PASTE_OFF = b"\x1b[?2004l"


def on_own_terminal(terminal, one_core=False):
    def start():
        headless.default_signals()
        if one_core:
            os.sched_setaffinity(0, [min(os.sched_getaffinity(0))])
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # Ctrl-\ leaves no core file behind
        os.setsid()
        fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)
    return start


class OwnTerminal:
    """The program on a pseudo-terminal whose output is read as it comes; `output`, when given,
    takes the program's standard output and error instead; `typed_before` reaches the terminal
    before the program starts."""

    def __init__(self, command, scratch, output=None, typed_before=b"", one_core=False):
        self.keyboard, self.terminal = os.openpty()
        self.found = termios.tcgetattr(self.terminal)
        if typed_before:
            os.write(self.keyboard, typed_before)
        fcntl.fcntl(self.keyboard, fcntl.F_SETFL, os.O_NONBLOCK)
        env = dict(headless.environment(), TERM="xterm", INPUTRC="/dev/null")
        shown = self.terminal if output is None else output
        self.process = subprocess.Popen(command, cwd=scratch, stdin=self.terminal, stdout=shown,
                                        stderr=shown, preexec_fn=on_own_terminal(self.terminal, one_core),
                                        env=env)
        self.output = bytearray()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read)
        self.reader.start()

    def _read(self):
        while True:
            select.select([self.keyboard], [], [], 0.1)
            try:
                data = os.read(self.keyboard, 65536)
            except BlockingIOError:
                continue
            except OSError:
                return  # every side of the terminal closed
            if not data:
                return
            with self.lock:
                self.output.extend(data)

    def wait_for(self, text, deadline):
        while True:
            with self.lock:
                if text in self.output:
                    return True
            if self.process.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.02)

    def type(self, keys):
        """Keys that reach the terminal at once, among those of a paste still on their way; none
        once the program has ended (the rest of the paste fills the terminal then)."""
        while keys and self.process.poll() is None:
            try:
                keys = keys[os.write(self.keyboard, keys):]
            except BlockingIOError:
                select.select([], [self.keyboard], [], 0.01)

    def paste(self, text):
        """Pastes in the background, as a terminal writes a large paste while the program reads."""
        def push():
            try:
                self.type(text)
            except OSError:
                pass  # the program ended first
        threading.Thread(target=push, daemon=True).start()

    def settings(self):
        return termios.tcgetattr(self.terminal)

    def _close_terminal(self):
        """Once the program has ended: the reader sees the terminal's every side closed and ends,
        before the keyboard's descriptor, whose number a later terminal may take, is closed."""
        if self.terminal is not None:
            os.close(self.terminal)
            self.terminal = None
        self.reader.join(10)

    def all_output(self):
        self._close_terminal()
        with self.lock:
            return bytes(self.output)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._close_terminal()
        os.close(self.keyboard)


def ended(process, after):
    """The program's status once it has ended, or a failure when it runs on."""
    try:
        return process.wait(timeout=ENDED_WITHIN), None
    except subprocess.TimeoutExpired:
        return None, "still running %d s after %s" % (ENDED_WITHIN, after)


def settings_not_found(terminal):
    """A failure unless the terminal's settings are those found."""
    if terminal.settings() != terminal.found:
        return "the terminal's settings are not those found: %r, found %r" % (terminal.settings(), terminal.found)
    return None


def given_back(terminal):
    """A failure unless the terminal's settings are those found and bracketed paste is off."""
    failure = settings_not_found(terminal)
    if failure:
        return failure
    output = terminal.all_output()
    on = output.rfind(PASTE_ON)
    # A Ctrl-C discards the output the terminal has not shown yet (unless noflsh is set): one
    # that comes once the program has given the terminal back, echoed then as "^C", can take the
    # switch with it when this test's reader, on a loaded machine, had not read it yet. That is
    # the system's doing; the console's own settings echo no Ctrl-C.
    if on > output.rfind(PASTE_OFF) and output.find(b"^C", on) < 0:
        return "bracketed paste left on"
    return None


def ctrl_c_during_a_paste(command, scratch, gap):
    terminal = OwnTerminal(command, scratch)
    try:
        if not terminal.wait_for(b"> ", time.monotonic() + 60):
            return "never prompted"
        terminal.paste(PASTE)
        time.sleep(0.05)
        terminal.type(b"\x03")
        time.sleep(gap)
        terminal.type(b"\x03")
        status, failure = ended(terminal.process, "Ctrl-C")
        # Ended by itself, or by the second Ctrl-C once it had given the terminal back.
        if failure or status not in (0, -signal.SIGINT):
            return failure or "status %d" % status
        return given_back(terminal)
    finally:
        terminal.close()


# The number of the write system call, which /proc shows for a thread waiting in one.
SYS_WRITE = {"x86_64": 1, "aarch64": 64, "i686": 4, "armv7l": 4}.get(platform.machine())


def waits_to_write(pid):
    """Whether a thread of the process waits in a write to its standard output or error."""
    for thread in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/syscall" % (pid, thread)) as f:
                words = f.read().split()
            with open("/proc/%d/task/%s/wchan" % (pid, thread)) as f:
                waiting = f.read()
        except OSError:
            continue
        on_standard_stream = len(words) > 1 and words[1] in ("0x1", "0x2")
        if on_standard_stream and (words[0] == str(SYS_WRITE) or (SYS_WRITE is None and "write" in waiting)):
            return True
    return False


def signal_once_writing(process, signal_number):
    """Sends the signal once the program waits in a write; its status, or a failure."""
    deadline = time.monotonic() + 60
    while not waits_to_write(process.pid):
        if process.poll() is not None or time.monotonic() > deadline:
            return None, "never waited in a write (status %s)" % process.poll()
        time.sleep(0.02)
    process.send_signal(signal_number)
    return ended(process, "the signal")


def signal_with_output_nobody_reads(command, scratch, signal_number):
    with open(os.path.join(scratch, "help.txt"), "w") as script:
        script.write("help\n" * 2000)
    reader, writer = os.pipe()
    process = subprocess.Popen(command + ["--script", "help.txt"], cwd=scratch, stdin=subprocess.DEVNULL,
                               stdout=writer, stderr=writer, env=headless.environment(),
                               preexec_fn=headless.default_signals)
    try:
        # Once the pipe is full, the program waits in a write with most of its script to go.
        status, failure = signal_once_writing(process, signal_number)
        return failure or (None if status == 0 else "status %d" % status)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(reader)
        os.close(writer)


def ctrl_backslash(command, scratch):
    terminal = OwnTerminal(command, scratch)
    try:
        if not terminal.wait_for(b"> ", time.monotonic() + 60):
            return "never prompted"
        terminal.type(b"help")
        terminal.type(b"\x1c")
        status, failure = ended(terminal.process, "Ctrl-\\")
        if failure or status != -signal.SIGQUIT:
            return failure or "status %d" % status
        return given_back(terminal)
    finally:
        terminal.close()


def ctrl_backslash_during_a_save(command, save_line, scratch):
    """Ctrl-\\ typed while the program saves a large card: held inside the save (stopped once its
    temporary file shows, the key typed meanwhile, then continued), the program gives the terminal
    back as found, leaves no temporary file and ends as SIGQUIT does; the card saved is whole or
    not there."""
    terminal = OwnTerminal(command, scratch)
    try:
        if not terminal.wait_for(b"> ", time.monotonic() + 60):
            return "never prompted"
        terminal.type(save_line.encode() + b"\r")
        failure = saving.held_inside_save(terminal.process, scratch)
        if failure:
            return failure
        terminal.type(b"\x1c")  # the terminal sends SIGQUIT to the program, stopped: it comes once continued
        os.kill(terminal.process.pid, signal.SIGCONT)
        status, failure = ended(terminal.process, "Ctrl-\\")
        if failure or status != -signal.SIGQUIT:
            return failure or "status %d" % status
        return saving.left_behind(scratch) or given_back(terminal)
    finally:
        terminal.close()


def blocked_from_the_start(command, scratch, through_a_pipe):
    """SIGTERM once the program waits in a write, its output a pipe already full or its terminal
    stopped with Ctrl-S before it started: wherever that write is, before the console or in it."""
    reader = writer = None
    if through_a_pipe:
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        try:
            while True:
                os.write(writer, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(writer, True)
    terminal = OwnTerminal(command, scratch, output=writer, typed_before=b"" if through_a_pipe else b"\x13")
    try:
        status, failure = signal_once_writing(terminal.process, signal.SIGTERM)
        # Ended by the console, or by the signal's default before the console took it.
        if failure or status not in (0, -signal.SIGTERM):
            return failure or "status %d" % status
        return settings_not_found(terminal)
    finally:
        terminal.close()
        for end in (reader, writer):
            if end is not None:
                os.close(end)


LIBC = ctypes.CDLL(None, use_errno=True)


def signal_storm(pid, signals, count, seed):
    """`count` signals drawn from `signals`, each to the process or to one of its threads (SDL's,
    the console's, the main thread, the terminal's), whichever it is."""
    chosen = random.Random(seed)
    threads = []
    for sent in range(count):
        if sent % 100 == 0:
            try:
                threads = [int(thread) for thread in os.listdir("/proc/%d/task" % pid)]
            except OSError:
                return  # ended
        target = chosen.randrange(len(threads) + 1)
        number = chosen.choice(signals)
        if target == len(threads):
            os.kill(pid, number)
        else:
            LIBC.tgkill(pid, threads[target], number)


def storm_of_ctrl_z(command, scratch, signals, seed):
    """In a process group that no shell controls the system drops each stop, so that each Ctrl-Z
    only gives the terminal back and takes it again; on one core, where each switch is most often
    interrupted by the next signal."""
    terminal = OwnTerminal(command, scratch, one_core=True)
    try:
        if not terminal.wait_for(b"> ", time.monotonic() + 60):
            return "never prompted"
        signal_storm(terminal.process.pid, signals, 3000, seed)
        terminal.process.send_signal(signal.SIGTERM)
        status, failure = ended(terminal.process, "the storm and SIGTERM")
        if failure or status != 0:
            return failure or "status %d" % status
        return settings_not_found(terminal)
    finally:
        terminal.close()


def main():
    _, quarvel, vexo = headless.both_programs()
    failures = []
    for name, command in (("quarvel", quarvel), ("quarvel-vexo", vexo)):
        for gap in (0, 0.02):
            with tempfile.TemporaryDirectory() as scratch:
                failure = ctrl_c_during_a_paste(command, scratch, gap)
            if failure:
                failures.append("%s, Ctrl-C twice %d ms apart during a paste: %s" % (name, gap * 1000, failure))
        for signal_number in (signal.SIGTERM, signal.SIGINT):
            with tempfile.TemporaryDirectory() as scratch:
                failure = signal_with_output_nobody_reads(command, scratch, signal_number)
            if failure:
                failures.append("%s, %s with output nobody reads: %s" %
                                (name, signal.Signals(signal_number).name, failure))
        with tempfile.TemporaryDirectory() as scratch:
            failure = ctrl_backslash(command, scratch)
        if failure:
            failures.append("%s, Ctrl-\\: %s" % (name, failure))
        card_option, save_line = ("--mount", "save-card copy.img") if name == "quarvel" else ("--sd", "save-sd copy.img")
        failure = saving.with_a_card(
            lambda scratch: ctrl_backslash_during_a_save(command + [card_option, "card.img"], save_line, scratch))
        if failure:
            failures.append("%s, Ctrl-\\ during %s: %s" % (name, save_line, failure))
        for through_a_pipe in (True, False):
            with tempfile.TemporaryDirectory() as scratch:
                failure = blocked_from_the_start(command, scratch, through_a_pipe)
            if failure:
                failures.append("%s, SIGTERM with %s before the start: %s" %
                                (name, "a full pipe" if through_a_pipe else "a stopped terminal", failure))
        for seed, signals in enumerate(((signal.SIGTSTP,), (signal.SIGTSTP, signal.SIGCONT))):
            with tempfile.TemporaryDirectory() as scratch:
                failure = storm_of_ctrl_z(command, scratch, signals, seed)
            if failure:
                failures.append("%s, a storm of %s: %s" %
                                (name, " and ".join(signal.Signals(s).name for s in signals), failure))
    return headless.report(failures)


if __name__ == "__main__":
    sys.exit(main())
