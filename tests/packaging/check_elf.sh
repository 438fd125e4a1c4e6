#!/usr/bin/env bash
# Checks the run paths and hardening of ELF files.
#   check_elf.sh RUN-PATHS HARDENING FILE...
# RUN-PATHS: build   entries relative to $ORIGIN first, none empty
#            prefix  the same, for a tree installed outside the system's
#            none    no run path at all (under /usr, in the packages)
# HARDENING: hardened  full RELRO (BIND_NOW), CET landing pads, stack protector
#                      and fortified calls wherever unprotected ones are
#            clang     as hardened, but printf-family calls are not judged:
#                      clang cannot fortify them (glibc's wrappers need a
#                      builtin that only g++ has)
#            any       not checked
set -u
[[ $# -ge 3 ]] || { echo "usage: $0 build|prefix|none hardened|any FILE..." >&2; exit 2; }
run_paths=$1 hardening=$2
shift 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for file in "$@"; do
    dynamic=$(readelf -d "$file") || { fail "$file: not an ELF file"; continue; }
    path=$(sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p' <<<"$dynamic")
    case $run_paths in
    none)
        [[ -z $path ]] || fail "$file: has the run path \"$path\""
        ;;
    build | prefix)
        [[ $path == '$ORIGIN'* ]] || fail "$file: run path \"$path\" does not start at \$ORIGIN"
        # An empty entry (a leading, doubled or trailing colon) means the
        # current directory.
        [[ ! :$path: =~ :: ]] || fail "$file: run path \"$path\" has an empty entry"
        ;;
    *) echo "unknown run-path mode $run_paths" >&2; exit 2 ;;
    esac

    [[ $hardening == hardened || $hardening == clang ]] || continue
    grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "$file: not linked with -z now"
    readelf -lW "$file" | grep -q GNU_RELRO || fail "$file: no RELRO segment"
    # CET: the functions that can be reached from outside (main, or what a
    # library exports) begin with an indirect-branch landing pad. Debian's
    # start files carry no CET marking, so the file's own note cannot tell.
    entries=$(nm -D --defined-only "$file" | awk '$2 == "T" { print $1, $3 }')
    [[ -n $entries ]] || entries=$(nm "$file" | awk '$3 == "main" { print $1, $3 }')
    first=$(objdump -d --no-show-raw-insn "$file" |
        awk '/^[0-9a-f]+ <.*>:$/ { address = $1; getline; print address, $2 }')
    # A stripped executable has no symbol for main; its library's exports
    # are checked in the library.
    while read -r address entry; do
        [[ -n $address ]] || continue
        insn=$(awk -v a="$address" '$1 == a { print $2; exit }' <<<"$first")
        [[ $insn == endbr64 ]] || fail "$file: $entry begins with \"$insn\", not endbr64 (-fcf-protection)"
    done <<<"$entries"
    imports=$(readelf --dyn-syms -W "$file" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
    grep -qx '__stack_chk_fail' <<<"$imports" || fail "$file: no stack protector"
    # The calls that fortifying guards when the sizes are known at compile
    # time; mem* calls of the standard library's containers never are.
    guarded='v?s?n?printf|v?fprintf|str(n?cpy|n?cat)|fgets'
    [[ $hardening == clang ]] && guarded='str(n?cpy|n?cat)|fgets'
    unprotected=$(grep -xE "$guarded" <<<"$imports" | xargs)
    if [[ -n $unprotected ]] && ! grep -q '^__.*_chk$' <<<"$imports"; then
        fail "$file: calls $unprotected, none of them fortified"
    fi
done
exit $((failures > 0))
