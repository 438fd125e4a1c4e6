#!/usr/bin/env bash
# Runs the bash completion of corvex-dpk on a table of command lines and
# compares the candidates it offers.
#   completion_test.sh COMPLETION-FILE
set -u
# shellcheck source=/dev/null
source "$1" || exit 1

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" && touch rules.dat rules.txt || exit 1

failures=0
# Words of the line, the last one being completed | the expected candidates.
while IFS='|' read -r line expected; do
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _corvex_dpk
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    if [[ $got != "$expected" ]]; then
        printf 'completing "%s": expected "%s", got "%s"\n' "$line" "$expected" "$got"
        failures=$((failures + 1))
    fi
done <<'CASES'
corvex-dpk -m |decrypt encrypt verify
corvex-dpk --mode v|verify
corvex-dpk --mode = e|encrypt
corvex-dpk --mode =|decrypt encrypt verify
corvex-dpk -m x|
corvex-dpk --|--config --debug --help --input --mode --output
corvex-dpk --in|--input
corvex-dpk -|--config --debug --help --input --mode --output -c -d -h -i -m -o
corvex-dpk -m verify -i rules.d|rules.dat
corvex-dpk -o rules|rules.dat rules.txt
corvex-dpk -c r|rules.dat rules.txt
corvex-dpk -m encrypt |
CASES
exit $((failures > 0))
