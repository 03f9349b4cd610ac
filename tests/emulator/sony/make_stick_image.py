#!/usr/bin/env python3
"""Writes a FAT memory-stick image of 15,840 blocks (two segments of 8 KiB blocks) with one file,
HELLO.TXT, formatted by mkfs.vfat and filled by mtools, the tools a user would take."""
import os
import subprocess
import sys
import tempfile

BLOCKS = 15840


def main():
    image = sys.argv[1]
    partial = image + ".part"
    if os.path.exists(partial):
        os.remove(partial)
    subprocess.run(["mkfs.vfat", "-C", "-n", "STICK", partial, str(BLOCKS * 512 // 1024)],
                   check=True, stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as scratch:
        text = os.path.join(scratch, "hello.txt")
        with open(text, "w") as f:
            f.write("hello from the stick\n")
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        subprocess.run(["mcopy", "-i", partial, text, "::HELLO.TXT"], check=True, env=env)
    assert os.path.getsize(partial) == BLOCKS * 512
    os.replace(partial, image)


if __name__ == "__main__":
    main()
