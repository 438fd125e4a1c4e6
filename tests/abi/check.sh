#!/usr/bin/env bash
# Compares the ABI of the packaged shared libraries with the baseline beside
# this script (abidiff), or writes that baseline from them (--update).
#   check.sh [--update] DEB-DIR
# DEB-DIR: where dpkg-buildpackage -b put the packages, with their -dbgsym
# packages, whose debug information gives abidiff the types and signatures.
# Only what the libraries export is compared, with the types declared in the
# public headers; the libraries they need (DT_NEEDED) are not part of it.
set -euo pipefail
update=
[[ ${1:-} == --update ]] && { update=1; shift; }
[[ $# -eq 1 ]] || { echo "usage: $0 [--update] DEB-DIR" >&2; exit 2; }
here=$(realpath "$(dirname "$0")")
debs=$(realpath "$1")
command -v abidiff >/dev/null || { echo "$0: abidiff not found (Debian package abigail-tools)" >&2; exit 1; }
version=$(dpkg-parsechangelog -l "$here/../../debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for package in libcorvex-dpk1 libcorvex-dpk1-dbgsym libcorvex-dpk-dev libcorvexd15 libcorvexd15-dbgsym libcorvexd-dev; do
    deb=$debs/${package}_${version}_$arch.deb
    [[ -f $deb ]] || { echo "$0: no $deb (the packages and their debug symbols are needed)" >&2; exit 1; }
    dpkg -x "$deb" "$root"
done
# Types count as public when a header in usr/include declares them.
headers=$root/usr/include

failures=0
for soname in libcorvex-dpk.so.1 libcorvexd.so.15; do
    library=$root/$libdir/$soname
    baseline=$here/$soname.abi
    if [[ -n $update ]]; then
        # No build paths and no needed libraries, so that the baseline
        # changes only with the ABI. The source locations stay: they tell
        # abidiff which types the public headers declare.
        abidw --no-comp-dir-path --no-corpus-path --no-elf-needed --drop-private-types \
            --headers-dir "$headers" --debug-info-dir "$root/usr/lib/debug" "$library" >"$baseline"
        echo "wrote $baseline"
        continue
    fi
    status=0
    report=$(abidiff --fail-no-debug-info --drop-private-types --hd2 "$headers" \
        --d2 "$root/usr/lib/debug" "$baseline" "$library" 2>&1) || status=$?
    if [[ $status -eq 0 ]]; then
        echo "ABI of $soname: as in tests/abi/$soname.abi"
    else
        # abidiff's status: bit 1 an error, 4 a change, 8 an incompatible one.
        printf 'FAIL: ABI of %s differs from %s (abidiff status %d):\n%s\n' \
            "$soname" "tests/abi/$soname.abi" "$status" "$report" >&2
        failures=$((failures + 1))
    fi
done
if [[ $failures -gt 0 ]]; then
    echo "A change meant for a new soname needs a new baseline: tests/abi/README.md says how." >&2
    exit 1
fi
