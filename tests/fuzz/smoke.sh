#!/bin/sh
# Runs one fuzz target for a fixed number of runs (or seconds, whichever ends first) from its
# seeds, into a corpus folder of its own, so that the seeds stay as the build wrote them. A crash,
# leak or time-out fails the test with the path of the input that reproduces it.
# Usage: smoke.sh <target> <seed folder> <runs> <seconds>
set -eu
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
artifacts="$(dirname "$1")/artifacts/$(basename "$1")"
rm -rf "$artifacts"
mkdir -p "$artifacts"
# Standard output is the device's chatter (ROM info, restore lines); crashes go to standard error.
status=0
"$1" -runs="$3" -max_total_time="$4" -seed=1 -close_fd_mask=1 -print_final_stats=1 -print_funcs=0 \
     -artifact_prefix="$artifacts/" "$corpus" "$2" || status=$?
if [ "$status" -ne 0 ]; then
    for reproducer in "$artifacts"/*; do
        [ -e "$reproducer" ] && echo "$(basename "$1") failed; reproduce with: $1 $reproducer" >&2
    done
    exit "$status"
fi
