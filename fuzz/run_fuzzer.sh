#!/bin/sh
# Runs one libFuzzer binary for its test and prints its figure,
#   fuzz <name>: <runs> inputs in <seconds> s
# libFuzzer's own output goes to <log>. When the fuzzer fails, everything
# but its progress lines is shown: the sanitizer report and the finding.
#   run_fuzzer.sh <name> <log> <fuzzer> [<argument>...]
set -u
name=$1
log=$2
shift 2

"$@" >"$log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
    grep -v '^#' "$log"
    echo "fuzz $name: failed with status $status; the whole output is in $log"
    exit "$status"
fi
# libFuzzer's last line: "Done <runs> runs in <seconds> second(s)".
figure=$(sed -n 's/^Done \([0-9][0-9]*\) runs in \([0-9][0-9]*\) second.*/\1 inputs in \2 s/p' "$log")
if [ -z "$figure" ]; then
    echo "fuzz $name: the fuzzer ended without its run count; see $log"
    exit 1
fi
echo "fuzz $name: $figure"
