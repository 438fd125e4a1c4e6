#!/usr/bin/env bash
# Cross-builds the test suite for each architecture of the table below with
# Debian's cross compiler and the architecture's own packages (multiarch),
# and runs it: under qemu-user where this machine cannot run the
# architecture's programs, natively where it can (i386 on amd64). All of it
# in one throwaway Debian 12 root (in_root.sh), so that nothing is installed
# on this machine. Debian 12 is the release of this machine, whose package
# lists the other checks use too; Debian 13 has a root of its own
# (release.sh). The benchmarks stay out: they need Google Benchmark of each
# architecture and are smoke-tested by the native build.
# Then it cross-builds each architecture's Debian packages.
#   tests/platforms/cross.sh [ARCH...]      (default: every row)
# Inside the root (as in_root.sh runs it): cross.sh --in-root ARCH...
set -euo pipefail
source_dir=$(realpath "$(dirname "$0")/../..")

# Debian architecture, the toolchain file in cmake/toolchains/, the cross
# compiler's package.
table="
arm64  aarch64-linux-gnu  g++-aarch64-linux-gnu
s390x  s390x-linux-gnu    g++-s390x-linux-gnu
i386   i686-linux-gnu     g++-i686-linux-gnu
"
row() { awk -v a="$1" '$1 == a' <<<"$table"; }

if [[ ${1:-} != --in-root ]]; then
    [[ $# -gt 0 ]] || set -- $(awk 'NF { print $1 }' <<<"$table")
    arch_options=()
    for arch in "$@"; do
        [[ -n $(row "$arch") ]] || { echo "$0: no architecture \"$arch\" in the table" >&2; exit 2; }
        arch_options+=(--arch "$arch")
    done
    exec "$source_dir/tests/platforms/in_root.sh" --suite bookworm "${arch_options[@]}" -- \
        bash tests/platforms/cross.sh --in-root "$@"
fi
shift

# Every package comes from the release itself, none from its security
# suite, which does not serve every architecture (s390x): a package that the
# architectures install side by side (Multi-Arch: same, the C library,
# libcrypto) must be of one version in all of them. What the root holds
# already goes back to the release's versions first.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
printf 'Package: *\nPin: release n=%s\nPin-Priority: 1001\n' "$suite" >/etc/apt/preferences.d/cross-release
export DEBIAN_FRONTEND=noninteractive
apt-get dist-upgrade -y -q --allow-downgrades >/tmp/install.log 2>&1 ||
    { tail -n 30 /tmp/install.log >&2; echo "FAIL: apt-get dist-upgrade to the release's own versions" >&2; exit 1; }
packages=()
# The build group for this machine as well: the tests that configure a
# project of their own (a wrong keystream, the host guard, ...) do it
# natively.
packages+=($(awk '$1 == "build" { print $2 }' deps/packages.txt) qemu-user-static groff-base file)
for arch in "$@"; do
    read -r _ toolchain compiler <<<"$(row "$arch")"
    # The C and C++ runtimes that the programs built for it load.
    packages+=("$compiler" "libc6:$arch" "libstdc++6:$arch")
    for dev in $(awk '$1 == "build" || $1 == "test" { print $2 }' deps/packages.txt); do
        case $dev in
        libssl-dev | libxxhash-dev | libgtest-dev | pkgconf) packages+=("$dev:$arch") ;;
        esac
    done
done
apt-get install -y -q --no-install-recommends --allow-downgrades "${packages[@]}" >/tmp/install.log 2>&1 ||
    { tail -n 30 /tmp/install.log >&2; echo "FAIL: apt-get install ${packages[*]}" >&2; exit 1; }

mkdir -p build
status=0
for arch in "$@"; do
    read -r _ toolchain _ <<<"$(row "$arch")"
    build=build/cross-$arch
    echo "== $arch"
    start=$SECONDS
    if cmake -S . -B "$build" -G Ninja --toolchain "cmake/toolchains/$toolchain.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DCORVEX_DPK_WARNINGS_AS_ERRORS=ON \
            -DCORVEX_DPK_BUILD_BENCHMARKS=OFF -DCORVEX_DPK_TEST_TIMEOUT=900 >"$build.configure.log" 2>&1 &&
        cmake --build "$build" >"$build.build.log" 2>&1; then
        built=$SECONDS
        ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --no-tests=error || status=1
        echo "$arch: built in $((built - start)) s, tested in $((SECONDS - built)) s"
    else
        cat "$build".*.log >&2
        echo "$arch: the build failed" >&2
        status=1
    fi
done

# Then the Debian packages of each, cross-built as the README says, with
# what their Build-Depends name for the architecture; their binaries hold
# the hardening that dpkg gives it (packaging/check_elf.sh, through the
# cross binutils).
for arch in "$@"; do
    log=build/cross-$arch.debs.log
    start=$SECONDS
    if apt-get build-dep -y -q -a "$arch" -P cross,nocheck ./ >"$log" 2>&1 &&
        DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -a "$arch" -Pcross,nocheck -us -uc -b >>"$log" 2>&1; then
        # dpkg-architecture warns that the compiler on the path is not the
        # architecture's; the names are right all the same.
        triplet=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_TYPE 2>/dev/null)
        multiarch=$(dpkg-architecture -a "$arch" -q DEB_HOST_MULTIARCH 2>/dev/null)
        unpacked=build/cross-$arch.debs
        rm -rf "$unpacked"
        for deb in ../*_"$arch".deb; do dpkg -x "$deb" "$unpacked"; done
        lib=$unpacked/usr/lib/$multiarch
        OBJDUMP=$triplet-objdump NM=$triplet-nm READELF=$triplet-readelf tests/packaging/check_elf.sh none hardened \
            "$unpacked/usr/bin/corvex-dpk" "$lib/libcorvex-dpk.so.1" "$lib/libcorvexd.so.15" \
            "$lib/corvex-dpk/libcorvex-dpk-static.o" || status=1
        echo "$arch: packages built and checked in $((SECONDS - start)) s"
    else
        tail -n 30 "$log" >&2
        echo "$arch: dpkg-buildpackage -a $arch -Pcross,nocheck failed" >&2
        status=1
    fi
done
exit $status
