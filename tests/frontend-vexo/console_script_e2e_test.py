#!/usr/bin/env python3
"""quarvel-vexo's console commands from a start-up script on the Ostrel test ROM (SDL's dummy
video driver, no sound): the whole standard output against the expected lines, the saved card
against the mounted one, and the saved session started again with the card; quitting after the
ROM changed the card names it. Then the sound through SDL's disk audio driver: the ROM's square
wave in the file."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time

HELP = """
available commands:

set-mips <mips>                                   Set target MIPS.
audio-on                                          Enable audio.
audio-off                                         Disable audio.
unmount                                           Unmount SD card.
mount <image>                                     Mount SD card image.
reset                                             Reset Pilot.
reset-no-ext                                      Reset Pilot w/o loading extensions.
reset-hard                                        Hard reset Pilot.
rotate                                            Rotate 90\u00b0 CCW
save-session <session file> [card image]          Save session.
save-sd <card image>                              Save SD card.
dump-mmu                                          Dump MMU mappings.
os-version                                        Retrieve OS version. 
set-auto-off                                      Set auto off timeout (warning: wakeup will currently fail). 
install <database>                                Install database.
db-list                                           List databases.
db-export-all <file>                              Export all databases.
db-export-rom <file>                              Export RAM and ROM databases (excluding PACE cache).
db-export <file>                                  Export all RAM databases (excluding PACE cache).
launch <name>                                     Launch app
help                                              Show help.
quit                                              Quit program.
exit                                              Quit program.

