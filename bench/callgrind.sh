#!/usr/bin/env bash
# Instructions per input byte of each codec's decoding, counted by callgrind: exact and free of
# the noise of a shared machine, so that a regression shows as a changed figure.
#
#   bench/callgrind.sh [BUILD_DIR] [MiB]
#
# BUILD_DIR (default build-bench) must hold velbrin_codec_count (bench/CodecCount.cpp, built
# with the bench targets). Only the decoding function is collected; generating and checking the
# input are not. Valgrind does not run AVX-512, so the vector codecs run their AVX2 loops here;
# VELBRIN_CPU=scalar in the environment counts the scalar loops.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
mib="${2:-8}"
driver="$build/bench/velbrin_codec_count"
if [ ! -x "$driver" ]; then
  echo "callgrind.sh: no $driver; build the target velbrin_codec_count first" >&2
  exit 2
fi
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is missing" >&2; exit 2; }

# Codec, then the most instructions per input byte it may take.
codecs=(
  "base64 5"
  "mime-base64 5"
  "uu 5"
  "qp 6"
  "mime-qp 6"
  "binhex 15"
  "yenc -"
  "yenc-crc 8"
)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
printf '%-12s %-7s %12s %14s %8s %6s\n' codec level input instructions "per byte" limit
for entry in "${codecs[@]}"; do
  read -r codec limit <<<"$entry"
  out="$work/$codec.out"
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='(anonymous namespace)::countedDecode*' \
    "$driver" "$codec" "$mib" >"$work/$codec.log" 2>"$work/$codec.err" || {
    echo "callgrind.sh: $codec failed:" >&2
    cat "$work/$codec.err" >&2
    exit 1
  }
  read -r _ _ _ level _ input _ _ <"$work/$codec.log"
  instructions="$(awk '/^summary:/ { print $2 }' "$out")"
  perByte="$(awk -v i="$instructions" -v n="$input" 'BEGIN { printf "%.2f", i / n }')"
  verdict=""
  if [ "$limit" != "-" ] && awk -v p="$perByte" -v l="$limit" 'BEGIN { exit !(p > l) }'; then
    verdict="  over the limit"
    status=1
  fi
  printf '%-12s %-7s %12s %14s %8s %6s%s\n' "$codec" "$level" "$input" "$instructions" "$perByte" "$limit" "$verdict"
done
exit $status
