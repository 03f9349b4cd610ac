#!/usr/bin/env python3
"""quarvel-vexo on the fake-PACE ROM with its fake Palm OS (tests/pace/rom/FakeOs.h), console
commands from a start-up script (SDL's dummy video driver, no sound): the start-up patches PACE,
the UI start-up hook runs against the ROM's feature calls, and the database commands go through
injected Palm OS calls into the 68k OS: installs (one named "../x"), the list, the OS version,
the auto-off time, launches, a reset, and the three exports, whose archives Python's zipfile and
unzip -t read back."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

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



def database(name, attributes, body):
    """A database file: the 78-byte header (type 'DATA', creator 'test'), an empty record list,
    then the body."""
    header = struct.pack(">32sHHIIIIIIII", name.encode(), attributes, 1, 0xB7000000, 0, 0, 0, 0, 0,
                         0x44415441, 0x74657374)
    return header + bytes(8) + bytes(2) + body


FILES = {
    "good.pdb": database("Good", 0, bytes(range(256)) * 20),
    "reset.prc": database("Reset", 0x0021, b"needs a reset"),
    "short.pdb": database("Short", 0, b"")[:50],
    "rom-clash.prc": database("Fake System", 0x0001, b"cannot replace a ROM database"),
    "hostile.pdb": database("../x", 0, b"stays inside"),
}

INSTALLED = """ID 0x80010000 cardNo 0 index 5 ram DATA test Good
ID 0x80010100 cardNo 0 index 6 ram DATA test Reset
ID 0x80010200 cardNo 0 index 7 ram DATA test ../x
"""

# (script line, expected standard output)
SCRIPT = [
    ("db-list", DB_LIST),
    ("db-list extra", "usage: db-list\n"),
    ("os-version", "v. 5.0 (fake)\n"),
    ("set-auto-off 60", ""),
    ("launch MemoDB", ""),
    ("launch Nothing", ""),  # its line goes to standard error
    ("install good.pdb", "installation successful\n"),
    ("install reset.prc", "installation successful, needs reset\n"),
    ("install short.pdb", "database corrupt\n"),
    ("install rom-clash.prc", "unable to overwrite db\n"),
    ("install hostile.pdb", "installation successful\n"),
    ("db-list", DB_LIST + INSTALLED),
    ("db-export ram.zip", "OK MemoDB\nOK Clipper Page\nOK Clipper Plain\nOK Good\nOK Reset\nOK ../x\n"
                          "export written to ram.zip\n"),
    ("db-export-rom rom.zip", "OK Fake System\nOK MemoDB\nOK Clipper Page\nOK Clipper Plain\nOK Good\n"
                              "OK Reset\nOK ../x\nexport written to rom.zip\n"),
    ("db-export-all all.zip", "OK Fake System\nOK MemoDB\nOK Clipper Page\nOK Clipper Plain\n"
                              "OK PACE Cache\nOK Good\nOK Reset\nOK ../x\nexport written to all.zip\n"),
    # The OS boots again and keeps its RAM databases.
    ("reset", "UI initialized\n"),
    ("db-list", DB_LIST + INSTALLED),
]

# Entry names of each archive, in order; None stands for the hostile name, checked apart.
ARCHIVES = {
    "ram.zip": ["MemoDB.pdb", "Clipper Page.pqa", "Clipper Plain.prc", "Good.pdb", "Reset.prc", None],
    "rom.zip": ["rom/Fake System.prc", "MemoDB.pdb", "Clipper Page.pqa", "Clipper Plain.prc", "Good.pdb",
                "Reset.prc", None],
    "all.zip": ["rom/Fake System.prc", "MemoDB.pdb", "Clipper Page.pqa", "Clipper Plain.prc",
                "cache/PACE Cache.pdb", "Good.pdb", "Reset.prc", None],
}


def archive_failures(path, names):
    failures = []
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        got = [info.filename for info in infos]
        if len(got) != len(names) or any(n is not None and n != g for n, g in zip(names, got)):
            failures.append("%s: entries %r, want %r" % (path, got, names))
            return failures
        if archive.testzip() is not None:
            failures.append("%s: bad CRC in %s" % (path, archive.testzip()))
        for info in infos:
            if info.compress_type != zipfile.ZIP_DEFLATED:
                failures.append("%s: %s is not deflated" % (path, info.filename))
        hostile = got[names.index(None)]
        parts = hostile.replace("\\", "/").split("/")
        if hostile.startswith("/") or ".." in parts or len(parts) != 1:
            failures.append("%s: the name %r leaves the archive's folder" % (path, hostile))
        if archive.read(hostile) != FILES["hostile.pdb"]:
            failures.append("%s: %s is not the installed image" % (path, hostile))
        for name, file in (("Good.pdb", "good.pdb"), ("Reset.prc", "reset.prc")):
            if archive.read(name) != FILES[file]:
                failures.append("%s: %s is not the installed image" % (path, name))
    test = subprocess.run(["unzip", "-t", path], capture_output=True)
    if test.returncode != 0:
        failures.append("unzip -t %s: %r" % (path, test.stdout.decode()))
    return failures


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
        for name, data in FILES.items():
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(data)
        result = run(args.vexo, args.rom, scratch, [line for line, _ in SCRIPT])
        out = result.stdout.decode()
        expected = PACE_LINES + "".join(o for _, o in SCRIPT)
        if result.returncode != 0:
            failures.append("exit status %d: %r" % (result.returncode, result.stderr.decode()))
        if out != expected:
            failures.append("stdout:\n got %r\n want %r" % (out, expected))
        launches = [line for line in result.stderr.decode().splitlines() if "launch" in line]
        if launches != ["failed to launch app: Nothing not found"]:
            failures.append("launch lines on stderr: %r" % launches)
        for name, names in ARCHIVES.items():
            if os.path.exists(os.path.join(scratch, name)):
                failures += archive_failures(os.path.join(scratch, name), names)
            else:
                failures.append("%s was not written" % name)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
