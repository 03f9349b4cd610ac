"""What the end-to-end tests that run both programs without a window share: SDL's dummy
drivers, the two programs' command lines and the report of failures."""
import argparse
import os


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
