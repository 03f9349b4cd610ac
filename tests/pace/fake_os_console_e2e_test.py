#!/usr/bin/env python3
"""quarvel-vexo on the fake-PACE ROM with its fake Palm OS (tests/pace/rom/FakeOs.h), console
commands from a start-up script (SDL's dummy video driver, no sound): the start-up patches PACE,
the UI start-up hook runs against the ROM's feature calls, and the database commands go through
injected Palm OS calls into the 68k OS."""
import argparse
import os
import subprocess
import sys
import tempfile

PACE_LINES = """found PACE entry at 0x10001000
found PACE callout for syscall at 0x10008000
found PACE callout for divu at 0x10008010
found PACE callout for divs at 0x10008020
found PACE callout for illegal instruction at 0x10008030
found PACE callout for line 1010 at 0x10008040
found PACE callout for line 1111 at 0x10008050
found PACE callout for trap 0 at 0x10008061
found PACE callout for trap 8 at 0x10008073
found PACE callout for unimplemented instruction at 0x10008080
patching PACE
UI initialized
"""

DB_LIST = """ID 0x00001000 cardNo 0 index 0 ROM rsrc psys Fake System
ID 0x80001000 cardNo 0 index 1 ram DATA memo MemoDB
ID 0x80001100 cardNo 0 index 2 ram pqa  clpr Clipper Page
ID 0x80001200 cardNo 0 index 3 ram appl clpr Clipper Plain
ID 0x80001300 cardNo 0 index 4 ram data a68k PACE Cache
"""

# (script line, expected standard output)
SCRIPT = [
    ("db-list", DB_LIST),
    ("db-list extra", "usage: db-list\n"),
    ("db-list", DB_LIST),
]


def run(binary, rom, cwd, script_lines):
    with open(os.path.join(cwd, "script.txt"), "w") as script:
        script.write("\n".join(script_lines + ["quit"]) + "\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    return subprocess.run([binary, rom, "--no-sound", "--script", "script.txt"], cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vexo", required=True)
    parser.add_argument("--rom", required=True)
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory(prefix="vexo-fakeos-") as scratch:
        result = run(args.vexo, args.rom, scratch, [line for line, _ in SCRIPT])
        out = result.stdout.decode()
        expected = PACE_LINES + "".join(o for _, o in SCRIPT)
        if result.returncode != 0:
            failures.append("exit status %d: %r" % (result.returncode, result.stderr.decode()))
        if out != expected:
            failures.append("stdout:\n got %r\n want %r" % (out, expected))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
