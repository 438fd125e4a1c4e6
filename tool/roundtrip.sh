#!/usr/bin/env bash
# Builds corvex-dpk (the library, the stand-in host and the tool; no tests)
# and takes a sample file through a round trip: encrypt,
# verify, decrypt to a file and to standard output, compare; then shows a
# damaged copy being refused. With CORVEX_DPK set to a built program, skips
# the build and uses that one.
set -euo pipefail
cd "$(dirname "$0")/.."

sample=${1:-examples/sample.txt}
if [ -z "${CORVEX_DPK:-}" ]; then
    cmake --workflow --preset tool >/dev/null
    CORVEX_DPK=build/tool/tool/corvex-dpk
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
    printf '$ %s\n' "$*"
    "$@" 2>&1
}

run "$CORVEX_DPK" --mode encrypt --input "$sample" --output "$work/sample.cvx"
echo "$(wc -c <"$sample") plain bytes, $(wc -c <"$work/sample.cvx") encrypted (20-byte SHA-1 trailer)"
run "$CORVEX_DPK" --mode verify --input "$work/sample.cvx"
run "$CORVEX_DPK" --mode decrypt --input "$work/sample.cvx" --output "$work/sample.txt"
run cmp "$sample" "$work/sample.txt"
printf '$ %s\n' "$CORVEX_DPK --mode decrypt --input $work/sample.cvx | cmp $sample -"
"$CORVEX_DPK" --mode decrypt --input "$work/sample.cvx" | cmp "$sample" -
echo "round trip: identical"

# One flipped bit: the check fails and nothing is deciphered.
cp "$work/sample.cvx" "$work/damaged.cvx"
byte=$(od -An -tu1 -j100 -N1 "$work/damaged.cvx")
printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$work/damaged.cvx" bs=1 seek=100 conv=notrunc status=none
if cmp -s "$work/sample.cvx" "$work/damaged.cvx"; then
    echo "the copy could not be damaged" >&2
    exit 1
fi
status=0
run "$CORVEX_DPK" --mode verify --input "$work/damaged.cvx" || status=$?
echo "exit status $status"
[ "$status" -eq 1 ]
status=0
run "$CORVEX_DPK" --mode decrypt --input "$work/damaged.cvx" || status=$?
echo "exit status $status"
[ "$status" -eq 255 ]
