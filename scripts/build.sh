#!/usr/bin/env bash
# Configures and builds into build/ (or build-sanitize/ with --sanitize; with --thread, the desktop
# program, its tests and the test of jobs on two threads at once under ThreadSanitizer into
# build-tsan/; with --decode, only velbrin-decode and
# its MIME database module into build-decode/, without the tests' packages), and prints the folder's
# path last.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build"
extra=()
targets=()
setup=(--tests)
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build-sanitize"
  extra+=(-DVELBRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  shift
elif [ "${1:-}" = "--thread" ]; then
  dir="$root/build-tsan"
  extra+=(-DVELBRIN_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELBRIN_BUILD_BENCH=OFF)
  targets+=(velbrin velbrin_app_tests velbrin_thread_tests)
  shift
elif [ "${1:-}" = "--decode" ]; then
  dir="$root/build-decode"
  extra+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELBRIN_BUILD_TESTS=OFF -DVELBRIN_BUILD_BENCH=OFF)
  targets+=(velbrin-decode)
  setup=()
  shift
fi
# The progress and any error go to stderr, where the user sees them; stdout gets only the folder.
{
  "$root/scripts/setup.sh" ${setup[@]+"${setup[@]}"}
  [ -f "$dir/build.ninja" ] || echo "Configuring and building into $dir (the first build takes several minutes)"
  cmake -S "$root" -B "$dir" -G Ninja "${extra[@]}" "$@" >/dev/null
  cmake --build "$dir" ${targets[@]+--target "${targets[@]}"} -- -j"$(nproc)"
} >&2
echo "$dir"
