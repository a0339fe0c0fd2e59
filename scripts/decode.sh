#!/usr/bin/env bash
# Builds if needed and runs velbrin-decode. Without arguments it decodes the bundled samples
# into a fresh folder and shows the log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$("$root/scripts/build.sh" | tail -n 1)"
if [ $# -eq 0 ]; then
  out="$(mktemp -d "${TMPDIR:-/tmp}/velbrin-samples.XXXXXX")"
  echo "Decoding the samples of $root/samples into $out"
  status=0
  "$dir/cli/velbrin-decode" -o "$out" "$root/samples" || status=$?
  echo
  echo "Decoded files:"
  (cd "$out" && find . -type f | sort)
  exit $status
fi
exec "$dir/cli/velbrin-decode" "$@"
