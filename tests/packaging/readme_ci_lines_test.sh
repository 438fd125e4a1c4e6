#!/usr/bin/env bash
# The command lines that the READMEs give as what CI runs are lines of
# .ci/run, word for word, so that a reader's copy works as CI's does.
#   readme_ci_lines_test.sh SOURCE-DIR
set -u
failures=0
# README | a part that picks its first indented command line with it
while IFS='|' read -r file part; do
    line=$(grep -F -- "$part" "$1/$file" | sed -n '/^    /{s/^    //p;q}')
    if [[ -z $line ]]; then
        echo "$file has no indented command line holding \"$part\""
        failures=$((failures + 1))
    # .ci/run may end the line with an exit: set -e lets a failure inside a
    # && list pass.
    elif ! grep -qxF -e "$line" -e "$line || exit 1" "$1/.ci/run"; then
        printf '.ci/run does not run the line of %s:\n    %s\n' "$file" "$line"
        failures=$((failures + 1))
    fi
done <<'ROWS'
README.md|&& cmake --workflow --preset default
tests/README.md|&& cmake --workflow --preset default
tests/README.md|-DCORVEX_DPK_FUZZ_SECONDS=
ROWS
exit $((failures > 0))
