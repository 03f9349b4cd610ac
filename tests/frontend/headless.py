"""What the end-to-end tests that run both programs without a window share: SDL's dummy
drivers, the two programs' command lines, the report of failures, and the start of a program that
a test signals (which every test that sends a signal or types Ctrl-C uses)."""
import argparse
import os
import re
import signal

# The lines the Ostrel test ROM prints on standard error while it sets up, in the forms its source
# (frontend-vexo/ostrel/ostrel-test.S) lists: "boot", then the RAM size, the hypercall's RAM size
# and the display's geometry word, the card's ("sd none", or two "sd" lines whose words change
# with the card), and "run". They come a few frames after start-up, at a moment that depends on
# the host's speed and the guest's, among whatever the console answers by then. ("T" and "K"
# lines follow the pen and the keys, which these tests never touch.)
OSTREL_SETUP_LINE = re.compile(r"boot|(ram|hyp|fb) [0-9a-f]{8}|sd none|sd [0-9a-f]{8} [0-9a-f]{8}|run")


def ostrel_setup_line(line):
    """Whether `line` is one of the Ostrel test ROM's own set-up lines."""
    return OSTREL_SETUP_LINE.fullmatch(line) is not None


def default_signals():
    """For subprocess's preexec_fn, or first thing in one: the program starts with every signal at
    its default and none blocked, as a shell with job control starts a command. A suite started as
    a script's background job inherits SIGINT and SIGQUIT ignored (and a caller may block others);
    a program rightly keeps an ignored signal ignored, so a test that sends a signal or types
    Ctrl-C would otherwise test nothing, or wait for an end that never comes."""
    for number in signal.valid_signals():
        if number in (signal.SIGKILL, signal.SIGSTOP):
            continue
        try:
            signal.signal(number, signal.SIG_DFL)
        except (OSError, ValueError):
            pass  # the C library's own real-time signals
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def environment():
    env = dict(os.environ)
    env["SDL_VIDEODRIVER"] = "dummy"
    env["SDL_AUDIODRIVER"] = "dummy"
    return env


def both_programs(*extra):
    """Reads --quarvel, --demo-rom, --vexo, --ostrel-rom and the options named in `extra`.
    Returns the arguments and the start of each program's command line: quarvel on the demo ROM,
    quarvel-vexo on the Ostrel ROM without sound."""
    parser = argparse.ArgumentParser()
    for option in ("--quarvel", "--demo-rom", "--vexo", "--ostrel-rom") + extra:
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    quarvel = [os.path.abspath(args.quarvel), os.path.abspath(args.demo_rom)]
    vexo = [os.path.abspath(args.vexo), os.path.abspath(args.ostrel_rom), "--no-sound"]
    return args, quarvel, vexo


def report(failures):
    """Prints the failures and the verdict; the exit status."""
    for failure in failures:
        print("FAIL:", failure)
    print("passed" if not failures else "failed")
    return 1 if failures else 0
