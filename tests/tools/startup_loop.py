#!/usr/bin/env python3
"""Starts both programs over and over and feeds them their first commands at random moments of
their start-up, to find the rare faults of the start-up: races between the main thread, the
console thread and SDL's audio thread, and memory faults. Not run by CI: a fault that shows
once in thousands of starts needs hours, and the sanitizer trees it is meant for.

Each run picks a program, a file to start from (a test ROM, or a session image saved from it
with its card), with or without a card, and a way the commands arrive: a pipe written at once or
late or line by line, a script, a script followed by the pipe, a FIFO whose writer comes late, an
input that ends at once, or a pipe while a termination signal comes at a random moment. SDL's
dummy video and audio drivers stand in for the window and the sound. A run fails when the
program hangs, ends with another status than 0 (or than death by the termination signal sent
before the program took the signals over), or a sanitizer or valgrind reports on standard error;
its command line and output are kept in the output folder.

  startup_loop.py --build <tree with the test ROMs> --quarvel <binary> --vexo <binary>
                  [--runs N] [--jobs N] [--out DIR] [--seed N] [--wrap "valgrind -q ..."]

The programs from the AddressSanitizer tree of scripts/test.sh (`cmake --build build-asan
--target quarvel quarvel-vexo`), or from a ThreadSanitizer tree configured like it with clang,
-DCMAKE_BUILD_TYPE=Debug, -DCMAKE_C_FLAGS=-fsanitize=thread and -DCMAKE_CXX_FLAGS=-fsanitize=thread,
-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread and -DQUARVEL_FUZZ_TREE=OFF. The test ROMs come from
the optimised tree (`build`), which has the cross compilers' fixtures.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "frontend"))
import headless  # noqa: E402

SANITIZER_MARKS = (b"ERROR: AddressSanitizer", b"== Invalid", b"== Conditional jump", b"== Use of uninit",
                   b"== Syscall param", b"WARNING: ThreadSanitizer", b"runtime error:",
                   b"ERROR: LeakSanitizer", b"ERROR: UndefinedBehaviorSanitizer", b"SUMMARY: ")

VEXO_COMMANDS = ["help", "unmount", "mount {card}", "save-sd {out}/sd.img", "save-session {out}/s.img",
                 "db-list", "os-version", "rotate", "audio-off", "audio-on", "set-mips 50", "reset",
                 "no-such-command", ""]
QUARVEL_COMMANDS = ["help", "unmount", "mount {card}", "save-card {out}/card.img", "save-image {out}/s.img",
                    "debug-info", "show-syscall-traps", "reset-soft", "no-such-command", ""]


def environment():
    """Headless SDL; no terminal size in the environment, as under a launcher script."""
    env = dict(os.environ)
    env["SDL_VIDEODRIVER"] = "dummy"
    env["SDL_AUDIODRIVER"] = "dummy"
    env.pop("LINES", None)
    env.pop("COLUMNS", None)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0")
    env.setdefault("TSAN_OPTIONS", "halt_on_error=0:second_deadlock_stack=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
    return env


def prepare(args, scratch):
    """The start files: ROMs, session images saved from them (with their cards) and cards."""
    b = args.build
    roms = {
        "ostrel": os.path.join(b, "frontend-vexo/ostrel/ostrel-test.rom"),
        "pxa": os.path.join(b, "frontend-vexo/pxa/pxa-test.rom"),
        "fakepace": os.path.join(b, "tests/pace/pace_fake_rom.bin"),
        "demo": os.path.join(b, "frontend/demo/demo-m500.rom"),
        "fakeos": os.path.join(b, "tests/frontend/fakeos_m500.rom"),
    }
    for name in ("vcard.img", "qcard.img"):
        with open(os.path.join(scratch, name), "wb") as card:
            card.truncate(4 << 20)
    starts = []  # (program, start file, card option or None, label)
    for rom in ("ostrel", "pxa", "fakepace"):
        starts.append(("vexo", roms[rom], None, rom))
        starts.append(("vexo", roms[rom], "vcard.img", rom + "+sd"))
        session, card = "v-%s.img" % rom, "v-%s-card.img" % rom
        run_once([args.vexo, roms[rom], "--sd", "vcard.img", "--no-sound"],
                 "save-session %s %s\nquit\n" % (session, card), scratch)
        starts.append(("vexo", os.path.join(scratch, session), card, rom + " session+sd"))
        starts.append(("vexo", os.path.join(scratch, session), None, rom + " session"))
    for rom in ("demo", "fakeos"):
        starts.append(("quarvel", roms[rom], None, rom))
        starts.append(("quarvel", roms[rom], "qcard.img", rom + "+card"))
        session, card = "q-%s.img" % rom, "q-%s-card.img" % rom
        run_once([args.quarvel, roms[rom], "--mount", "qcard.img"],
                 "save-image %s %s\nquit\n" % (session, card), scratch)
        starts.append(("quarvel", os.path.join(scratch, session), card, rom + " session+card"))
        starts.append(("quarvel", os.path.join(scratch, session), None, rom + " session"))
    return starts


def run_once(command, script, scratch):
    binary = command[0]
    result = subprocess.run(command, cwd=scratch, input=script.encode(), capture_output=True,
                            env=environment(), timeout=300)
    if result.returncode != 0:
        sys.exit("preparing with %s failed (%d): %s" % (binary, result.returncode, result.stderr[-2000:]))


def one_run(args, starts, scratch, index, rng):
    program, start, card, label = rng.choice(starts)
    binary = args.vexo if program == "vexo" else args.quarvel
    command = [binary, start]
    if card:
        command += ["--sd" if program == "vexo" else "--mount", card]
    if program == "vexo" and rng.random() < 0.3:
        command.append("--no-sound")
    out = os.path.join(scratch, "out%d" % index)
    os.makedirs(out, exist_ok=True)
    pool = VEXO_COMMANDS if program == "vexo" else QUARVEL_COMMANDS
    card_for_mount = "vcard.img" if program == "vexo" else "qcard.img"
    lines = [rng.choice(pool).format(card=card_for_mount, out=out) for _ in range(rng.randint(0, 4))]
    lines.append(rng.choice(["quit", "exit"]))
    mode = args.mode or rng.choice(["pipe-now", "pipe-late", "pipe-trickle", "script", "fifo-late", "eof",
                                    "script+pipe", "signal"])
    # Under a sanitizer start-up takes seconds: the first line may arrive anywhere in it.
    delays = [rng.uniform(0, args.spread)] + [rng.uniform(0, 0.4) for _ in lines[1:]]

    env = environment()
    stdin = subprocess.PIPE
    sent = rng.choice([signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
    fifo_writer = None
    script_path = None
    if mode in ("script", "script+pipe"):
        script_path = os.path.join(out, "script.txt")
        with open(script_path, "w") as script:
            script.write("\n".join(lines[:-1] if mode == "script+pipe" else lines) + "\n")
        command += ["--script", script_path]
        if mode == "script":
            stdin = subprocess.DEVNULL
    if mode == "eof":
        stdin = subprocess.DEVNULL
    if mode == "fifo-late":
        fifo = os.path.join(out, "fifo")
        if os.path.exists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        fifo_writer = os.open(fifo, os.O_RDWR)
        stdin = os.open(fifo, os.O_RDONLY)

    started = time.monotonic()
    stderr_path = os.path.join(out, "stderr.txt")
    stdout_path = os.path.join(out, "stdout.txt")
    with open(stderr_path, "wb") as err, open(stdout_path, "wb") as std:
        process = subprocess.Popen(args.wrap.split() + command, cwd=scratch, stdin=stdin, stdout=std,
                                   stderr=err, env=env, preexec_fn=headless.default_signals)
        if mode == "fifo-late":
            os.close(stdin)

        def feed():
            try:
                if mode == "pipe-now":
                    process.stdin.write(("\n".join(lines) + "\n").encode())
                    process.stdin.close()
                elif mode == "signal":
                    # The lines go on while the signal comes at any moment, also before SDL or the
                    # console took the signals over (the program then dies of it).
                    time.sleep(delays[0])
                    process.send_signal(sent)
                    for line in lines:
                        process.stdin.write((line + "\n").encode())
                        process.stdin.flush()
                elif mode in ("pipe-late", "pipe-trickle", "script+pipe"):
                    to_send = lines[-1:] if mode == "script+pipe" else lines
                    for n, line in enumerate(to_send):
                        time.sleep(delays[n] if mode == "pipe-trickle" or n == 0 else 0)
                        process.stdin.write((line + "\n").encode())
                        process.stdin.flush()
                    process.stdin.close()
                elif mode == "fifo-late":
                    for n, line in enumerate(lines):
                        time.sleep(delays[n])
                        os.write(fifo_writer, (line + "\n").encode())
            except (BrokenPipeError, OSError):
                pass

        feeder = threading.Thread(target=feed)
        feeder.start()
        try:
            status = process.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            status = "hang"
        feeder.join()
        if fifo_writer is not None:
            os.close(fifo_writer)
    elapsed = time.monotonic() - started
    with open(stderr_path, "rb") as err:
        errors = err.read()
    # A hang-up before SDL runs is turned into SIGTERM, which then ends the program.
    termination = (-signal.SIGTERM, -signal.SIGINT, -signal.SIGHUP)
    ended_well = status == 0 or (mode == "signal" and status in termination)
    bad = not ended_well or any(mark in errors for mark in SANITIZER_MARKS)
    description = "%s [%s] mode=%s lines=%r status=%s %.1fs" % (label, " ".join(command[1:]), mode, lines,
                                                                status, elapsed)
    return bad, description, out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--quarvel", required=True)
    parser.add_argument("--vexo", required=True)
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--out", default=None)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--only", default=None, help="vexo or quarvel")
    parser.add_argument("--spread", type=float, default=3.0,
                        help="latest moment of the first line or the signal, in seconds (a start-up "
                             "under ThreadSanitizer takes several)")
    parser.add_argument("--wrap", default="", help="a command to run each program under (valgrind ...)")
    parser.add_argument("--label", default=None, help="only start kinds whose label contains this")
    parser.add_argument("--mode", default=None, help="only this way of feeding commands")
    args = parser.parse_args()
    for name in ("build", "quarvel", "vexo"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    seed = args.seed if args.seed is not None else int(time.time())
    scratch = tempfile.mkdtemp(prefix="startup-loop-")
    failures_dir = args.out or os.path.join(scratch, "failures")
    os.makedirs(failures_dir, exist_ok=True)
    starts = prepare(args, scratch)
    if args.only:
        starts = [s for s in starts if s[0] == args.only]
    if args.label:
        starts = [s for s in starts if args.label in s[3]]
    print("seed %d, scratch %s, %d start kinds" % (seed, scratch, len(starts)), flush=True)

    lock = threading.Lock()
    counts = {"runs": 0, "bad": 0}
    kinds = {}
    modes = {}

    def worker(job):
        rng = random.Random(seed * 1000 + job)
        while True:
            with lock:
                if counts["runs"] >= args.runs:
                    return
                counts["runs"] += 1
                index = counts["runs"]
            bad, description, out = one_run(args, starts, scratch, job, rng)
            with lock:
                key = description.split(" [")[0]
                kinds[key] = kinds.get(key, 0) + 1
                mode = description.split(" mode=")[1].split()[0]
                modes[mode] = modes.get(mode, 0) + 1
                if bad:
                    counts["bad"] += 1
                    keep = os.path.join(failures_dir, "run%d" % index)
                    os.rename(out, keep)
                    with open(os.path.join(keep, "run.txt"), "w") as note:
                        note.write(description + "\n")
                    print("FAIL run %d: %s -> %s" % (index, description, keep), flush=True)
                if index % 100 == 0:
                    print("%d runs, %d failed" % (index, counts["bad"]), flush=True)

    threads = [threading.Thread(target=worker, args=(job,)) for job in range(args.jobs)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for tally in (kinds, modes):
        for key in sorted(tally):
            print("  %5d  %s" % (tally[key], key))
    print("%d runs, %d failed" % (counts["runs"], counts["bad"]))
    if counts["bad"]:
        print("the failed runs are in %s" % failures_dir)
        return 1
    shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
