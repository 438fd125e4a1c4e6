#!/usr/bin/env bash
# What CI runs after the test suite: installs the default build into a
# staging prefix and builds the plugin example against it; does the same
# for a build that links an installed libcorvexd instead of building the
# stand-in; then builds, inspects and unpacks the Debian packages.
set -euo pipefail
cd "$(dirname "$0")/../.."
rm -rf build/stage
cmake --install build/default --prefix build/stage >/dev/null
tests/packaging/consume.sh build/consume build/stage

# The staged stand-in plays the installed host library.
external=build/external-host
rm -rf "$external" "$external-stage"
cmake -S . -B "$external" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVEX_DPK_BUILD_TESTS=OFF \
    -DCORVEX_DPK_BUILD_HOST_STANDIN=OFF -DCMAKE_PREFIX_PATH="$PWD/build/stage" >/dev/null
cmake --build "$external" >/dev/null
cmake --install "$external" --prefix "$external-stage" >/dev/null
host_files=$(find "$external-stage" -name 'libcorvexd*' -o -name corvexd.h)
if [[ -n $host_files ]]; then
    echo "FAIL: a build without the stand-in installed host files: $host_files" >&2
    exit 1
fi
tests/packaging/consume.sh "$external-consume" "$external-stage" build/stage

tests/packaging/debs.sh
