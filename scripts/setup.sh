#!/usr/bin/env bash
# Installs the Debian packages the build needs (with --tests also those of the tests and benchmarks),
# only those that are missing, so a machine that has them needs no network.
set -euo pipefail

# What building and running the programs needs.
packages=(cmake ninja-build g++ pkg-config zlib1g-dev libisal-dev liblzma-dev libzstd-dev libbz2-dev qt6-base-dev)
# What only the tests, the benchmarks and the package need, asked for with --tests.
test_packages=(python3 libgtest-dev libbenchmark-dev xvfb xauth qt6-translations-l10n time tar xz-utils zstd
  bzip2 lbzip2 desktop-file-utils appstream-util dpkg-dev locales libc-l10n
  # Only for the test that opens a mail's page in a headless browser (faults_csp).
  chromium
  # Only for the test that kills a run at each system call of a segment store update (faults_sweep-*).
  strace)
tests=0
[ "${1:-}" = "--tests" ] && tests=1
[ $tests -eq 1 ] && packages+=("${test_packages[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# A French locale, so that the tests see the system's own French error texts.
if [ $tests -eq 1 ] && ! locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\?8$'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo localedef -i fr_FR -f UTF-8 fr_FR.UTF-8 || echo "No French locale: the tests of French system texts are skipped"
fi
