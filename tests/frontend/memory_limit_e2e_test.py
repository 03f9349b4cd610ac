#!/usr/bin/env python3
"""Both programs under an address-space limit (ulimit -v), SDL's dummy video driver, sparse card
images. At start-up with a card, over a sweep of limits from too little for the card to enough
for everything: every run ends by itself with status 0, or with status 1 and one line saying what
could not be had, never by a signal or an uncaught exception, and that line says memory is short,
never that a file is damaged or too large. With a card mounted that leaves little room, over a
sweep of rooms: each command of a table either does its work or is refused in one line, the
session answers the next command, and a file a refused command was to write is as it was
before, with no temporary file left beside it. quarvel's switch to a session image with
a card mounted, over a sweep of rooms from too little to enough: the switch is done, or refused
in one line naming memory with the session and its card as they were, and what the attempt took
is given back (the card, ejected, mounts again)."""
import os
import resource
import subprocess
import sys
import tempfile
import time

import headless

MIB = 1024 * 1024
CARD = 16 * MIB
# What each program prints when it dies of a refused allocation instead of refusing it.
CRASH_MARKS = ("terminate called", "what():", "out of virtual memory")


def limited(limit_kib):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (limit_kib * 1024, limit_kib * 1024))
    return apply


def run(command, scratch, limit_kib, script=None, together=False):
    """Runs the program to its end under the limit: (status, standard output, standard error), or
    with `together` both in the order they were written and standard error empty."""
    arguments = list(command)
    if script is not None:
        with open(os.path.join(scratch, "script.txt"), "w") as f:
            f.write(script)
        arguments += ["--script", "script.txt"]
    done = subprocess.run(arguments, cwd=scratch, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if together else subprocess.PIPE, env=headless.environment(),
                          preexec_fn=limited(limit_kib), timeout=120)
    if together:
        return done.returncode, done.stdout.decode(errors="replace"), ""
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def says_memory_is_short(line):
    """With more memory the same files start: a refusal under a limit names memory (the Parts' own
    lines of a device that cannot be built say "alloc"), never a damaged, bad or too large file."""
    if any(words in line for words in ("damaged", "too large", "bad ", "failed to uncompress", "failed to decode")):
        return False
    return "memory" in line or "alloc" in line


class Program:
    def __init__(self, name, command, device_line, card_option, probe, answer, card_read, card_refused, mount_refused,
                 commands):
        self.name = name
        self.command = command
        # Whether a line is the test ROM's own: it comes whenever the device gets to it, also in
        # the middle of the console's answers.
        self.device_line = device_line
        self.card_option = card_option
        self.probe = probe  # a command whose answer shows the session goes on
        self.answer = answer
        self.card_read = card_read  # standard output once the start-up card is in
        # quarvel goes on without a start-up card it cannot read, after a line of its own: a later
        # refusal is then a second line.
        self.card_refused = card_refused
        self.mount_refused = mount_refused  # the console's mount without room for the card
        self.commands = commands  # (command line, the files it writes, what success prints last)


