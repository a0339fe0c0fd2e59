#!/bin/sh
# cmake --install into a fresh folder: every file is in its place, and the installed command runs
# from anywhere with its MIME database module and shows its manual page.
# Usage: install_check.sh BUILD_DIR
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$1" --prefix "$work/usr" >/dev/null
for file in bin/velbrin bin/velbrin-decode share/applications/velbrin.desktop \
  share/icons/hicolor/scalable/apps/velbrin.svg share/metainfo/org.ulvanic.Velbrin.metainfo.xml \
  share/velbrin/velbrin-help.html share/man/man1/velbrin.1.gz share/man/man1/velbrin-decode.1.gz \
  share/bash-completion/completions/velbrin-decode; do
  [ -f "$work/usr/$file" ] || { echo "not installed: $file"; exit 1; }
done
ls "$work"/usr/lib*/velbrin/libvelbrin-mime.so "$work"/usr/lib/*/velbrin/libvelbrin-mime.so 2>/dev/null | grep -q . \
  || { echo "not installed: the MIME database module"; exit 1; }
bash -n "$work/usr/share/bash-completion/completions/velbrin-decode"
# The manual pages as gzip -9n leaves them: whole, and without a name or time in the header.
for page in velbrin velbrin-decode; do
  gzip -t "$work/usr/share/man/man1/$page.1.gz"
  [ "$(od -An -tx1 -j3 -N5 "$work/usr/share/man/man1/$page.1.gz" | tr -d ' ')" = 0000000000 ] \
    || { echo "$page.1.gz holds a name or a time"; exit 1; }
  gzip -dc "$work/usr/share/man/man1/$page.1.gz" | grep -q '^\.TH' || { echo "$page.1.gz is no manual page"; exit 1; }
done
# A part named without an extension gets the MIME database's: the module was found.
mkdir "$work/run"
printf 'MIME-Version: 1.0\r\nContent-Type: application/msword; name=letter\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n' \
  >"$work/run/mail.eml"
(cd "$work/run" && env -i PATH=/usr/bin:/bin "$work/usr/bin/velbrin-decode" --no-fancy-mime -q mail.eml)
[ -f "$work/run/letter.doc" ] || { echo "the installed command found no MIME database"; ls "$work/run"; exit 1; }
"$work/usr/bin/velbrin-decode" --version
