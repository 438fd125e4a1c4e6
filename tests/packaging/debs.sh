#!/usr/bin/env bash
# Builds the Debian packages the Debian way (dpkg-buildpackage, debhelper)
# from a copy of the source tree, and the source package (dpkg-buildpackage
# -S) from another, runs lintian on both, inspects the binary packages'
# control data and contents, unpacks them into a scratch root and runs the
# tool and the plugin example from there. Then builds the library against
# an installed host library that no package holds, which must stop unless
# the host dependency is given.
#   debs.sh STAGE [WORK-DIR]
# STAGE: an install of the default build, whose stand-in plays the real
# host library that no package holds. WORK-DIR: default build/debs.
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 STAGE [WORK-DIR]" >&2; exit 2; }
source_dir=$(realpath "$(dirname "$0")/../..")
stage=$(realpath "$1")
work=$(realpath -m "${2:-$source_dir/build/debs}")
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
project_version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$source_dir/CMakeLists.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[[ $version == "$project_version" ]] || fail "debian/changelog is at $version, the project at $project_version"

# copy_source DIR: the source tree as a release would ship it, without builds.
copy_source() { "$source_dir/tests/packaging/copy_source.sh" "$1"; }

src=$work/src/corvex-dpk-$version
copy_source "$src"
(cd "$src" && find . ! -type d | sort) >"$work/source-files"
echo "== dpkg-buildpackage -us -uc -b (log: $work/build.log)"
(cd "$src" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log" >&2; echo "FAIL: dpkg-buildpackage" >&2; exit 1; }
# Each hardening flag once on every compile line, whether dpkg-buildflags
# gives it or debian/rules adds it where this dpkg does not.
twice=$(awk '/ -c / { delete n; for (i = 1; i <= NF; i++) if ($i ~ /^-(fstack-|fcf-protection|mbranch-protection|D_FORTIFY_SOURCE)/ && n[$i]++ == 1) print $i }' \
    "$work/build.log" | sort -u | xargs)
[[ -z $twice ]] || fail "the packages were compiled with $twice more than once (log: $work/build.log)"
# Every compile line with the flags that this architecture takes, as
# Debian 13's dpkg gives them (debian/rules).
expected=(-fstack-protector-strong)
case $arch in
amd64) expected+=(-fstack-clash-protection -fcf-protection) ;;
arm64) expected+=(-fstack-clash-protection -mbranch-protection=standard) ;;
armhf | armel) expected+=(-fstack-clash-protection) ;;
esac
for flag in "${expected[@]}"; do
    awk -v flag="$flag" '/ -c [^ ]+\.cpp( |$)/ { seen = 1; for (i = 1; i <= NF; i++) if ($i == flag) next; missed = 1 } END { exit !seen || missed }' \
        "$work/build.log" || fail "a compile line without $flag, or none at all (log: $work/build.log)"
done
# What the build made is ignored by git (and removed by debian/rules
# clean): the README's build in a clone leaves its status as it was.
if [[ $(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null) == "$source_dir" ]]; then
    not_ignored=$(cd "$src" && find . ! -type d | sort | comm -13 "$work/source-files" - | sed 's|^\./||' |
        git -C "$source_dir" check-ignore --no-index --verbose --non-matching --stdin |
        awk -F '\t' '$1 == "::" { print $2 }' | xargs)
    [[ -z $not_ignored ]] || fail "the package build leaves files that git does not ignore: $not_ignored"
fi
debs=$work/src
deb() { echo "$debs/${1}_${version}_$arch.deb"; }
# The source package, checked by lintian with the binary ones.
copy_source "$work/source/corvex-dpk-$version"
echo "== dpkg-buildpackage -S -us -uc -d (log: $work/source.log)"
(cd "$work/source/corvex-dpk-$version" && dpkg-buildpackage -S -us -uc -d) >"$work/source.log" 2>&1 ||
    { tail -n 30 "$work/source.log" >&2; echo "FAIL: dpkg-buildpackage -S" >&2; exit 1; }
packages=(libcorvex-dpk1 libcorvex-dpk-dev corvex-dpk libcorvexd15 libcorvexd-dev)

echo "== lintian"
# Root is warned against on standard error; the tags go to standard output.
if lintian --display-info --pedantic --fail-on error,warning "$debs/corvex-dpk_${version}_$arch.changes" \
    "$work/source/corvex-dpk_${version}_source.changes" >"$work/lintian.log" 2>"$work/lintian.err"; then
    echo "lintian: no error, no warning; $(grep -c '^[IP]:' "$work/lintian.log" || true) informational or pedantic tags"
    grep '^[IP]:' "$work/lintian.log" || true
