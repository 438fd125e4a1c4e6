#!/usr/bin/env bash
# Checks the run paths and hardening of ELF files.
#   check_elf.sh RUN-PATHS HARDENING FILE...
# FILE: a shared library or an executable; or a relocatable object or a
#       static archive, which have no run path, and whose hardening is
#       judged by their notes and references.
# RUN-PATHS: build   entries relative to $ORIGIN first, none empty
#            prefix  the same, for a tree installed outside the system's
#            none    no run path at all (under /usr and /usr/local, in the
#                    packages)
# HARDENING: hardened  full RELRO (BIND_NOW) and the landing pads of
#                      indirect branches where the architecture has them
#                      (for an object, their property note), the stack
#                      protector, and fortified calls wherever unprotected
#                      ones are
#            clang     as hardened, but the printf-family calls that take
#                      their arguments as "..." are not judged: clang cannot
#                      fortify them (glibc's wrappers need a builtin that only
#                      g++ has); it does fortify those that take a va_list
#            any       not checked
# The binutils of the files' architecture: OBJDUMP, NM and READELF in the
# environment, for a cross build.
set -u
objdump=${OBJDUMP:-objdump} nm=${NM:-nm} readelf=${READELF:-readelf}
[[ $# -ge 3 ]] || { echo "usage: $0 build|prefix|none hardened|clang|any FILE..." >&2; exit 2; }
run_paths=$1 hardening=$2
shift 2
case $hardening in
hardened | clang | any) ;;
*) echo "unknown hardening mode $hardening" >&2; exit 2 ;;
esac
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The C library calls that fortifying rewrites into their __*_chk forms
# whatever the arguments (the format is checked at run time), and those it
# rewrites only where the size of the destination is known at compile time;
# mem* calls of the standard library's containers never are.
always_fortified='v?f?printf|v?dprintf'
fortified_when_sized='v?sn?printf|str(n?cpy|n?cat)|fgets'
if [[ $hardening == clang ]]; then
    always_fortified='v(f|d)?printf'
    fortified_when_sized='vsn?printf|str(n?cpy|n?cat)|fgets'
fi

# The landing pads of the file's architecture, as dpkg's hardening sets
# them: the first instruction of a function reached from outside, the
# property note of an object, the flag. dpkg gives them to amd64 and arm64
# only; i386 and s390x have none. Sets `pad`, `note` and `flag`; `pad`
# empty where there are none.
landing_pads() {
    case $($readelf -h "$1" 2>/dev/null | awk -F': *' '/^ *Machine:/ { print $2; exit }') in
    *X86-64) pad='^endbr64$' note='x86 feature: IBT, SHSTK' flag=-fcf-protection ;;
    # paciasp is a landing pad of its own to BTI.
    AArch64) pad='^(bti|paciasp)$' note='AArch64 feature: BTI, PAC' flag=-mbranch-protection=standard ;;
    *) pad='' note='' flag='' ;;
    esac
}

# A linked binary: its run path, RELRO and landing pads. Sets `imports`.
check_linked() {
    local file=$1 dynamic path entries first address entry insn
    dynamic=$($readelf -d "$file") || { fail "$file: not an ELF file"; return 1; }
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

    [[ $hardening == any ]] && return 0
    grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "$file: not linked with -z now"
    $readelf -lW "$file" | grep -q GNU_RELRO || fail "$file: no RELRO segment"
    landing_pads "$file"
    # Landing pads: the functions that can be reached from outside (main, or what a
    # library exports) begin with an indirect-branch landing pad. Debian's
    # start files carry no such marking, so the file's own note cannot tell.
    entries=$($nm -D --defined-only "$file" | awk '$2 == "T" { print $1, $3 }')
    [[ -n $entries ]] || entries=$($nm "$file" | awk '$3 == "main" { print $1, $3 }')
    first=$($objdump -d --no-show-raw-insn "$file" |
        awk '/^[0-9a-f]+ <.*>:$/ { address = $1; getline; print address, $2 }')
    # A stripped executable has no symbol for main; its library's exports
    # are checked in the library.
    [[ -n $pad ]] || entries=""
    while read -r address entry; do
        [[ -n $address ]] || continue
        insn=$(awk -v a="$address" '$1 == a { print $2; exit }' <<<"$first")
        [[ $insn =~ $pad ]] || fail "$file: $entry begins with \"$insn\", not a landing pad $pad ($flag)"
    done <<<"$entries"
    imports=$($readelf --dyn-syms -W "$file" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
}

# A relocatable object, or an archive of them: each object carries the
# property note of its landing pads (a partial link keeps it only
# when every one of its inputs had it). Sets `imports` to what they
# reference.
check_objects() {
    local file=$1 notes members member
    imports=$($nm -u "$file" 2>/dev/null) || { fail "$file: not an object file or archive"; return 1; }
    imports=$(awk 'NF == 2 && $1 == "U" { print $2 }' <<<"$imports")
    [[ $hardening == any ]] && return 0
    landing_pads "$file"
    [[ -n $pad ]] || return 0
    local landing_note=$note
    # readelf heads the notes of each member of an archive with its name.
    notes=$($readelf -nW "$file" | awk -v member="$file" -v note="$landing_note" '
        /^File: / { member = substr($0, 7) }
        $0 ~ note { print member }')
    if members=$(ar t "$file" 2>/dev/null); then
        while read -r member; do
            grep -qxF "$file($member)" <<<"$notes" ||
                fail "$file($member): no note \"$note\" ($flag)"
        done <<<"$members"
    elif [[ -z $notes ]]; then
        fail "$file: no note \"$note\" ($flag)"
    fi
}

for file in "$@"; do
    imports=""
    if [[ $($readelf -h "$file" 2>/dev/null | awk '/^ *Type:/ { print $2; exit }') == REL ]]; then
        check_objects "$file" || continue
    else
        check_linked "$file" || continue
    fi
    [[ $hardening == any ]] && continue
    # i386's position-independent objects call the local form, which the
    # final link brings from libc_nonshared.a.
    grep -qxE '__stack_chk_fail(_local)?' <<<"$imports" || fail "$file: no stack protector"
    unprotected=$(grep -xE "$always_fortified" <<<"$imports" | xargs)
    [[ -z $unprotected ]] || fail "$file: calls $unprotected, not fortified"
    unprotected=$(grep -xE "$fortified_when_sized" <<<"$imports" | xargs)
    if [[ -n $unprotected ]] && ! grep -q '^__.*_chk$' <<<"$imports"; then
        fail "$file: calls $unprotected, none of them fortified"
    fi
done
exit $((failures > 0))
