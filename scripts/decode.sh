#!/usr/bin/env bash
# Builds if needed and runs velbrin-decode. Without arguments it decodes the bundled samples
# into a fresh folder and shows the log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The build shows its progress; a failed one shows its errors above this line.
dir="$("$root/scripts/build.sh" --decode | tail -n 1)" || { echo "decode.sh: the build failed; its errors are above" >&2; exit 1; }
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
