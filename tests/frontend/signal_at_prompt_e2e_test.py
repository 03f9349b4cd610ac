#!/usr/bin/env python3
"""A termination signal that reaches either program while its console waits for a line on a
FIFO that stays open (a launcher script, a supervisor), SDL's dummy video driver: SIGINT,
SIGTERM and SIGHUP each end the program within seconds and with status 0, and the program says
what quitting says about the card's changes that were never saved."""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

import headless

# Time a loaded machine may take to notice the signal; the console sees it within a tenth of a
# second.
ENDED_WITHIN = 10
# The demo's SD card state word (frontend/demo/demo.S): 3 once block 1 is written.
DEMO_SD_STATE = 0x0428
DEMO_CARD_WRITTEN = 3


class Console:
    """The program with standard input a FIFO that the test keeps open for writing."""

    def __init__(self, command, scratch):
        fifo = os.path.join(scratch, "console.fifo")
        os.mkfifo(fifo)
        self.out_path = os.path.join(scratch, "out.txt")
        self.err_path = os.path.join(scratch, "err.txt")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            # The program's open of the FIFO waits for this writer, and the other way round.
            opened = {}
            opener = threading.Thread(target=lambda: opened.setdefault("fd", os.open(fifo, os.O_WRONLY)))
            opener.start()
            self.process = subprocess.Popen(command, cwd=scratch, stdin=open(fifo, "rb", buffering=0),
                                            stdout=out, stderr=err, env=headless.environment(),
                                            preexec_fn=headless.default_signals)
            opener.join()
        self.fifo = opened["fd"]

    def send(self, line):
        os.write(self.fifo, line.encode() + b"\n")

    def output(self):
        with open(self.out_path, "rb") as out:
            return out.read().decode(errors="replace")

    def errors(self):
        with open(self.err_path, "rb") as err:
            return err.read().decode(errors="replace")

    def wait_for(self, text, source, deadline):
        while text not in source():
            if self.process.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.fifo)


def quarvel_card_written(console, scratch, deadline):
    """Dumps the RAM until the demo's mailbox says it wrote block 1 of the card."""
    dump = os.path.join(scratch, "ram.bin")
    for attempt in range(1000):
        if time.monotonic() > deadline:
            return False
        console.send("dump-memory ram.bin")
        console.send("invalid-%d" % attempt)  # its answer says the dump is written
        if not console.wait_for("invalid command invalid-%d\n" % attempt, console.output, deadline):
            return False
        with open(dump, "rb") as ram:
            ram.seek(DEMO_SD_STATE)
            if int.from_bytes(ram.read(2), "big") == DEMO_CARD_WRITTEN:
                return True
        time.sleep(0.1)
    return False


def vexo_card_written(console, scratch, deadline):
    """The Ostrel ROM's line once it copied sector 0 of the card to sector 1."""
    return console.wait_for("\nrun\n", console.errors, deadline)


def vexo_card(path):
    # Sectors 0 and 1 differ: the ROM's copy is a change the device made.
    with open(path, "wb") as card:
        card.write(bytes(range(256)) * 2 + bytes(63 * 512))


def check(name, command, make_card, card_written, quit_line, signal_number):
    with tempfile.TemporaryDirectory() as scratch:
        make_card(os.path.join(scratch, "card.img"))
        console = Console(command, scratch)
        try:
            if not card_written(console, scratch, time.monotonic() + 60):
                return "the device never changed the card (output %r)" % console.output()[-300:]
            console.process.send_signal(signal_number)
            sent = time.monotonic()
            try:
                status = console.process.wait(timeout=ENDED_WITHIN)
            except subprocess.TimeoutExpired:
                return "still running %d s after the signal" % ENDED_WITHIN
            took = time.monotonic() - sent
            out = console.output()
            if status != 0 or not out.endswith(quit_line):
                return "status %d after %.1f s, output ending %r, expected %r" % (status, took, out[-300:], quit_line)
            return None
        finally:
            console.close()


def main():
    args, quarvel, vexo = headless.both_programs("--demo-card")
    with open(args.demo_card, "rb") as card:
        demo_card = card.read()

    def quarvel_card(path):
        with open(path, "wb") as card:
            card.write(demo_card)

    programs = [
        ("quarvel", quarvel + ["--mount", "card.img"],
         quarvel_card, quarvel_card_written,
         "the card in slot 0 holds changes the device made that were never saved; they are dropped "
         "(\"save-card <image>\" saves them before quitting)\n"),
        ("quarvel-vexo", vexo + ["--sd", "card.img"],
         vexo_card, vexo_card_written,
         "the SD card mounted from card.img holds changes the device made that were never saved; they are "
         "dropped (\"save-sd <card image>\" saves them before quitting)\n"),
    ]
    failures = []
    for name, command, make_card, card_written, quit_line in programs:
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            failure = check(name, command, make_card, card_written, quit_line, signal_number)
            if failure:
                failures.append("%s, %s at the prompt: %s" % (name, signal.Signals(signal_number).name, failure))
    return headless.report(failures)


if __name__ == "__main__":
    sys.exit(main())