else
    cat "$work/lintian.log" "$work/lintian.err" >&2
    fail "lintian reports errors or warnings"
fi

for package in "${packages[@]}" "${packages[@]/%/-dbgsym}"; do
    [[ $package == libcorvex-dpk-dev-dbgsym || $package == libcorvexd-dev-dbgsym ]] && continue
    [[ -f $(deb "$package") ]] || fail "no package $package"
done
[[ $failures -eq 0 ]] || exit 1
for package in "${packages[@]}"; do
    echo "== $package"
    dpkg-deb -f "$(deb "$package")" Package Version Architecture Multi-Arch Depends
    dpkg-deb -c "$(deb "$package")" | awk '{ print "  " $6, $7, $8 }'
done

# package | a file or link it holds (the end of a dpkg-deb -c line)
contents=(
    "libcorvex-dpk1|./$libdir/libcorvex-dpk.so.$version"
    "libcorvex-dpk1|./$libdir/libcorvex-dpk.so.1 -> libcorvex-dpk.so.$version"
    "libcorvex-dpk-dev|./$libdir/libcorvex-dpk.so -> libcorvex-dpk.so.1"
    "libcorvex-dpk-dev|./usr/include/corvex-dpk.h"
    "libcorvex-dpk-dev|./$libdir/corvex-dpk/libcorvex-dpk-static.o"
    "libcorvex-dpk-dev|./$libdir/cmake/CorvexDpk/CorvexDpkConfig.cmake"
    "libcorvex-dpk-dev|./$libdir/cmake/CorvexDpk/CorvexDpkConfigVersion.cmake"
    "libcorvex-dpk-dev|./$libdir/cmake/CorvexDpk/CorvexDpkEncryptFiles.cmake"
    "libcorvex-dpk-dev|./$libdir/pkgconfig/corvex-dpk.pc"
    "corvex-dpk|./usr/bin/corvex-dpk"
    "corvex-dpk|./usr/share/man/man1/corvex-dpk.1.gz"
    "corvex-dpk|./usr/share/bash-completion/completions/corvex-dpk"
    "libcorvexd15|./$libdir/libcorvexd.so.15 -> libcorvexd.so.15.0.0"
    "libcorvexd-dev|./$libdir/libcorvexd.so -> libcorvexd.so.15"
    "libcorvexd-dev|./usr/include/corvexd.h"
    "libcorvexd-dev|./$libdir/pkgconfig/corvexd.pc"
    "libcorvexd-dev|./$libdir/cmake/Corvexd/CorvexdConfig.cmake"
)
# package | control field | a part its value must hold
control=(
    "libcorvex-dpk1|Section|libs"
    "libcorvex-dpk1|Multi-Arch|same"
    "libcorvex-dpk1|Depends|libcorvexd15 (>= $version)"
    "libcorvex-dpk1|Depends|libstdc++6"
    "libcorvex-dpk-dev|Section|libdevel"
    "libcorvex-dpk-dev|Multi-Arch|same"
    "libcorvex-dpk-dev|Depends|libcorvex-dpk1 (= $version)"
    "libcorvex-dpk-dev|Depends|libcorvexd-dev (= $version)"
    "corvex-dpk|Section|utils"
    "corvex-dpk|Depends|libcorvex-dpk1 (>= $version)"
    "corvex-dpk|Depends|libcorvexd15 (>= $version)"
    "corvex-dpk|Depends|libc6"
    "libcorvexd15|Multi-Arch|same"
    "libcorvexd15|Depends|libssl3"
    "libcorvexd-dev|Multi-Arch|same"
    "libcorvexd-dev|Depends|libcorvexd15 (= $version)"
)
# package | control member | a line it must hold
members=(
    "libcorvex-dpk1|shlibs|libcorvex-dpk 1 libcorvex-dpk1 (>= $version)"
    "libcorvex-dpk1|symbols|libcorvex-dpk.so.1 libcorvex-dpk1 #MINVER#"
    "libcorvex-dpk1|symbols| CVX_LoadData@Base $version"
    "libcorvex-dpk1|triggers|activate-noawait ldconfig"
    "libcorvexd15|shlibs|libcorvexd 15 libcorvexd15 (>= $version)"
    "libcorvexd15|triggers|activate-noawait ldconfig"
)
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
for entry in "${members[@]}"; do
    IFS='|' read -r package member line <<<"$entry"
    got=$(dpkg-deb -I "$(deb "$package")" "$member" 2>/dev/null) || got=
    grep -qxF -- "$line" <<<"$got" || fail "$package: $member lacks \"$line\""
