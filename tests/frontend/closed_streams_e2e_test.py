#!/usr/bin/env python3
"""Either program started with standard input, output or error closed (as some launchers leave
them), SDL's dummy drivers: the closed descriptor is /dev/null, never the next file or socket
the program opens. A closed input reads as ended, so the program runs its script and quits by
itself; console lines for a closed output go nowhere."""
import os
import subprocess
import sys
import tempfile
import time

import headless

# Time a loaded machine may take to start, run the script and quit.
WITHIN = 30


def wait_for_file(path, process, deadline):
    while not os.path.exists(path):
        if process.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def check(command, marker_line, closed):
    """Starts `command` with the descriptors in `closed` closed and a script that writes the file
    ready.out; None when all is well, else what went wrong."""
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "script.txt"), "w") as script:
            script.write(marker_line + "\n")
        fifo = os.path.join(scratch, "console.fifo")
        os.mkfifo(fifo)
        # Standard input, when open, is a FIFO the test keeps open: the program runs until the test
        # ends its input.
        writer = os.open(fifo, os.O_RDWR) if 0 not in closed else None
        stdin = open(fifo, "rb", buffering=0) if writer is not None else subprocess.DEVNULL

        def close_descriptors():
            for fd in closed:
                os.close(fd)

        process = subprocess.Popen(command + ["--script", "script.txt"], cwd=scratch, stdin=stdin,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   preexec_fn=close_descriptors, env=headless.environment())
        try:
            deadline = time.monotonic() + WITHIN
            if not wait_for_file(os.path.join(scratch, "ready.out"), process, deadline):
                return "the script never ran (status %s)" % process.poll()
            if writer is not None:
                # Start-up is over: every descriptor the window, the sound and the console take is
                # open by now.
                for fd in closed:
                    target = os.readlink("/proc/%d/fd/%d" % (process.pid, fd))
                    if target != "/dev/null":
                        return "descriptor %d is %s" % (fd, target)
                os.close(writer)
                writer = None
            try:
                status = process.wait(timeout=max(1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                return "still running once its input ended"
            return None if status == 0 else "status %d" % status
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            if writer is not None:
                os.close(writer)
            if stdin is not subprocess.DEVNULL:
                stdin.close()


def main():
    args, quarvel, vexo = headless.both_programs()
    programs = [("quarvel", quarvel, "dump-memory ready.out"), ("quarvel-vexo", vexo, "save-session ready.out")]
    cases = [("standard input", [0]), ("standard output", [1]), ("standard error", [2]),
             ("all three", [0, 1, 2])]
    failures = []
    for name, command, marker_line in programs:
        for what, closed in cases:
            failure = check(command, marker_line, closed)
            if failure:
                failures.append("%s, %s closed: %s" % (name, what, failure))
    return headless.report(failures)


if __name__ == "__main__":
    sys.exit(main())
