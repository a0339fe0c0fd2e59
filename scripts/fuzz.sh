#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan into build-fuzz/, and runs each.
# Usage: scripts/fuzz.sh [SECONDS [TARGET...]]   (default: 240 seconds, every target, one at a time)
# SECONDS is CPU time of the fuzzer process, so a busy machine does not shorten a run;
# VELBRIN_FUZZ_NO_BUILD=1 skips the build (for a second lane started beside a first).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${VELBRIN_FUZZ_BUILD:-$root/build-fuzz}"
seconds="${1:-240}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_detect fuzz_mime fuzz_segments fuzz_archive fuzz_mac fuzz_streams fuzz_inflate fuzz_xz fuzz_zstd fuzz_bzip2)

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -gline-tables-only"
if [ -z "${VELBRIN_FUZZ_NO_BUILD:-}" ]; then
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVELBRIN_FUZZ=ON -DVELBRIN_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target "${targets[@]}" -- -j"${VELBRIN_FUZZ_JOBS:-2}"
fi
ticks=$(getconf CLK_TCK)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Each input decodes into a fresh folder: in memory, not on disk, or the runs wait on the disk.
[ -w /dev/shm ] && export TMPDIR="${VELBRIN_FUZZ_TMPDIR:-/dev/shm}"
# Exceptions outside Vek::Error abort while fuzzing, so that they are found and reported.
export VELBRIN_FUZZ_STRICT="${VELBRIN_FUZZ_STRICT:-1}"

for target in "${targets[@]}"; do
  work="$dir/corpus/$target"
  crashes="$root/fuzz/crashes/$target"
  findings="$dir/findings/$target"
  mkdir -p "$work" "$findings"
  seeds=("$root/tests/fixtures")
  [ -d "$crashes" ] && seeds+=("$crashes")
  case "$target" in
    fuzz_segments)
      # Pairs of parts of one post, joined at the NUL the target splits at.
      pairs="$dir/seeds/$target"
      mkdir -p "$pairs"
      for folder in "$root"/tests/fixtures/corpus/*/; do
        mapfile -t parts < <(find "$folder" -maxdepth 1 -type f ! -name '*.md' ! -name '*.json' | sort)
        for ((i = 0; i + 1 < ${#parts[@]}; i++)); do
          { cat "${parts[i]}"; printf '\0'; cat "${parts[i + 1]}"; } >"$pairs/$(basename "$folder")-$i"
          { cat "${parts[i + 1]}"; printf '\0'; cat "${parts[i]}"; } >"$pairs/$(basename "$folder")-$i-r"
        done
      done
      seeds+=("$pairs") ;;
    fuzz_streams)
      # Every fixture behind each selector byte of the whole-input reading of every stream.
      prefixed="$dir/seeds/$target"
      mkdir -p "$prefixed"
      while IFS= read -r -d '' file; do
        [ "$(stat -c %s "$file")" -le 65536 ] || continue
        for selector in 0 1 2 3 4 5 6 7 8 9 10 11 23 35 47 59; do
          { printf "\\$(printf %o "$selector")"; cat "$file"; } >"$prefixed/$(basename "$file")-$selector"
        done
      done < <(find "$root/tests/fixtures" -type f -print0)
      seeds+=("$prefixed") ;;
    fuzz_inflate)
      # Raw deflate of the fixtures at several levels, with flush points (blocks that are not the
      # last), stored blocks, and texts long enough to pass the first 32 KiB of output.
      raw="$dir/seeds/$target"
      mkdir -p "$raw"
      python3 - "$root/tests/fixtures" "$raw" <<'PY'
import os, random, sys, zlib
fixtures, out = sys.argv[1], sys.argv[2]
files = [os.path.join(d, f) for d, _, fs in os.walk(fixtures) for f in fs]
files = sorted(f for f in files if os.path.getsize(f) <= 1 << 18)
def raw(data, level, flush_every=0, mode=zlib.Z_SYNC_FLUSH):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    if not flush_every:
        return c.compress(data) + c.flush()
    parts = [c.compress(data[i:i + flush_every]) + c.flush(mode) for i in range(0, len(data), flush_every)]
    return b"".join(parts) + c.flush()
# Text compresses well: 200 KB of it makes streams that go far past the first 32 KiB.
text = b""
for f in files:
    data = open(f, "rb").read()
    if sum(32 <= b < 127 or b in (9, 10, 13) for b in data) > 0.95 * len(data):
        text += data
words = [b"deflate ", b"block ", b"header ", b"window ", b"the ", b"a ", b"\n", b"0123 "]
pick = random.Random(1)
made = b"".join(pick.choice(words) if pick.random() < 0.9 else bytes([pick.randrange(256)]) for i in range(40000))
samples = [(os.path.basename(f), open(f, "rb").read()) for f in files[:40]]
samples += [("text", (text * 4)[:200000]), ("words", made)]
for name, data in samples:
    for level in (0, 1, 6, 9):
        for flush, mode in ((0, 0), (20000, zlib.Z_SYNC_FLUSH), (50000, zlib.Z_FULL_FLUSH)):
            stream = raw(data, level, flush, mode)
            if len(stream) > 65535:
                continue
            for step in (0, 13):
                with open(os.path.join(out, f"{name}-{level}-{flush}-{step}"), "wb") as o:
                    o.write(bytes([step]) + stream + b"after")
PY
      seeds+=("$raw") ;;
  esac
  echo "== $target for ${seconds}s"
  "$dir/fuzz/$target" "$work" "${seeds[@]}" -dict="$root/fuzz/dictionaries/${target#fuzz_}.dict" \
    -max_len=65536 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$findings/log.txt" 2>&1 &
  pid=$!
  # Stop at the CPU budget (user + system time of the fuzzer) with SIGINT, which libFuzzer ends cleanly on.
  cpu=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 5
    read -r -a stat <"/proc/$pid/stat" 2>/dev/null || break
    cpu=$(((stat[13] + stat[14]) / ticks))
    [ "$cpu" -lt "$seconds" ] || { kill -INT "$pid" 2>/dev/null; break; }
  done
  wait "$pid" || true
  echo "   cpu seconds: $cpu" | tee -a "$findings/log.txt"
  grep -E "^#.*(pulse|DONE)|ERROR|SUMMARY|runtime error|stat::" "$findings/log.txt" | tail -n 12 || true
  echo "   findings (copy real ones to fuzz/crashes/$target): $(ls "$findings" | grep -v log.txt | tr '\n' ' ')"
done
