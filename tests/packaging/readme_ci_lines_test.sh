#!/usr/bin/env bash
# The command lines that the READMEs give as what CI runs are lines of
# .ci/run, word for word, so that a reader's copy works as CI's does; and
# the README's two commands are those that tests/platforms/release.sh runs
# in a fresh root of another release.
#   readme_ci_lines_test.sh SOURCE-DIR
set -u
failures=0
# runs SCRIPT LINE: whether SCRIPT runs LINE. .ci/run may end the line with
# an exit: set -e lets a failure inside a && list pass. release.sh runs
# each line as one step, through bash -c.
runs() {
    if [[ $1 == */.ci/run ]]; then
        grep -qxF -e "$2" -e "$2 || exit 1" "$1"
    else
        grep -qF -- "bash -c '$2'" "$1"
    fi
}
# README | a part that picks its first indented command line with it | the
# script that runs it (.ci/run when empty)
while IFS='|' read -r file part runner; do
    line=$(grep -F -- "$part" "$1/$file" | sed -n '/^    /{s/^    //p;q}')
    runner=${runner:-.ci/run}
    if [[ -z $line ]]; then
        echo "$file has no indented command line holding \"$part\""
        failures=$((failures + 1))
    elif ! runs "$1/$runner" "$line"; then
        printf '%s does not run the line of %s:\n    %s\n' "$runner" "$file" "$line"
        failures=$((failures + 1))
    fi
done <<'ROWS'
README.md|&& cmake --workflow --preset default|
tests/README.md|&& cmake --workflow --preset default|
tests/README.md|-DCORVEX_DPK_FUZZ_SECONDS=|
README.md|&& tool/roundtrip.sh|tests/platforms/release.sh
README.md|&& cmake --workflow --preset default|tests/platforms/release.sh
ROWS
exit $((failures > 0))
