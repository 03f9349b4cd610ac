#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: every test in the optimised
# build, then, in one clang tree under AddressSanitizer and UBSan, the unit tests again and the
# fuzz targets' smoke runs. Each stage prints its wall time and its processor time (user and
# system, all cores), so that a log shows where the time goes.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The processor time of the finished child processes, in clock ticks, into `ticks`: read from
# /proc without a subshell (a subshell's children are not this shell's).
child_ticks() {
  local stat
  read -r stat < /proc/$$/stat
  local -a fields=(${stat##*) })
  ticks=$((fields[13] + fields[14]))
}
hz=$(getconf CLK_TCK)
start=$SECONDS
# The stage lines go to the script's own output (3), also when a stage's output is discarded.
exec 3>&1
# stage <name> <command...>: runs the command and prints one line with its times.
stage() {
  local name=$1 begin=$SECONDS before
  shift
  child_ticks
  before=$ticks
  "$@"
  child_ticks
  printf 'stage %-18s %5d s wall %6d s processor\n' "$name:" $((SECONDS - begin)) $(((ticks - before) / hz)) >&3
}

stage bootstrap scripts/bootstrap.sh

# ccache when installed: a cache kept between runs on one machine costs nothing on a fresh one.
tools=()
if command -v ccache >/dev/null; then
  tools=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# lld links a test program in a third of the processor time of the default linker (a hundred
# programs in each tree).
if command -v ld.lld >/dev/null; then
  tools+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
fi

# -g1 keeps line tables for backtraces; full debug info in every statically linked test
# program made the tree 4 GB and ran a nearly full disk out of space. The fuzz targets are built
# and run by the sanitizer tree below, not by a third tree beside this one.
stage configure cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" \
      -DQUARVEL_FUZZ_TREE=OFF "${tools[@]}" >/dev/null
stage build cmake --build build -j "$jobs"
stage tests ctest --test-dir build --output-on-failure -j "$jobs"

# The sanitizer tree: clang with AddressSanitizer, UBSan and libFuzzer's coverage, so that one
# build serves both the unit tests and the fuzz targets; it builds only what those tests run.
# -O1 -g1 halves the compile time of the large handler tables under the sanitizers, and the test
# programs' own code at -O0 halves that of a test file; the sanitizers still see every access.
stage sanitizer-configure cmake -S . -B build-asan -G Ninja -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
      -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DQUARVEL_TEST_OPTIMIZE=-O0 -DQUARVEL_FUZZ=ON \
      -DQUARVEL_BENCHMARKS=OFF "${tools[@]}" >/dev/null
stage sanitizer-build cmake --build build-asan -j "$jobs" --target unit_tests
stage sanitizer-tests ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit
stage fuzz-build cmake --build build-asan -j "$jobs" --target fuzz_all fuzz_readers
stage fuzz-smoke ctest --test-dir build-asan --output-on-failure -j "$jobs" -L fuzz
echo "test.sh: passed in $((SECONDS - start)) s"
