#!/usr/bin/env bash
# Builds the programs into build/ and a Debian package of everything cmake --install installs:
# build/velbrin_VERSION_ARCH.deb (CPack; its dependencies come from dpkg-shlibdeps). Install it
# with: apt-get install ./build/velbrin_*.deb (as root; else with sudo in front)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$("$root/scripts/build.sh" | tail -n 1)" || { echo "package.sh: the build failed; its errors are above" >&2; exit 1; }
rm -f "$dir"/velbrin_*.deb
(cd "$dir" && cpack -G DEB >&2)
deb="$(ls "$dir"/velbrin_*.deb)"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Architecture|Depends|Recommends):' >&2
echo "$deb"
