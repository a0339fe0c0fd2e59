#!/bin/sh
# velbrin under a real X server: decodes the file it is given, closes itself, and prints nothing.
# Usage: xvfb_check.sh VELBRIN SAMPLE.uue
set -eu
if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is missing (scripts/setup.sh installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
cp "$2" "$work/input.uue"
# Under LeakSanitizer, D-Bus's own allocations are not ours to report.
LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
# A desktop session has its own settings and runtime folders; these stand in for them.
output=$(cd "$work" && XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
  xvfb-run -a "$1" input.uue 2>&1) || { echo "velbrin failed: $output"; exit 1; }
if [ -n "$output" ]; then
  echo "velbrin printed: $output"
  exit 1
fi
[ -f "$work/sample data.bin" ] || { echo "nothing was decoded"; exit 1; }
echo "decoded and closed by itself"
