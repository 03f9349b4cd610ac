#!/usr/bin/env bash
# Installs what is missing, builds if needed, then runs quarvel (or quarvel-vexo when the
# first argument is "vexo") with the remaining arguments. Without arguments quarvel starts the
# demo ROM (frontend/demo) on the Palm m500.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" >&2
program=quarvel
if [ "${1:-}" = vexo ]; then program=quarvel-vexo; shift; fi
dir=frontend
[ "$program" = quarvel-vexo ] && dir=frontend-vexo
if [ "$program" = quarvel ] && [ $# -eq 0 ]; then
  set -- "$root/build/frontend/demo/demo-m500.rom"
fi
exec "$root/build/$dir/$program" "$@"
