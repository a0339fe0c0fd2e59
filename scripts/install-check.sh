#!/usr/bin/env bash
# Installs the Debian package that scripts/package.sh made, as a user would (apt-get install
# ./velbrin_*.deb), runs the installed programs from a clean folder, away from the build tree, and
# removes the package again (unless KEEP_VELBRIN=1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deb="$(ls "$root"/build/velbrin_*.deb 2>/dev/null | tail -n 1)"
[ -n "$deb" ] || { echo "install-check.sh: no package; run scripts/package.sh first" >&2; exit 1; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
work="$(mktemp -d)"
# The folder goes however the check ends, and the package too unless it is to be kept.
cleanup()
{
    cd /
    rm -rf "$work"
    [ "${KEEP_VELBRIN:-}" = 1 ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq velbrin >/dev/null
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb" >/dev/null

cp "$root/samples/sample.uue" "$root/samples/cat.msg" "$work/"
cd "$work"
clean=(env -i PATH=/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work/config" LANG=C.UTF-8)
"${clean[@]}" velbrin-decode --version
"${clean[@]}" velbrin-decode -q -o out sample.uue cat.msg
[ -f "out/sample data.bin" ] && [ -f "out/Cat/index.htm" ] || { echo "velbrin-decode decoded nothing"; exit 1; }
ls /usr/share/man/man1/velbrin-decode.1* /usr/share/man/man1/velbrin.1* >/dev/null || { echo "no manual pages"; exit 1; }
# The window decodes its argument and closes by itself, under a real X server.
mkdir -m 700 runtime
"${clean[@]}" XDG_RUNTIME_DIR="$work/runtime" xvfb-run -a velbrin sample.uue
[ -f "sample data.bin" ] || { echo "velbrin decoded nothing"; exit 1; }
echo "installed from $(basename "$deb"): velbrin and velbrin-decode run"
