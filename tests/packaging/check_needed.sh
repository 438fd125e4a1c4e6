#!/usr/bin/env bash
# Checks the libraries that an ELF file names as needed (DT_NEEDED).
#   check_needed.sh FILE RULE...
# RULE: PATTERN  some needed library matches the shell pattern
#       !PATTERN no needed library matches it
set -u
[[ $# -ge 2 ]] || { echo "usage: $0 FILE [!]PATTERN..." >&2; exit 2; }
file=$1
shift
dynamic=$(readelf -d "$file") || { echo "FAIL: $file: not an ELF file"; exit 1; }
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
failures=0
for rule in "$@"; do
    pattern=${rule#!}
    found=
    while read -r name; do
        # shellcheck disable=SC2053 # a pattern, not a string
        [[ -n $name && $name == $pattern ]] && found=$name
    done <<<"$needed"
    if [[ $rule == '!'* && -n $found ]]; then
        echo "FAIL: $file needs $found"
        failures=$((failures + 1))
    elif [[ $rule != '!'* && -z $found ]]; then
        echo "FAIL: $file needs no library matching $pattern; it needs: $(xargs <<<"$needed")"
        failures=$((failures + 1))
    fi
done
exit $((failures > 0))
