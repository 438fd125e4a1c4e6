#!/usr/bin/env bash
# Checks the manual page: groff (and man, when installed) format it without
# a single warning, and its title line names the project's version.
#   check_man_page.sh PAGE VERSION
set -u
page=$1 version=$2
status=0

warnings=$(groff -man -ww -z "$page" 2>&1) || { echo "groff failed on $page"; status=1; }
[[ -z $warnings ]] || { printf 'groff warns about %s:\n%s\n' "$page" "$warnings"; status=1; }

if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || { echo "man failed on $page"; status=1; }
    [[ -z $warnings ]] || { printf 'man warns about %s:\n%s\n' "$page" "$warnings"; status=1; }
fi

grep -q "^\.TH CORVEX-DPK 1 \"[0-9-]*\" \"Corvex Data Keeper $version\"" "$page" ||
    { echo "$page: the .TH line does not name version $version"; status=1; }
exit $status
