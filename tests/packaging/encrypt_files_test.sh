#!/usr/bin/env bash
# corvex_dpk_encrypt_files in a consumer project, which finds the CMake
# package in an installed prefix (in a subdirectory of its own, outside
# whose scope the call is) or takes this project in through
# add_subdirectory: two files, one with a blank in its name, enciphered at
# build time into outputs that decipher to their sources; a changed source,
# and a changed tool, encipher again; a missing source stops the configure
# step, and a source removed after it the build; OUTPUT_VARIABLE serves
# install(FILES). Against a prefix other than /usr, whose files it must not
# touch, the tool is also changed, and a copy of the prefix without the tool
# stops the call, naming the corvex-dpk package.
#   encrypt_files_test.sh WORK-DIR prefix PREFIX
#   encrypt_files_test.sh WORK-DIR subdirectory SOURCE-DIR
set -euo pipefail
[[ $# -eq 3 && ($2 == prefix || $2 == subdirectory) ]] ||
    { echo "usage: $0 WORK-DIR prefix|subdirectory PREFIX|SOURCE-DIR" >&2; exit 2; }
rm -rf "$1" && mkdir -p "$1" && work=$(realpath "$1")
mode=$2 where=$(realpath "$3")

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Runs a command, showing its output only when it fails.
quiet() {
    local log
    log=$("$@" 2>&1) || { printf '%s\nFAIL: %s\n' "$log" "$*" >&2; return 1; }
}

project=$work/project
mkdir -p "$project/data"
printf 'first data file\n' >"$project/plain.txt"
printf 'second data file,\nin a directory, with a blank in its name\n' >"$project/data/with blank.txt"
cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES CXX)
if(CORVEX_SOURCE_DIR)
    add_subdirectory("${CORVEX_SOURCE_DIR}" corvex EXCLUDE_FROM_ALL)
else()
    # Found in a directory of its own: the call below is outside its scope.
    add_subdirectory(find)
endif()
set(EXTRA_FILE "" CACHE STRING "One more file to encipher")
corvex_dpk_encrypt_files(data FILES plain.txt "data/with blank.txt" ${EXTRA_FILE}
    OUTPUT_DIRECTORY enciphered OUTPUT_VARIABLE enciphered)
file(WRITE "${CMAKE_BINARY_DIR}/outputs.txt" "${enciphered}")
install(FILES ${enciphered} DESTINATION share/consumer)
CMAKE
mkdir -p "$project/find"
printf 'find_package(CorvexDpk 1.2 CONFIG REQUIRED)\n' >"$project/find/CMakeLists.txt"

if [[ $mode == prefix ]]; then
    tool=$where/bin/corvex-dpk
    configure=(-DCMAKE_PREFIX_PATH="$where")
else
    tool=$work/build/corvex/tool/corvex-dpk
    configure=(-DCORVEX_SOURCE_DIR="$where")
fi
build=$work/build
echo "== corvex_dpk_encrypt_files, $mode $where"
quiet cmake -S "$project" -B "$build" -G Ninja "${configure[@]}" || exit 1

sources=("$project/plain.txt" "$project/data/with blank.txt")
outputs=("$build/enciphered/plain.txt.cvx" "$build/enciphered/with blank.txt.cvx")
listed=$(<"$build/outputs.txt")
[[ $listed == "${outputs[0]};${outputs[1]}" ]] || fail "OUTPUT_VARIABLE holds \"$listed\""

# check_outputs WHAT: each output deciphers to its source.
check_outputs() {
    local i
    for i in 0 1; do
        if [[ ! -f ${outputs[i]} ]]; then
            fail "$1: no ${outputs[i]}"
        elif ! "$tool" -m decrypt -i "${outputs[i]}" -o "$work/deciphered" || ! cmp -s "$work/deciphered" "${sources[i]}"; then
            fail "$1: ${outputs[i]} does not decipher to ${sources[i]}"
        fi
    done
}
# build_log: the build's output, which fails the test if the build fails.
build_log() { cmake --build "$build" 2>&1 || { echo "build failed"; return 1; }; }

log=$(build_log) || fail "first build: $log"
check_outputs "first build"
log=$(build_log) || true
[[ $log == *"no work to do"* ]] || fail "a build with nothing changed ran: $log"

printf 'a line more\n' >>"${sources[0]}"
log=$(build_log) || fail "build after a change: $log"
[[ $log == *"Enciphering plain.txt"* && $log != *"Enciphering data/with blank.txt"* ]] ||
    fail "a changed source did not encipher that file alone again: $log"
check_outputs "changed source"

if [[ $mode == subdirectory || $where != /usr ]]; then
    touch "$tool"
    log=$(build_log) || fail "build after the tool changed: $log"
    [[ $log == *"Enciphering plain.txt"* && $log == *"Enciphering data/with blank.txt"* ]] ||
        fail "a changed tool did not encipher both files again: $log"
fi

quiet cmake --install "$build" --prefix "$work/installed" || fail "install(FILES) of OUTPUT_VARIABLE"
for output in "${outputs[@]}"; do
    cmp -s "$output" "$work/installed/share/consumer/${output##*/}" || fail "not installed: ${output##*/}"
done

# expect_configure_error WHAT MESSAGE CMAKE-ARGS...
expect_configure_error() {
    local what=$1 message=$2 log
    shift 2
    if log=$(cmake -S "$project" -B "$work/refused" -G Ninja "$@" 2>&1); then
        fail "$what: configured"
    elif [[ $(tr -s ' \n' ' ' <<<"$log") != *"$message"* ]]; then
        fail "$what: the message lacks \"$message\": $log"
    fi
    rm -rf "$work/refused"
}
expect_configure_error "a missing source" "no such file: $project/missing.txt" \
    "${configure[@]}" -DEXTRA_FILE=missing.txt
expect_configure_error "two sources of one name" "two files named \"plain.txt\"" \
    "${configure[@]}" -DEXTRA_FILE=data/../plain.txt
if [[ $mode == prefix && $where != /usr ]]; then
    cp -a "$where" "$work/no-tool" && rm "$work/no-tool/bin/corvex-dpk"
    expect_configure_error "no tool beside the package" "install the corvex-dpk package" \
        -DCMAKE_PREFIX_PATH="$work/no-tool"
fi

mv "${sources[1]}" "$work/moved"
if log=$(build_log); then
    fail "a build whose source was removed succeeded: $log"
fi
mv "$work/moved" "${sources[1]}"

[[ $failures -eq 0 ]] && echo "corvex_dpk_encrypt_files, $mode: ok"
exit $((failures > 0))
