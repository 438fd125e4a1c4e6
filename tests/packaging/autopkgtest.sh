#!/usr/bin/env bash
# Debian's own tests of the packages (debian/tests/control), run by
# autopkgtest on the packages that debs.sh or dpkg-buildpackage built, in a
# throwaway root: mmdebstrap makes it from this machine's release and
# package sources, with the tests' build tools, and autopkgtest's chroot
# runner installs the packages there. Its /proc, /dev and /sys are mounted in a mount namespace
# of its own, so nothing is installed on this machine, no mount outlives
# the run, and the root is removed afterwards (tests/platforms/root.sh).
#   autopkgtest.sh [DIR]
# DIR: debs.sh's work directory (default build/debs, which run.sh makes),
#      or a directory that holds the packages themselves, such as the ..
#      where the README's dpkg-buildpackage -us -uc -b leaves them; their
#      tests are then this tree's, copied without its builds.
set -euo pipefail
source_dir=$(realpath "$(dirname "$0")/../..")
dir=$(realpath -m "${1:-$source_dir/build/debs}")
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
# The library's package is built by every profile.
if [[ -f $dir/src/libcorvex-dpk1_${version}_$arch.deb && -f $dir/src/corvex-dpk-$version/debian/tests/control ]]; then
    debs_dir=$dir/src tree=$dir/src/corvex-dpk-$version work=$dir/autopkgtest
elif [[ -f $dir/libcorvex-dpk1_${version}_$arch.deb ]]; then
    debs_dir=$dir tree=$source_dir/build/autopkgtest/src work=$source_dir/build/autopkgtest
else
    cat >&2 <<END
FAIL: no packages of version $version at $dir. Build them first, with
    deps/install build test package ci && cmake --workflow --preset default && tests/packaging/run.sh
  (which leaves them in build/debs, this script's default), or with
    deps/install build package && dpkg-buildpackage -us -uc -b
  (which leaves them in ..; then run $0 ..).
END
    exit 1
fi

root=$work/root
# No mount is left in the host's namespace; should one be, --one-file-system
# keeps rm away from what is mounted there.
cleanup() { [[ -d $root ]] && rm -rf --one-file-system "$root"; }
trap cleanup EXIT
rm -rf "$work" && mkdir -p "$work"
if [[ $tree == "$work/src" ]]; then
    "$source_dir/tests/packaging/copy_source.sh" "$tree"
fi

# The packages built, and what the tests need besides them.
mapfile -t ours < <(sed -n 's/^Package: //p' "$tree/debian/control")
debs=()
for package in "${ours[@]}"; do
    deb=$debs_dir/${package}_${version}_$arch.deb
    # The real-host profile builds no stand-in packages.
    [[ -f $deb ]] && debs+=("$deb")
done
# dpkg-dev: autopkgtest's own need in the testbed, for the packages given.
mapfile -t needs < <({ sed -n 's/^Depends: //p' "$tree/debian/tests/control" | tr ',' '\n' | xargs -n1; echo dpkg-dev; } |
    grep -vxF -f <(printf '%s\n' "${ours[@]}") | sort -u)

. "$source_dir/tests/platforms/root.sh"
suite=$(root_host_suite)

echo "== autopkgtest of ${debs[*]##*/} in a throwaway $suite root (log: $work/log)"
start=$SECONDS
root_make "$suite" "$root" "$work/mmdebstrap.log" --variant=apt --include="$(IFS=, && echo "${needs[*]}")"
made=$((SECONDS - start))

status=0
"${root_enter[@]}" "$root" autopkgtest --output-dir "$work/out" "${debs[@]}" "$tree" -- chroot "$root" >"$work/log" 2>&1 || status=$?
echo "root made in ${made} s, tests run in $((SECONDS - start - made)) s"
cat "$work/out/summary" 2>/dev/null || true
if [[ $status -ne 0 ]]; then
    # A test's own messages, which the runner's log buries under apt's.
    for err in "$work"/out/*-stderr; do
        [[ -s $err ]] && { echo "== ${err##*/}" && cat "$err"; } >&2
    done
    tail -n 40 "$work/log" >&2
    echo "FAIL: autopkgtest ended with status $status (2: a test skipped, 4: a test failed, 8: no test ran, 12 and more: an error of the runner or the testbed)" >&2
    exit 1
fi
echo "autopkgtest: ok"
