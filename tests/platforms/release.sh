#!/usr/bin/env bash
# What a fresh machine of a supported Debian release must pass, run inside
# a throwaway root of it (CI does so for the release that is not its own):
#   tests/platforms/in_root.sh --suite trixie -- tests/platforms/release.sh
# The README's two commands, word for word (a test holds them to the
# README's lines); every other group of deps/packages.txt installed; then
# the Debian packages built, checked by lintian (no error, no warning),
# inspected and run (packaging/debs.sh).
# Each step's output goes to a log under build/, shown when the step fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
release=$(. /etc/os-release && echo "Debian $VERSION_ID ($VERSION_CODENAME)")
mkdir -p build

# step NAME COMMAND...: runs COMMAND with its output in build/NAME.log.
step() {
    local name=$1 start=$SECONDS
    shift
    if ! "$@" >"build/$name.log" 2>&1; then
        tail -n 40 "build/$name.log" >&2
        echo "FAIL: $release: $name (log: build/$name.log in the root)" >&2
        exit 1
    fi
    echo "$release: $name: ok in $((SECONDS - start)) s"
}

step readme-first bash -c 'deps/install build && tool/roundtrip.sh'
step readme-second bash -c 'deps/install build test && cmake --workflow --preset default'
grep -E '^[0-9]+% tests passed' build/readme-second.log
step other-groups deps/install package ci bench
step stage cmake --install build/default --prefix build/stage
step packages tests/packaging/debs.sh build/stage build/debs
grep -E '^lintian:' build/packages.log
