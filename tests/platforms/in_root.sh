#!/usr/bin/env bash
# Runs one command in a throwaway Debian root of any release that this
# machine's package mirror serves, made by mmdebstrap from the machine's own
# apt sources with the suites renamed (root.sh), and removes the root
# afterwards, also on failure or signal: nothing is installed or mounted on
# this machine, and no process of the command outlives it.
#   in_root.sh --suite SUITE [--arch ARCH]... [--include PKG,PKG...] [--build-dep] -- COMMAND [ARG...]
# SUITE: a Debian codename (bookworm, trixie). --arch: a foreign
# architecture enabled in the root, so that --include can name PKG:ARCH.
# --build-dep: installs what debian/control's Build-Depends name (apt-get
# build-dep, into a root of build-essential alone, as a build daemon does).
# The source tree, as copy_source.sh copies it (the files git tracks or does
# not ignore, with their uncommitted changes; no build/), is at /src, where
# COMMAND runs as root with a clean environment (CI passes through). The
# status is COMMAND's; the root lives under TMPDIR (default /tmp).
set -euo pipefail
source_dir=$(realpath "$(dirname "$0")/../..")
. "$source_dir/tests/platforms/root.sh"
usage() { echo "usage: $0 --suite SUITE [--arch ARCH]... [--include PKG,PKG...] [--build-dep] -- COMMAND [ARG...]" >&2; exit 2; }

suite= archs=$(dpkg --print-architecture) include= build_dep=
while [[ $# -gt 0 ]]; do
    case $1 in
        --suite) [[ $# -ge 2 ]] || usage; suite=$2; shift 2 ;;
        --arch) [[ $# -ge 2 ]] || usage; archs+=,$2; shift 2 ;;
        --include) [[ $# -ge 2 ]] || usage; include+=${include:+,}$2; shift 2 ;;
        --build-dep) build_dep=1; shift ;;
        --) shift; break ;;
        *) usage ;;
    esac
done
[[ -n $suite && $# -gt 0 ]] || usage

work=$(mktemp -d "${TMPDIR:-/tmp}/in_root.XXXXXX")
root=$work/root
child=
# The command's namespaces end with it; should a mount be left all the
# same, --one-file-system keeps rm away from what is mounted there, and
# what is left fails the run.
cleanup() {
    local status=$?
    if [[ -n $child ]]; then
        kill -KILL "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    rm -rf --one-file-system "$work"
    if [[ -e $work ]]; then
        echo "FAIL: in_root.sh could not remove $work (a mount left in it?)" >&2
        [[ $status -ne 0 ]] || status=1
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start=$SECONDS
options=(--architectures="$archs")
[[ -n $include ]] && options+=(--include="$include")
# A build daemon's root holds build-essential besides the essential set.
[[ -n $build_dep ]] && options+=(--variant=buildd) || options+=(--variant=apt)
root_make "$suite" "$root" "$work/mmdebstrap.log" "${options[@]}"
"$source_dir/tests/packaging/copy_source.sh" "$root/src"
made=$((SECONDS - start))

environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8)
[[ -n ${CI+set} ]] && environment+=("CI=$CI")
# Waited for in the background, so that a signal reaches the traps.
"${root_enter[@]}" "$root" env -i "${environment[@]}" chroot "$root" /bin/bash -c '
    cd /src || exit 1
    if [[ $1 == 1 ]]; then
        DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q --no-install-recommends ./ >/tmp/build-dep.log 2>&1 ||
            { tail -n 20 /tmp/build-dep.log >&2; echo "FAIL: apt-get build-dep ./" >&2; exit 1; }
    fi
    shift && exec "$@"' _ "$build_dep" "$@" </dev/null &
child=$!
status=0
wait "$child" || status=$?
child=
echo "in_root.sh: $suite root made in $made s, command ran in $((SECONDS - start - made)) s"
exit "$status"
