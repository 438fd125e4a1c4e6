#!/usr/bin/env bash
# Builds examples/plugin against an installed tree the way a plugin author
# would: with CMake's find_package, once on the shared library and once on
# the relocatable object, and with pkg-config, both ways again. Each build's
# host loads its plugin, which loads a data file enciphered by the installed
# tool; a damaged copy must be refused with the library's debug line. The
# CMake builds encipher the same file at build time.
#   consume.sh WORK-DIR PREFIX [HOST-PREFIX]
# HOST-PREFIX: where libcorvexd is installed, when not under PREFIX.
# An install into a prefix finds its libraries through its run paths, so
# the CMake builds run without LD_LIBRARY_PATH; the pkg-config builds, which
# have no run path of their own, and trees unpacked from the Debian
# packages (CONSUME_UNPACKED=1), which carry none, are given one.
set -euo pipefail
[[ $# -eq 2 || $# -eq 3 ]] || { echo "usage: $0 WORK-DIR PREFIX [HOST-PREFIX]" >&2; exit 2; }
example=$(realpath "$(dirname "$0")/../../examples/plugin")
rm -rf "$1" && mkdir -p "$1" && work=$(realpath "$1")
prefix=$(realpath "$2")
prefixes=("$prefix")
[[ $# -eq 3 ]] && prefixes+=("$(realpath "$3")")

echo "== examples/plugin against ${prefixes[*]}"
cmake_prefix_path=$(IFS=';' && echo "${prefixes[*]}")
pc_path=() lib_path=()
for p in "${prefixes[@]}"; do
    pc_file=$(find "$p" -path '*/pkgconfig/*.pc' -print -quit)
    [[ -n $pc_file ]] || { echo "no pkg-config file under $p" >&2; exit 1; }
    pc_path+=("${pc_file%/*}")
    lib_path+=("$(dirname "${pc_file%/*}")")
done
PKG_CONFIG_PATH=$(IFS=: && echo "${pc_path[*]}")
export PKG_CONFIG_PATH
tree_lib_path=$(IFS=: && echo "${lib_path[*]}")
unset LD_LIBRARY_PATH
[[ ${CONSUME_UNPACKED:-0} == 1 ]] && export LD_LIBRARY_PATH=$tree_lib_path

# The project's sample data file, enciphered by the installed tool.
sample=$(realpath "$(dirname "$0")/../../examples/sample.txt")
"$prefix/bin/corvex-dpk" -m encrypt -i "$sample" -o "$work/data.cvx"
cp "$work/data.cvx" "$work/damaged.cvx"
# One bit flipped in the body.
byte=$(od -An -tu1 -j5 -N1 "$work/data.cvx")
printf '%b' "\\$(printf %03o $((byte ^ 1)))" | dd of="$work/damaged.cvx" bs=1 seek=5 conv=notrunc status=none

# Runs a command, showing its output only when it fails.
quiet() {
    local log
    log=$("$@" 2>&1) || { printf '%s\nFAIL: %s\n' "$log" "$*" >&2; return 1; }
}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# check NAME DIR LINKS-SHARED: runs DIR/example-host on DIR/example-plugin.so.
check() {
    local name=$1 dir=$2 links_shared=$3 err status needed
    "$dir/example-host" "$dir/example-plugin.so" "$work/data.cvx" >"$dir/printed.txt" ||
        fail "$name: the host failed on an intact file"
    cmp -s "$dir/printed.txt" "$sample" || fail "$name: printed something else than $sample"

    status=0
    err=$("$dir/example-host" "$dir/example-plugin.so" "$work/damaged.cvx" 2>&1 >/dev/null) || status=$?
    [[ $status -eq 1 ]] || fail "$name: status $status on a damaged file, expected 1"
    [[ $err == "cvx: $work/damaged.cvx: verification failed" ]] ||
        fail "$name: on a damaged file wrote \"$err\""

    needed=$(readelf -d "$dir/example-plugin.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    if [[ $links_shared == yes ]]; then
        grep -qx 'libcorvex-dpk.so.1' <<<"$needed" || fail "$name: the plugin does not load libcorvex-dpk.so.1"
    else
        ! grep -q 'libcorvex-dpk' <<<"$needed" || fail "$name: the plugin loads libcorvex-dpk although it carries the object"
        grep -qx 'libcorvexd.so.15' <<<"$needed" || fail "$name: the plugin does not load the host library"
    fi
    echo "$name: ok"
}

# variant:EXAMPLE_LINK_OBJECT:links-shared
for case in shared:OFF:yes object:ON:no; do
    IFS=: read -r variant link_object links_shared <<<"$case"
    quiet cmake -S "$example" -B "$work/cmake-$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$cmake_prefix_path" -DEXAMPLE_LINK_OBJECT="$link_object"
    quiet cmake --build "$work/cmake-$variant"
    check "CMake, $variant" "$work/cmake-$variant" "$links_shared"
    # The same keystream and format: the same bytes as the tool's.
    cmp -s "$work/cmake-$variant/sample.txt.cvx" "$work/data.cvx" ||
        fail "CMake, $variant: the build's sample.txt.cvx differs from the tool's encryption"
done

export LD_LIBRARY_PATH=$tree_lib_path
cxx=${CXX:-c++}
flags=(-std=c++11 -Wall -Wextra -Wpedantic -Werror -O2)
mkdir -p "$work/pkg-config-shared" "$work/pkg-config-object"
for dir in "$work/pkg-config-shared" "$work/pkg-config-object"; do
    # shellcheck disable=SC2046 # pkg-config's answers are lists of flags
    "$cxx" "${flags[@]}" "$example/host.cpp" $(pkg-config --cflags --libs corvexd) -ldl -o "$dir/example-host"
done
# shellcheck disable=SC2046
"$cxx" "${flags[@]}" -fPIC -shared -Wl,--no-undefined "$example/plugin.cpp" \
    $(pkg-config --cflags --libs corvex-dpk) -o "$work/pkg-config-shared/example-plugin.so"
check "pkg-config, shared" "$work/pkg-config-shared" yes
# shellcheck disable=SC2046
"$cxx" "${flags[@]}" -fPIC -shared -Wl,--no-undefined "$example/plugin.cpp" $(pkg-config --cflags corvex-dpk) \
    "$(pkg-config --variable=staticobject corvex-dpk)" $(pkg-config --libs corvexd) \
    -o "$work/pkg-config-object/example-plugin.so"
check "pkg-config, object" "$work/pkg-config-object" no

# The version file: same major version, at least the one asked for. A
# project with a language, so that multiarch directories are searched.
mkdir -p "$work/version"
cat >"$work/version/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(version LANGUAGES CXX)
foreach(version 1 1.2 1.2.3 1.3 2 0.9)
    find_package(CorvexDpk ${version} CONFIG QUIET)
    message(STATUS "CorvexDpk ${version}: ${CorvexDpk_FOUND}")
    unset(CorvexDpk_DIR CACHE)
endforeach()
CMAKE
answers=$(cmake -S "$work/version" -B "$work/version/build" -DCMAKE_PREFIX_PATH="$cmake_prefix_path" |
    sed -n 's/^-- CorvexDpk //p' | xargs)
expected="1: 1 1.2: 1 1.2.3: 1 1.3: 0 2: 0 0.9: 0"
if [[ $answers == "$expected" ]]; then
    echo "find_package versions: ok"
else
    fail "find_package(CorvexDpk VERSION): \"$answers\", expected \"$expected\""
fi

exit $((failures > 0))
