#!/usr/bin/env python3
"""The PXA RTC counter against Python's clock: local time in seconds since 1904 under fixed
time zones, one of them in daylight saving time all year."""
import os
import subprocess
import sys
import time

SECONDS_1904_TO_1970 = 2082844800
ZONES = ["UTC", "Asia/Kolkata", "America/New_York", "XXX+5YYY,0/0,J365/25", "AAA-11"]


def expected(zone):
    os.environ["TZ"] = zone
    time.tzset()
    now = time.time()
    return (int(now) + time.localtime(now).tm_gmtoff + SECONDS_1904_TO_1970) & 0xFFFFFFFF


def main(probe):
    failures = 0
    for zone in ZONES:
        before = expected(zone)
        out = subprocess.run([probe], env=dict(os.environ, TZ=zone), capture_output=True, text=True, check=True)
        after = expected(zone)
        got = int(out.stdout)
        ok = before - 1 <= got <= after + 1
        print(f"{zone}: RCNR {got}, Python {before}..{after}: {'ok' if ok else 'MISMATCH'}")
        failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
