#!/usr/bin/env bash
# Configures and builds into build/ (or build-sanitize/ with --sanitize).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build"
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build-sanitize"
  extra+=(-DVELBRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  shift
fi
"$root/scripts/setup.sh"
cmake -S "$root" -B "$dir" -G Ninja "${extra[@]}" "$@" >/dev/null
cmake --build "$dir" -- -j"$(nproc)"
echo "$dir"
