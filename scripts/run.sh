#!/usr/bin/env bash
# Installs what is missing, builds if needed, then runs quarvel (or quarvel-vexo when the
# first argument is "vexo") with the remaining arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" >&2
program=quarvel
if [ "${1:-}" = vexo ]; then program=quarvel-vexo; shift; fi
dir=frontend
[ "$program" = quarvel-vexo ] && dir=frontend-vexo
exec "$root/build/$dir/$program" "$@"
