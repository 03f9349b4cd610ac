#!/usr/bin/env python3
"""What a mounted SD card costs quarvel-vexo in memory (SDL's dummy video driver, no sound, sparse
card images): a card started with --sd raises the largest resident size by its own size once, and
under an address-space limit (ulimit -v) that leaves room for one copy of a card `mount` takes
it, while a card larger than the room is refused in one line and the session runs on."""
import argparse
import os
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
CARD = 256 * MIB


def environment():
    env = dict(os.environ)
    env["SDL_VIDEODRIVER"] = "dummy"
    env["SDL_AUDIODRIVER"] = "dummy"
    return env


def run(args, arguments, scratch, limit_kib=None):
    """Runs the program to its end: (exit status, standard output, largest resident size in KiB)."""
    def preexec():
        if limit_kib is not None:
            import resource
            resource.setrlimit(resource.RLIMIT_AS, (limit_kib * 1024, limit_kib * 1024))

    with open(os.path.join(scratch, "out.txt"), "wb") as out:
        process = subprocess.Popen([args.vexo, args.rom, "--no-sound"] + arguments, cwd=scratch,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                   env=environment(), preexec_fn=preexec)
        deadline = time.monotonic() + 60
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                process.kill()
                raise AssertionError("quarvel-vexo did not end: %s" % arguments)
            time.sleep(0.05)
    process.returncode = os.waitstatus_to_exitcode(status)
    with open(os.path.join(scratch, "out.txt"), "rb") as out:
        return process.returncode, out.read().decode(), usage.ru_maxrss


def address_space_kib(args, scratch):
    """The largest address space of a running session without a card, once its console has
    answered a command."""
    process = subprocess.Popen([args.vexo, args.rom, "--no-sound"], cwd=scratch, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment())
    process.stdin.write(b"unmount\n")
    process.stdin.flush()
    answer = b""
    while b"no sd card mounted" not in answer:
        chunk = os.read(process.stdout.fileno(), 4096)
        if not chunk:
            raise AssertionError("quarvel-vexo ended before it answered: %r" % answer)
        answer += chunk
    with open("/proc/%d/status" % process.pid) as status:
        peak = next(int(line.split()[1]) for line in status if line.startswith("VmPeak:"))
    process.communicate(b"quit\n", timeout=30)
    return peak


def check(args, scratch):
    failures = []
    for name, size in (("card.img", CARD), ("large.img", 3 * CARD)):
        with open(os.path.join(scratch, name), "wb") as card:
            card.truncate(size)
    with open(os.path.join(scratch, "quit.txt"), "w") as script:
        script.write("quit\n")

    # The card's size once: the file is read straight into the card store's block.
    status, _, without = run(args, ["--script", "quit.txt"], scratch)
    status_with, _, with_card = run(args, ["--sd", "card.img", "--script", "quit.txt"], scratch)
    if status or status_with:
        failures.append("start-up ended with status %d / %d" % (status, status_with))
    grown = (with_card - without) * 1024
    if not CARD <= grown < CARD * 3 // 2:
        failures.append("a %d MiB card raised the largest resident size by %d MiB (one copy: %d MiB)" %
                        (CARD // MIB, grown // MIB, CARD // MIB))

    # Under a limit with room for one copy of card.img: it mounts; large.img is refused in one
    # line, and the session answers the next command.
    limit = address_space_kib(args, scratch) + CARD * 3 // 2 // 1024
    with open(os.path.join(scratch, "mount.txt"), "w") as script:
        script.write("mount card.img\nunmount\nunmount\nmount large.img\nunmount\nquit\n")
    status, out, _ = run(args, ["--script", "mount.txt"], scratch, limit_kib=limit)
    expected = ("no sd card mounted\n"
                "failed to read large.img: not enough memory to read its %d bytes\n"
                "no sd card mounted\n") % (3 * CARD)
    if status != 0 or not out.endswith(expected):
        failures.append("mount under ulimit -v %d: status %d, output ending %r, expected %r" %
                        (limit, status, out[-300:], expected))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vexo", required=True)
    parser.add_argument("--rom", required=True)
    args = parser.parse_args()
    args.vexo, args.rom = os.path.abspath(args.vexo), os.path.abspath(args.rom)
    with tempfile.TemporaryDirectory() as scratch:
        failures = check(args, scratch)
    for failure in failures:
        print("FAIL:", failure)
    print("passed" if not failures else "failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