"""

# (script line, expected standard output)
SCRIPT = [
    ("help", HELP),
    ("set-mips 12x", "invalid argument\n"),
    ("set-mips 40", ""),
    ("audio-off", ""),
    ("mount", "usage: mount <image>\n"),
    ("mount card.img", ""),
    ("mount", "sd card already mounted\n"),
    ("save-sd copy.img", "wrote SD image to copy.img\n"),
    ("save-session session.img saved-card.img", None),  # the writer's own lines
    ("unmount extra", ""),
    ("save-sd again.img", "no SD card mounted\n"),
    ("unmount", "no sd card mounted\n"),
    ("mount odd.img", "sd card image odd.img has bad size: 1000 bytes is not a whole number of 512-byte sectors\n"),
    ("reset", ""),
    ("reset-no-ext", ""),
    ("reset-hard", ""),
    ("rotate", ""),
    ("rotate", ""),
    ("rotate", ""),
    ("rotate", ""),
    ("os-version", "m68k syscalls not supported\n"),
    ("set-auto-off 12x", "m68k syscalls not supported\n"),
    ("set-auto-off x", "invalid timeout\nusage: set-auto-off\n"),
    ("install card.img", "db installation not supported on this ROM\n"),
    ("db-list", "failed to get DB list: m68k syscalls not supported\n"),
    ("db-export-all all.zip", "failed to get DB list: m68k syscalls not supported\nfailed to initialize export\n"),
    ("db-export-rom rom.zip", "failed to get DB list: m68k syscalls not supported\nfailed to initialize export\n"),
    ("db-export", "usage: db-export <file>\n"),
    ("launch " + "a" * 31, ""),
    ("launch " + "a" * 32, ""),
    ("audio-on", None),  # the dummy audio driver's period
]
STDERR_LINES = ["failed to launch app: m68k syscalls not supported",
                "failed to launch app: name length exceeds limit"]


def run(binary, args, cwd, script_lines):
    with open(os.path.join(cwd, "script.txt"), "w") as script:
        script.write("\n".join(script_lines + ["quit"]) + "\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    return subprocess.run([binary, *args, "--script", "script.txt"], cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def square_wave(path):
    """The frames in the sound file, the length of the square wave's first run in them (None when
    it has not begun; 32 frames high, 32 low, over and over) and whether the run broke off."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return 0, None, False
    frames = struct.unpack("<%dI" % (len(data) // 4), data[:len(data) // 4 * 4])
    high, low = 0x20002000, 0xE000E000
    period = (high,) * 32 + (low,) * 32
    start = next((i for i in range(len(frames) - 64) if frames[i:i + 64] == period), None)
    if start is None:
        return len(frames), None, False
    run = 0
    while start + run < len(frames) and frames[start + run] == period[run % 64]:
        run += 1
    return len(frames), run, start + run < len(frames)


def square_wave_failures(args, scratch):
    """The sound through the disk driver until 4096 frames of the square wave are in the file
    (a loaded machine may take many seconds to get there): the wave must not break off."""
    sound = os.path.join(scratch, "sound.raw")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound)
    proc = subprocess.Popen([args.vexo, args.rom], cwd=scratch, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 45
    while time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.2)
        _, run, broken = square_wave(sound)
        if run is not None and (run >= 4096 or broken):
            break
    out, _ = proc.communicate(b"quit\n", timeout=30)
    if proc.returncode != 0 or b"audio running, period size" not in out:
        return ["disk audio: status %d, %r" % (proc.returncode, out)]
    frames, run, _ = square_wave(sound)
    if run is None:
        return ["disk audio: no square wave in %d frames" % frames]
    return [] if run >= 4096 else ["disk audio: the wave lasts only %d frames" % run]


def unsaved_card_failures(args, scratch):
    """The ROM copies sector 0 to sector 1 when it boots: on a card where they differ, that is a
    change the user never saved, which quitting must name rather than drop in silence."""
    changed = os.path.join(scratch, "changed.img")
    with open(changed, "wb") as f:
        f.write(bytes(range(256)) * 2 + bytes(64 * 512 - 512))
    log = os.path.join(scratch, "changed.log")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    with open(log, "wb") as err:
        proc = subprocess.Popen([args.vexo, args.rom, "--no-sound", "--sd", "changed.img"], cwd=scratch, env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
        deadline = time.monotonic() + 45
        while time.monotonic() < deadline and proc.poll() is None:
            with open(log, "rb") as f:
                if b"\nrun\n" in f.read():  # the ROM's line once the card is copied
                    break
            time.sleep(0.1)
        out, _ = proc.communicate(b"quit\n", timeout=30)
    warning = ("the SD card mounted from changed.img holds changes the device made that were never saved; "
               "they are dropped (\"save-sd <card image>\" saves them before quitting)\n")
    if proc.returncode != 0 or not out.decode().endswith(warning):
        return ["quitting with a changed card: status %d, %r" % (proc.returncode, out)]
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vexo", required=True)
    parser.add_argument("--rom", required=True)
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory(prefix="vexo-console-") as scratch:
        # The ROM copies sector 0 to sector 1 when it boots: they are equal already, so that the
        # card stays the same whenever the commands run.
        sector0 = bytes((i * 13) & 0xFF for i in range(512))
        card = sector0 * 2 + bytes((i * 13 + i // 512) & 0xFF for i in range(62 * 512))
        with open(os.path.join(scratch, "card.img"), "wb") as f:
            f.write(card)
        with open(os.path.join(scratch, "odd.img"), "wb") as f:
            f.write(b"x" * 1000)

        # Lines without a fixed answer are checked by themselves in a run of their own.
        fixed = [(line, out) for line, out in SCRIPT if out is not None]
        result = run(args.vexo, [args.rom, "--no-sound"], scratch, [line for line, _ in fixed])
        out = result.stdout.decode()
        expected = "".join(o for _, o in fixed)
        if result.returncode != 0:
            failures.append("exit status %d" % result.returncode)
        if not out.startswith(expected):
            for i, (a, b) in enumerate(zip(out, expected)):
                if a != b:
                    break
            failures.append("stdout differs at %d:\n got %r\n want %r" % (i, out[i:i + 200], expected[i:i + 200]))
        for line in STDERR_LINES:
            if line not in result.stderr.decode():
                failures.append("no %r on stderr" % line)
        with open(os.path.join(scratch, "copy.img"), "rb") as f:
            if f.read() != card:
                failures.append("copy.img differs from the mounted card")
        for name in ("again.img", "all.zip", "rom.zip"):
            if os.path.exists(os.path.join(scratch, name)):
                failures.append("%s was written" % name)

        result = run(args.vexo, [args.rom, "--no-sound"], scratch,
                     ["mount card.img", "save-session session.img saved-card.img", "audio-on"])
        out = result.stdout.decode()
        if "session.img" not in out or "audio running, period size " not in out:
            failures.append("save-session / audio-on said %r" % out)
        if subprocess.run(["cmp", os.path.join(scratch, "card.img"), os.path.join(scratch, "saved-card.img")]).returncode:
            failures.append("saved-card.img differs from the mounted card")

        # The session starts again with its card remounted, and saves the same card once more.
        result = run(args.vexo, ["session.img", "--no-sound", "--sd", "saved-card.img"], scratch,
                     ["save-sd resaved.img"])
        err = result.stderr.decode()
        if result.returncode != 0 or "failed to remount SD card" in err:
            failures.append("restarting the session: status %d, %r" % (result.returncode, err))
        if subprocess.run(["cmp", os.path.join(scratch, "card.img"), os.path.join(scratch, "resaved.img")]).returncode:
            failures.append("resaved.img differs from the mounted card")
        failures += unsaved_card_failures(args, scratch)
        failures += square_wave_failures(args, scratch)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