done
for package in "${packages[@]}"; do
    # No maintainer script may run ldconfig itself: the trigger does.
    for script in postinst postrm; do
        ! dpkg-deb -I "$(deb "$package")" "$script" 2>/dev/null | grep -q ldconfig ||
            fail "$package: its $script runs ldconfig"
    done
done

root=$work/root
rm -rf "$root" && mkdir -p "$root"
for package in "${packages[@]}"; do
    dpkg -x "$(deb "$package")" "$root"
    cmp -s "$root/usr/share/doc/$package/copyright" "$source_dir/debian/copyright" ||
        fail "$package does not carry debian/copyright"
done
grep -qF "$(sed -n '/^Permission/p' "$source_dir/LICENSE")" "$source_dir/debian/copyright" ||
    fail "debian/copyright does not hold the licence of LICENSE"

soname=$(readelf -d "$root/$libdir/libcorvex-dpk.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libcorvex-dpk.so.1 ]] || fail "the packaged library's soname is \"$soname\""
elf=("$root/usr/bin/corvex-dpk" "$root/$libdir/libcorvex-dpk.so.$version" "$root/$libdir/libcorvexd.so.15.0.0")
for file in "${elf[@]}"; do
    [[ $(file -b "$file") == *", stripped"* ]] || fail "$file is not stripped"
done
"$source_dir/tests/packaging/check_elf.sh" none hardened "${elf[@]}" "$root/$libdir/corvex-dpk/libcorvex-dpk-static.o" ||
    fail "run paths or hardening of the packaged binaries"

# The tool from the scratch root, with its libraries from there too.
export LD_LIBRARY_PATH=$root/$libdir
tool=$root/usr/bin/corvex-dpk
resolved=$(ldd "$tool")
for lib in libcorvex-dpk.so.1 libcorvexd.so.15; do
    grep -qF "$lib => $root/$libdir/$lib" <<<"$resolved" || fail "the tool does not load $lib from the scratch root"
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
unset LD_LIBRARY_PATH
CONSUME_UNPACKED=1 "$source_dir/tests/packaging/consume.sh" "$work/consume" "$root/usr" || fail "the example against the unpacked packages"

# Against a host library that no package holds (the staged stand-in): the
# build must stop without a dependency to give, and with one given, the
# library package must carry it.
echo "== dpkg-buildpackage against a host library that no package holds"
host_depends='corvexd (>= 15)'
real=$work/real-host/src/corvex-dpk-$version
copy_source "$real"
# No debug symbol packages: only the dependency is looked at.
export DEB_BUILD_PROFILES=pkg.corvex-dpk.real-host CORVEX_DPK_HOST_PREFIX=$stage DEB_BUILD_OPTIONS=noautodbgsym
status=0
(cd "$real" && dpkg-buildpackage -us -uc -b) >"$work/real-host-refused.log" 2>&1 || status=$?
if [[ $status -eq 0 ]]; then
    fail "a build against an unpackaged host library without CORVEX_DPK_HOST_DEPENDS succeeded"
elif ! grep -qF "libcorvex-dpk1 would have no dependency on the host library" "$work/real-host-refused.log" ||
    ! grep -qF "Set CORVEX_DPK_HOST_DEPENDS" "$work/real-host-refused.log"; then
    tail -n 20 "$work/real-host-refused.log" >&2
    fail "the refused build against an unpackaged host library does not say why"
else
    echo "without CORVEX_DPK_HOST_DEPENDS: refused, saying why"
fi
copy_source "$real"
if CORVEX_DPK_HOST_DEPENDS=$host_depends bash -c 'cd "$1" && dpkg-buildpackage -us -uc -b' _ "$real" >"$work/real-host.log" 2>&1; then
    depends=$(dpkg-deb -f "$work/real-host/src/libcorvex-dpk1_${version}_$arch.deb" Depends)
    [[ $depends == *"$host_depends"* ]] || fail "built against the real host, libcorvex-dpk1 depends on \"$depends\", lacking \"$host_depends\""
    ! ls "$work/real-host/src/"libcorvexd*.deb >/dev/null 2>&1 || fail "built against the real host, the stand-in's packages were built too"
    echo "with CORVEX_DPK_HOST_DEPENDS: libcorvex-dpk1 depends on $depends"
else
    tail -n 20 "$work/real-host.log" >&2
    fail "the build against an unpackaged host library with CORVEX_DPK_HOST_DEPENDS"
fi
unset DEB_BUILD_PROFILES CORVEX_DPK_HOST_PREFIX DEB_BUILD_OPTIONS

[[ $failures -eq 0 ]] && echo "Debian packages: ok"
exit $((failures > 0))
