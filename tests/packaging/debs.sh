#!/usr/bin/env bash
# Builds the Debian packages, inspects their control data and contents,
# unpacks them into a scratch root and runs the tool from there; then builds
# the plugin example against the unpacked development packages.
#   debs.sh [WORK-DIR]     (default build/package)
set -euo pipefail
source_dir=$(realpath "$(dirname "$0")/../..")
work=$(realpath -m "${1:-$source_dir/build/package}")
cd "$source_dir"
cmake --workflow --preset package >/dev/null
debs=$source_dir/build/package/debs
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' build/package/CMakeCache.txt)
arch=$(dpkg --print-architecture)

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# package | a file or link it holds (a listing line of dpkg-deb -c ends so)
contents=(
    "libcorvex-dpk1|./usr/$libdir/libcorvex-dpk.so.$version"
    "libcorvex-dpk1|./usr/$libdir/libcorvex-dpk.so.1 -> libcorvex-dpk.so.$version"
    "libcorvex-dpk-dev|./usr/$libdir/libcorvex-dpk.so -> libcorvex-dpk.so.1"
    "libcorvex-dpk-dev|./usr/include/corvex-dpk.h"
    "libcorvex-dpk-dev|./usr/$libdir/corvex-dpk/libcorvex-dpk-static.o"
    "libcorvex-dpk-dev|./usr/$libdir/cmake/CorvexDpk/CorvexDpkConfig.cmake"
    "libcorvex-dpk-dev|./usr/$libdir/cmake/CorvexDpk/CorvexDpkConfigVersion.cmake"
    "libcorvex-dpk-dev|./usr/$libdir/pkgconfig/corvex-dpk.pc"
    "corvex-dpk|./usr/bin/corvex-dpk"
    "corvex-dpk|./usr/share/man/man1/corvex-dpk.1.gz"
    "corvex-dpk|./usr/share/bash-completion/completions/corvex-dpk"
    "libcorvexd15|./usr/$libdir/libcorvexd.so.15 -> libcorvexd.so.15.0.0"
    "libcorvexd-dev|./usr/$libdir/libcorvexd.so -> libcorvexd.so.15"
    "libcorvexd-dev|./usr/include/corvexd.h"
    "libcorvexd-dev|./usr/$libdir/pkgconfig/corvexd.pc"
    "libcorvexd-dev|./usr/$libdir/cmake/Corvexd/CorvexdConfig.cmake"
)
# package | control field | a part its value must hold
control=(
    "libcorvex-dpk1|Section|libs"
    "libcorvex-dpk1|Depends|libcorvexd15 (>= $version)"
    "libcorvex-dpk1|Depends|libstdc++6"
    "libcorvex-dpk-dev|Section|libdevel"
    "libcorvex-dpk-dev|Depends|libcorvex-dpk1 (= $version)"
    "libcorvex-dpk-dev|Depends|libcorvexd-dev (= $version)"
    "corvex-dpk|Section|utils"
    "corvex-dpk|Depends|libcorvex-dpk1 (>= $version)"
    "corvex-dpk|Depends|libcorvexd15 (>= $version)"
    "corvex-dpk|Depends|libc6"
    "libcorvexd15|Depends|libgcrypt20"
    "libcorvexd-dev|Depends|libcorvexd15 (= $version)"
)
# Packages built against a library depend on it through its shlibs line.
shlibs=(
    "libcorvex-dpk1|libcorvex-dpk 1 libcorvex-dpk1 (>= $version)"
    "libcorvexd15|libcorvexd 15 libcorvexd15 (>= $version)"
)

deb() { echo "$debs/${1}_${version}_$arch.deb"; }

for package in libcorvex-dpk1 libcorvex-dpk-dev corvex-dpk libcorvexd15 libcorvexd-dev; do
    [[ -f $(deb "$package") ]] || { fail "no package $package"; continue; }
    echo "== $package"
    dpkg-deb -I "$(deb "$package")"
    dpkg-deb -c "$(deb "$package")"
done
[[ $failures -eq 0 ]] || exit 1

for entry in "${contents[@]}"; do
    IFS='|' read -r package path <<<"$entry"
    # Listed whole first: grep -q stopping early would break dpkg-deb's pipe.
    listing=$(dpkg-deb -c "$(deb "$package")")
    grep -qF -- " $path" <<<"$listing" || fail "$package does not hold $path"
done
for entry in "${control[@]}"; do
    IFS='|' read -r package field part <<<"$entry"
    value=$(dpkg-deb -f "$(deb "$package")" "$field")
    [[ $value == *"$part"* ]] || fail "$package: $field is \"$value\", lacking \"$part\""
done
for entry in "${shlibs[@]}"; do
    IFS='|' read -r package line <<<"$entry"
    got=$(dpkg-deb -I "$(deb "$package")" shlibs)
    [[ $got == "$line" ]] || fail "$package: shlibs holds \"$got\", expected \"$line\""
done

root=$work/root
rm -rf "$root" && mkdir -p "$root"
for package in libcorvex-dpk1 libcorvex-dpk-dev corvex-dpk libcorvexd15 libcorvexd-dev; do
    dpkg -x "$(deb "$package")" "$root"
done

soname=$(readelf -d "$root/usr/$libdir/libcorvex-dpk.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libcorvex-dpk.so.1 ]] || fail "the packaged library's soname is \"$soname\""

# The tool from the scratch root, with its libraries from there too.
export LD_LIBRARY_PATH=$root/usr/$libdir
tool=$root/usr/bin/corvex-dpk
resolved=$(ldd "$tool")
for lib in libcorvex-dpk.so.1 libcorvexd.so.15; do
    grep -qF "$lib => $root/usr/$libdir/$lib" <<<"$resolved" || fail "the tool does not load $lib from the scratch root"
done
help=$("$tool" -h) || fail "corvex-dpk -h from the scratch root"
[[ ${help%%$'\n'*} == "Corvex Data Keeper/$version" ]] || fail "corvex-dpk -h from the scratch root: \"${help%%$'\n'*}\""
sample=$source_dir/examples/sample.txt
"$tool" -m encrypt -i "$sample" -o "$work/sample.cvx" || fail "corvex-dpk -m encrypt"
[[ $("$tool" -m verify -i "$work/sample.cvx") == *passed* ]] || fail "corvex-dpk -m verify"
"$tool" -m decrypt -i "$work/sample.cvx" -o "$work/sample.txt" || fail "corvex-dpk -m decrypt"
cmp -s "$sample" "$work/sample.txt" || fail "the round trip through the packaged tool changed the file"

if command -v man >/dev/null; then
    page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/corvex-dpk.1.gz") || page=
    grep -q '^NAME' <<<"$page" || fail "the packaged manual page does not format"
fi

"$source_dir/tests/packaging/consume.sh" "$work/consume" "$root/usr" || fail "the example against the unpacked packages"

[[ $failures -eq 0 ]] && echo "Debian packages: ok"
exit $((failures > 0))
