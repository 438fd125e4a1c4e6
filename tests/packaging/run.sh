#!/usr/bin/env bash
# What CI runs after the test suite: installs the default build into a
# staging prefix, checks its run paths and builds the plugin example
# against it; does the same for a build that links an installed libcorvexd
# instead of building the stand-in; then builds, checks and unpacks the
# Debian packages, builds them twice more to compare, and compares the ABI of
# their libraries with the baseline.
set -euo pipefail
cd "$(dirname "$0")/../.."
[[ -f build/default/CMakeCache.txt ]] ||
    { echo "$0: no build/default; run cmake --workflow --preset default first" >&2; exit 1; }
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' build/default/CMakeCache.txt)
rm -rf build/stage
cmake --install build/default --prefix build/stage >/dev/null
# A prefix outside the system's: run paths relative to $ORIGIN, no
# LD_LIBRARY_PATH needed.
tests/packaging/check_elf.sh prefix hardened build/stage/bin/corvex-dpk \
    "build/stage/$libdir/libcorvex-dpk.so.1" "build/stage/$libdir/libcorvexd.so.15" \
    "build/stage/$libdir/corvex-dpk/libcorvex-dpk-static.o"
tests/packaging/consume.sh build/consume build/stage

# Under /usr and /usr/local: no run path.
for system_prefix in /usr /usr/local; do
    stage=build/stage${system_prefix//\//-} # build/stage-usr, build/stage-usr-local
    rm -rf "$stage"
    DESTDIR=$PWD/$stage cmake --install build/default --prefix "$system_prefix" >/dev/null
    tests/packaging/check_elf.sh none hardened "$stage$system_prefix/bin/corvex-dpk" \
        "$stage$system_prefix/$libdir/libcorvex-dpk.so.1" "$stage$system_prefix/$libdir/libcorvexd.so.15"
done
echo "run paths of the installed binaries: ok"

# The staged stand-in plays the installed host library.
external=build/external-host
rm -rf "$external" "$external-stage"
cmake -S . -B "$external" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVEX_DPK_BUILD_TESTS=OFF \
    -DCORVEX_DPK_BUILD_BENCHMARKS=OFF -DCORVEX_DPK_BUILD_HOST_STANDIN=OFF \
    -DCMAKE_PREFIX_PATH="$PWD/build/stage" >/dev/null
cmake --build "$external" >/dev/null
cmake --install "$external" --prefix "$external-stage" >/dev/null
host_files=$(find "$external-stage" -name 'libcorvexd*' -o -name corvexd.h)
if [[ -n $host_files ]]; then
    echo "FAIL: a build without the stand-in installed host files: $host_files" >&2
    exit 1
fi
tests/packaging/consume.sh "$external-consume" "$external-stage" build/stage

tests/packaging/debs.sh build/stage build/debs

# The same packages from another path, umask and time zone, byte for byte.
tests/packaging/reproducible.sh build/reproducible
tests/abi/check.sh build/debs/src
