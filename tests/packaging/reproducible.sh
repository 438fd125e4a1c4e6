#!/usr/bin/env bash
# Builds the binary packages twice, from two copies of the source tree at
# different paths, under umask 022 and TZ=UTC and then umask 002 and
# TZ=Asia/Tokyo, and compares every package byte for byte. dh sets umask
# 022 for the build itself, so the umask shows where a checkout made under
# it would: the second tree's files are group-writable. Both builds take
# SOURCE_DATE_EPOCH from debian/changelog, as dpkg-buildpackage does when it
# is not set. A package that differs is shown: its members, its file
# listing and the files whose bytes differ.
#   reproducible.sh [WORK-DIR]      (default build/reproducible)
set -euo pipefail
source_dir=$(realpath "$(dirname "$0")/../..")
work=$(realpath -m "${1:-$source_dir/build/reproducible}")
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
unset SOURCE_DATE_EPOCH
rm -rf "$work"

# directory | umask | time zone | the source files' modes under that umask
builds=("$work/first|022|UTC|go-w" "$work/second/at/a/longer/path|002|Asia/Tokyo|g+w,o-w")
dirs=()
for entry in "${builds[@]}"; do
    IFS='|' read -r dir mask zone modes <<<"$entry"
    dirs+=("$dir")
    mkdir -p "$dir"
    echo "== dpkg-buildpackage -us -uc -b in $dir, umask $mask, TZ=$zone (log: $dir/build.log)"
    # cp applies a umask but never adds a bit: the modes are set.
    if ! (umask "$mask" && export TZ=$zone &&
        "$source_dir/tests/packaging/copy_source.sh" "$dir/corvex-dpk-$version" &&
        chmod -R "$modes" "$dir/corvex-dpk-$version" &&
        cd "$dir/corvex-dpk-$version" && dpkg-buildpackage -us -uc -b) >"$dir/build.log" 2>&1; then
        tail -n 30 "$dir/build.log" >&2
        echo "FAIL: dpkg-buildpackage in $dir" >&2
        exit 1
    fi
done
modes=$(for dir in "${dirs[@]}"; do stat -c %A "$dir/corvex-dpk-$version/CMakeLists.txt"; done | sort -u | wc -l)
[[ $modes -eq 2 ]] || { echo "FAIL: the two source trees have the same file modes" >&2; exit 1; }
echo "SOURCE_DATE_EPOCH of both, from debian/changelog: $(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Timestamp)"

# show_difference A B: what differs between two builds of one package.
show_difference() {
    local unpacked=$work/differences/${1##*/}
    diff -u --label first --label second <(ar tv "$1") <(ar tv "$2") || true
    diff -u --label first --label second <(dpkg-deb -c "$1") <(dpkg-deb -c "$2") || true
    mkdir -p "$unpacked/first" "$unpacked/second"
    dpkg-deb -R "$1" "$unpacked/first"
    dpkg-deb -R "$2" "$unpacked/second"
    (cd "$unpacked" && diff -rq first second) || true
}

failures=0 compared=0
for first in "${dirs[0]}"/*.deb; do
    second=${dirs[1]}/${first##*/}
    compared=$((compared + 1))
    if [[ ! -f $second ]]; then
        echo "FAIL: the second build made no ${first##*/}" >&2
        failures=$((failures + 1))
    elif ! cmp -s "$first" "$second"; then
        echo "FAIL: ${first##*/} differs between the two builds:" >&2
        show_difference "$first" "$second" >&2
        failures=$((failures + 1))
    fi
done
[[ $compared -gt 0 ]] || { echo "FAIL: the first build made no package" >&2; exit 1; }
extra=$(comm -13 <(cd "${dirs[0]}" && ls -- *.deb) <(cd "${dirs[1]}" && ls -- *.deb))
[[ -z $extra ]] || { echo "FAIL: only the second build made $extra" >&2; failures=$((failures + 1)); }
[[ $failures -eq 0 ]] || exit 1
echo "reproducible: $compared packages the same byte for byte"
