#!/usr/bin/env bash
# Configures and builds into build/ (or build-sanitize/ with --sanitize; with --thread, the desktop
# program and its tests under ThreadSanitizer into build-tsan/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build"
extra=()
targets=()
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build-sanitize"
  extra+=(-DVELBRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  shift
elif [ "${1:-}" = "--thread" ]; then
  dir="$root/build-tsan"
  extra+=(-DVELBRIN_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELBRIN_BUILD_BENCH=OFF)
  targets+=(velbrin velbrin_app_tests)
  shift
fi
"$root/scripts/setup.sh"
cmake -S "$root" -B "$dir" -G Ninja "${extra[@]}" "$@" >/dev/null
cmake --build "$dir" ${targets[@]+--target "${targets[@]}"} -- -j"$(nproc)"
echo "$dir"
