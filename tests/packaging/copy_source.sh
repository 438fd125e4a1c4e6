#!/usr/bin/env bash
# Copies the source tree as a release would ship it, without builds, into a
# new directory: the files git tracks (and untracked ones it does not
# ignore), or, where the tree is no git checkout, everything but build/.
#   copy_source.sh DIR
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 DIR" >&2; exit 2; }
source_dir=$(realpath "$(dirname "$0")/../..")
rm -rf "$1" && mkdir -p "$1"
# A tree unpacked inside another checkout is no checkout of its own.
if [[ $(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null) == "$source_dir" ]]; then
    git -C "$source_dir" ls-files -co --exclude-standard -z | (cd "$source_dir" && xargs -0 cp --parents -t "$1")
else
    tar -C "$source_dir" --exclude=./build -cf - . | tar -C "$1" -xf -
fi
