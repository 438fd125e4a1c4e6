#!/usr/bin/env bash
# Makes the seed corpus of the fuzz targets with the tool, from readable
# plaintexts of the lengths where the keystream blocks and the read run turn
# over (a file of 65536 bytes fills one read run, 65537 takes two):
#
#   fuzz/make_corpus.sh path/to/corvex-dpk
#
# untrusted_input: encrypted data files as the tool writes them.
# round_trip:      four bytes that choose the bit to flip, then a plaintext.
# past_trailer:    a refill schedule and the output's text length (see
#                  past_trailer.cpp), then the ciphertext of a file, its
#                  trailer cut off.
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

plain() {
    yes 'flow-record 0042 bytes=1500 packets=3 plugin=geo' | head -c "$1" || true
}
encrypted() {
    plain "$1" >"$tmp/plain"
    "$tool" -m encrypt -i "$tmp/plain" -o "$tmp/file"
    cat "$tmp/file"
}

rm -rf "$here/corpus"
mkdir -p "$here/corpus/untrusted_input" "$here/corpus/round_trip" "$here/corpus/past_trailer"

for n in 0 1 19 20 21 511 512 513 1024 65516 65517; do
    encrypted "$n" >"$here/corpus/untrusted_input/$(printf 'plain-%05d' "$n")"
done

# header (bit choice) and plaintext length
while read -r header n; do
    { printf "$header"; plain "$n"; } >"$here/corpus/round_trip/$(printf 'plain-%05d' "$n")"
done <<'LIST'
\000\000\000\000 0
\000\000\000\007 1
\000\000\020\000 512
\377\377\377\377 513
LIST

# header (size count, size codes, text length) and ciphertext length
while read -r name header n; do
    { printf "$header"; encrypted "$n" | head -c "$n"; } >"$here/corpus/past_trailer/$name"
done <<'LIST'
bytewise-00100 \000\000\000 100
two-sizes-65516 \001\012\377\005 65516
three-sizes-01025 \002\077\107\124\003 1025
LIST
