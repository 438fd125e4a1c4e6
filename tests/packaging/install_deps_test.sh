#!/usr/bin/env bash
# Runs deps/install on a package list of its own, as a user that is not
# root, and compares its status and messages.
#   install_deps_test.sh SOURCE-DIR
set -u
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/deps" "$work/bin"
cp "$1/deps/install" "$work/deps/"
# bash is essential, so always installed; the other two never are.
cat >"$work/deps/packages.txt" <<'LIST'
# comment
here   bash
absent corvex-dpk-absent-one   # a comment
absent bash
absent corvex-dpk-absent-two
LIST
# A user id other than root's, whoever runs the test.
printf '#!/bin/sh\necho 1000\n' >"$work/bin/id" && chmod +x "$work/bin/id"

failures=0
# groups | expected status | expected standard error
while IFS='|' read -r groups status expected; do
    # shellcheck disable=SC2086 # the groups are separate words
    err=$(PATH=$work/bin:$PATH "$work/deps/install" $groups 2>&1 >/dev/null)
    got=$?
    expected=$(printf '%b' "$expected")
    if [[ $got != "$status" || $err != "$expected" ]]; then
        printf 'deps/install %s: status %s, expected %s; wrote:\n%s\nexpected:\n%s\n' "$groups" "$got" "$status" "$err" "$expected"
        failures=$((failures + 1))
    fi
done <<CASES
here|0|
absent|1|Missing Debian packages; install them as root with:\n    apt-get update && apt-get install corvex-dpk-absent-one corvex-dpk-absent-two\nor, where sudo is set up:\n    sudo apt-get update && sudo apt-get install corvex-dpk-absent-one corvex-dpk-absent-two
here absent|1|Missing Debian packages; install them as root with:\n    apt-get update && apt-get install corvex-dpk-absent-one corvex-dpk-absent-two\nor, where sudo is set up:\n    sudo apt-get update && sudo apt-get install corvex-dpk-absent-one corvex-dpk-absent-two
nothing|2|$work/deps/install: no group "nothing" in $work/deps/packages.txt
|2|usage: $work/deps/install GROUP... (groups: here absent)
CASES

# The project's own list: every line is a known group and one package.
bad=$(awk '!/^#/ && NF && ($1 !~ /^(build|test|package|ci|bench|plot)$/ || NF > 2 && $3 !~ /^#/) { print FILENAME ":" FNR ": " $0 }' "$1/deps/packages.txt")
[[ -z $bad ]] || { printf 'lines of deps/packages.txt that are not "group package # why":\n%s\n' "$bad"; failures=$((failures + 1)); }
exit $((failures > 0))
