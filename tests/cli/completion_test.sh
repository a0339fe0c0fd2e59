#!/usr/bin/env bash
# velbrin-decode's bash completion: names with spaces stay whole, and option values complete after
# a space and after "=", whether bash breaks words at "=" (its default) or not.
# Usage: completion_test.sh COMPLETION_FILE
set -u
# shellcheck source=/dev/null
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir "out dir" other
touch "a mail.uue" "a note.txt"

failures=0
# expect WANTED WORD...: completes the last word of the command line.
expect()
{
    local wanted=$1
    shift
    COMP_WORDS=(velbrin-decode "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _velbrin_decode
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' '|')
    if [[ $got != "$wanted" ]]; then
        echo "completing '$*': got '$got', wanted '$wanted'"
        failures=$((failures + 1))
    fi
}

cores=$(nproc)
expect 'a mail.uue|a note.txt|' 'a'
expect 'a mail.uue|' 'a m'
expect 'out dir|' -o 'ou'
expect 'out dir|' --output-dir = 'ou'
expect "0|$cores|" --jobs ''
expect "0|$cores|" --jobs =
expect "0|" --jobs = '0'
expect "--jobs=0|--jobs=$cores|" '--jobs='
expect 'fr|' --lang = 'f'
expect '--lang=en|' '--lang=e'
expect '--jobs|' '--jo'
[[ $failures -eq 0 ]] || exit 1
echo "completion: all cases pass"
