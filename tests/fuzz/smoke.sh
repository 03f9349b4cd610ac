#!/bin/sh
# Runs one fuzz target for a fixed number of runs from its seeds, into a corpus folder of its
# own, so that the seeds stay as the build wrote them.
# Usage: smoke.sh <target> <seed folder> <runs>
set -eu
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# Standard output is the device's chatter (ROM info, restore lines); crashes go to standard error.
"$1" -runs="$3" -seed=1 -close_fd_mask=1 -print_final_stats=1 "$corpus" "$2"
