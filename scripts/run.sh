#!/usr/bin/env bash
# Installs what is missing, builds what the run needs, then runs quarvel (or quarvel-vexo when
# the first argument is "vexo") with the remaining arguments. Without arguments quarvel starts
# on the project's demo ROM for the Palm m500, and quarvel-vexo on the Ostrel test ROM. The PXA
# test ROM is built as well, so that "vexo build/frontend-vexo/pxa/pxa-test.rom" runs it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

if [ "${1:-}" = vexo ]; then
  shift
  targets=(quarvel-vexo pxa_test_rom)
  if [ $# -eq 0 ]; then
    targets+=(ostrel_test_rom)
    set -- "$root/build/frontend-vexo/ostrel/ostrel-test.rom"
  fi
  cmake --build "$root/build" -j "$(nproc)" --target "${targets[@]}" >&2
  exec "$root/build/frontend-vexo/quarvel-vexo" "$@"
fi

targets=(quarvel)
if [ $# -eq 0 ]; then
  targets+=(demo-m500)
  set -- "$root/build/frontend/demo/demo-m500.rom"
fi
cmake --build "$root/build" -j "$(nproc)" --target "${targets[@]}" >&2
exec "$root/build/frontend/quarvel" "$@"
