#!/usr/bin/env bash
# Runs the bash completion of corvex-dpk on a table of command lines and
# compares the candidates it offers.
#   completion_test.sh COMPLETION-FILE
set -u
# shellcheck source=/dev/null
source "$1" || exit 1

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" && touch rules.dat rules.txt 'my rules.dat' 'my  two blanks' && mkdir 'my dir' || exit 1

failures=0
# Words of the line, the last one being completed (a trailing blank starts
# an empty word; "\ " is a blank inside a word) | the expected candidates,
# sorted, separated by commas.
while IFS='|' read -r line expected; do
    # Split at blanks that no backslash escapes; the shell hands the
    # function each word as typed, backslashes and all.
    read -r -a COMP_WORDS <<<"${line//\\ /$'\x01'}"
    COMP_WORDS=("${COMP_WORDS[@]//$'\x01'/\\ }")
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _corvex_dpk
    got=$( ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd, -)
    if [[ $got != "$expected" ]]; then
        printf 'completing "%s": expected "%s", got "%s"\n' "$line" "$expected" "$got"
        failures=$((failures + 1))
    fi
done <<'CASES'
corvex-dpk -m |decrypt,encrypt,verify
corvex-dpk --mode v|verify
corvex-dpk --mode = e|encrypt
corvex-dpk --mode =|decrypt,encrypt,verify
corvex-dpk -m x|
corvex-dpk -m E|ENCRYPT
corvex-dpk -m D|DECRYPT
corvex-dpk --mode V|VERIFY
corvex-dpk -m Ve|verify
corvex-dpk -m eNc|encrypt
corvex-dpk --|--config,--debug,--help,--input,--mode,--output
corvex-dpk --in|--input
corvex-dpk -|--config,--debug,--help,--input,--mode,--output,-c,-d,-h,-i,-m,-o
corvex-dpk -m verify -i rules.d|rules.dat
corvex-dpk -o rules|rules.dat,rules.txt
corvex-dpk -c r|rules.dat,rules.txt
corvex-dpk -i my|my  two blanks,my dir,my rules.dat
corvex-dpk -m decrypt -i my\ r|my rules.dat
corvex-dpk --output = my\ \ t|my  two blanks
corvex-dpk -c 'my|my  two blanks,my dir,my rules.dat
corvex-dpk -m encrypt |
CASES
exit $((failures > 0))