def startup_failures(program, scratch):
    """Sweeps the limit upwards until the program starts with its card: the failures, and that
    limit in MiB."""
    failures = []
    command = program.command + [program.card_option, "card.img"]
    _, _, err = run(command, scratch, resource.RLIM_INFINITY // 1024, "quit\n")
    normal = set(err.splitlines())
    refused_card = started = False
    for limit_mib in range(32, 1024, 2):
        status, out, err = run(command, scratch, limit_mib * 1024, "quit\n")
        if status == 127 and "error while loading shared libraries" in err:
            continue  # the system's loader, before the program runs
        if status == 127 and err == "Fatal glibc error: cannot allocate memory for find-object data\n":
            continue  # the system's loader too, a few MiB later: its table of the loaded libraries
        if status == 127 and err == "out of memory\n" and not out:
            continue  # the system's loader again, while it relocates the libraries, before main
        if status == -6 and err == "terminate called without an active exception\n" and not out:
            continue  # before main: the C++ runtime has no room left for the exception of a static object
        where = "%s starting under a limit of %d MiB" % (program.name, limit_mib)
        if any(mark in err for mark in CRASH_MARKS) or status not in (0, 1):
            failures.append("%s: status %d, %r" % (where, status, err[-300:]))
            continue
        # The program's own start-up lines come before the device runs, the same in every run.
        said = [line for line in err.splitlines() if line and line not in normal and not program.device_line(line)]
        # What refuses is the card's line or the one line of a start-up that ends.
        refusals = said if status == 1 else [line for line in said if program.card_refused and
                                             line.startswith(program.card_refused)]
        blaming = [line for line in refusals if not says_memory_is_short(line)]
        if blaming:
            failures.append("%s: lines that do not say memory is short: %r" % (where, blaming))
        refused_card |= any(line.startswith(program.card_refused) for line in said)
        if program.card_refused and len(said) > 1 and said[0].startswith(program.card_refused):
            said = said[1:]
        if status == 1 and len(said) != 1:
            failures.append("%s: status 1 without one line saying why: %r" % (where, said))
        if status == 0 and program.card_read in out:
            started = limit_mib
            break
    if not refused_card or not started:
        failures.append("%s: the sweep did not reach both a refused card (%s) and a start (%s)" %
                        (program.name, refused_card, started))
    return failures, started


def command_failures(program, scratch, start_mib):
    """Under the lowest limit that starts with the card, starts without it and mounts a larger
    card at the console, for a sweep of sizes that leave less and less room, then runs the table
    of commands. The sweep ends with the first card that does not mount: every larger one is
    refused the same way, before any command has a card to work on."""
    failures = []
    lines = [program.probe]
    for line, _, _ in program.commands:
        lines += [line, program.probe]
    refused = 0
    for extra_mib in range(0, 34, 2):
        with open(os.path.join(scratch, "larger.img"), "wb") as card:
            card.truncate(CARD + extra_mib * MIB)
        for _, files, _ in program.commands:
            for name in files:
                with open(os.path.join(scratch, name), "wb") as f:
                    f.write(b"as it was")
        status, out, _ = run(program.command, scratch, start_mib * 1024,
                             "\n".join(["mount larger.img"] + lines + ["quit"]) + "\n", together=True)
        where = "%s with a card of %d MiB more under a limit of %d MiB" % (program.name, extra_mib, start_mib)
        if any(mark in out for mark in CRASH_MARKS) or status != 0:
            failures.append("%s: status %d, %r" % (where, status, out[-300:]))
            continue
        # The answers between two probes belong to one command; the first are the mount's, after
        # the program's start-up lines.
        answers = out.split(program.answer + "\n")
        if program.mount_refused in answers[0]:
            break
        answers = answers[1:]
        if len(answers) != len(program.commands) + 1:
            failures.append("%s: %d of %d probes answered: %r" % (where, len(answers) - 1, len(program.commands),
                                                                   out[-300:]))
            continue
        for (line, files, success), answer in zip(program.commands, answers):
            said = [text for text in answer.splitlines() if not program.device_line(text)]
            written = [name for name in files if open(os.path.join(scratch, name), "rb").read() != b"as it was"]
            left = [name for name in os.listdir(scratch) if any(name.startswith(f + ".") for f in files)]
            if left:
                failures.append("%s: %r left %s" % (where, line, left))
            answered = said[-1:] == [success] if success else not said
            if answered and len(written) == len(files):
                continue
            refused += 1
            # A save announces itself before it is refused.
            refusal = [text for text in said if not text.startswith("saving session image to")]
            if len(refusal) != 1 or "not enough memory" not in refusal[0] or written:
                failures.append("%s: %r neither did its work nor was refused in one line naming memory: %r, "
                                "files written %s" % (where, line, said, written))
    if refused == 0:
        failures.append("%s: no command was ever short of memory" % program.name)
    return failures


def switch_failures(command, scratch, start_mib):
    """From the lowest limit that starts quarvel with its card upwards, in steps of 2 MiB until a
    switch is done: mounts the card, switches to a session image saved from the same ROM, then
    mounts the card again, ejects it and mounts it once more."""
    failures = []
    run(command, scratch, resource.RLIM_INFINITY // 1024, "save-image switch.img\nquit\n")
    lines = ["mount card.img", "switch-image switch.img", "mount card.img", "unmount", "mount card.img", "quit"]
    _, noise, _ = run(command, scratch, resource.RLIM_INFINITY // 1024, "quit\n", together=True)
    noise = set(noise.splitlines())
    refused = done = False
    for limit_mib in range(start_mib, start_mib + 64, 2):
        status, out, _ = run(command, scratch, limit_mib * 1024, "\n".join(lines) + "\n", together=True)
        where = "quarvel switching with a card under a limit of %d MiB" % limit_mib
        said = [line for line in out.splitlines() if line not in noise and not line.startswith("> ")]
        if any(mark in out for mark in CRASH_MARKS) or status != 0:
            failures.append("%s: status %d, %r" % (where, status, out[-300:]))
            continue
        if not said or said[0] != "card.img mounted successfully":
            continue  # no room for the card
        answers = said[1:]
        if answers[:1] == ["restoring session image"]:
            done = True
            break
        refused = True
        # The session goes on with its card, and the card, ejected, mounts again.
        expected = ["failed to mount card card.img: slot 0 holds a card (\"unmount\" ejects it)",
                    "card ejected successfully", "card.img mounted successfully"]
        if len(answers) != 4 or "not enough memory" not in answers[0] or answers[1:] != expected:
            failures.append("%s: the switch neither was done nor refused in one line naming memory, with the "
                            "session and its card as they were: %r" % (where, answers))
    if not refused or not done:
        failures.append("quarvel: the switch sweep did not reach both a refused switch (%s) and a done one (%s)" %
                        (refused, done))
    return failures


def main():
    _, quarvel, vexo = headless.both_programs()
    programs = [
        # The demo ROM prints nothing.
        Program("quarvel", quarvel, lambda line: False, "--mount", "unmount extra", "usage: unmount",
                "card.img mounted successfully", "unable to open card card.img",
                "unable to open card larger.img: not enough memory to read its ", [
                    ("dump-memory ram.bin", ["ram.bin"], ""),
                    ("save-image session.img", ["session.img"], "saving session image to 'session.img'"),
                    ("save-image both.img both-card.img", ["both.img", "both-card.img"],
                     "saving session image to 'both.img'"),
                    ("save-card copy.img", ["copy.img"], "successfully saved copy.img"),
                    # The slot holds a card: refused before the large file is read.
                    ("mount big.img", [], "failed to mount card big.img: slot 0 holds a card (\"unmount\" ejects it)"),
                ]),
        Program("quarvel-vexo", vexo, headless.ostrel_setup_line, "--sd", "set-mips x", "invalid argument", "", "",
                "failed to read larger.img: not enough memory to read its ", [
                    ("save-session session.img", ["session.img"], "wrote session to session.img"),
                    ("save-session both.img both-card.img", ["both.img", "both-card.img"],
                     "wrote SD image to both-card.img"),
                    ("save-sd copy.img", ["copy.img"], "wrote SD image to copy.img"),
                    ("mount big.img", [], "sd card already mounted"),
                ]),
    ]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "card.img"), "wb") as card:
            card.truncate(CARD)
        with open(os.path.join(scratch, "big.img"), "wb") as card:
            card.truncate(4 * CARD)
        for program in programs:
            found, start_mib = startup_failures(program, scratch)
            failures += found
            if start_mib:
                failures += command_failures(program, scratch, start_mib)
                if program.name == "quarvel":
                    failures += switch_failures(program.command, scratch, start_mib)
    return headless.report(failures)


if __name__ == "__main__":
    sys.exit(main())
