#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. With --sanitize: under ASan and UBSan;
# with --thread: the desktop program's tests (worker thread, queue, log) and two decode jobs run
# on two threads at once, under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$("$root/scripts/build.sh" "$@" | tail -n 1)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if [ "${1:-}" = "--thread" ]; then
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$root/tests/app/tsan.supp}"
  ctest --test-dir "$dir" --output-on-failure -R '^(velbrin_app_tests|velbrin_thread_tests)$'
else
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
fi
