# Throwaway Debian roots made by mmdebstrap from this machine's own package
# sources, for another release or for this one; sourced by in_root.sh and
# by packaging/autopkgtest.sh.
#   root_sources SUITE DIR     writes the machine's apt sources into DIR with
#                              its release's suites renamed for SUITE
#                              (bookworm-security becomes SUITE-security) and
#                              prints the files written, one a line
#   root_make SUITE ROOT LOG MMDEBSTRAP-OPTION...
#                              makes ROOT from them; its package lists stay,
#                              so that apt resolves in it without an update
#   "${root_enter[@]}" ROOT COMMAND...
#                              runs COMMAND (on this machine's side) with the
#                              root's /proc, /sys and /dev mounted, in mount
#                              and process namespaces of its own: no mount
#                              and no process of it outlives it. A command,
#                              not a function, so that one started with &
#                              leaves in $! the pid to end it by: unshare
#                              ignores SIGTERM and SIGINT, so SIGKILL, which
#                              ends the namespace's every process with it

root_host_suite() { (. /etc/os-release && echo "$VERSION_CODENAME"); }

root_sources() {
    local suite=$1 dir=$2 host file out
    host=$(root_host_suite)
    mkdir -p "$dir"
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] && grep -qv '^[[:space:]]*\(#\|$\)' "$file" || continue
        out=$dir/${file##*/}
        [[ $file == /etc/apt/sources.list ]] && out=$dir/sources.list
        # One-line entries: "deb [options] URI SUITE COMPONENT..."; deb822
        # entries: "Suites: SUITE...".
        awk -v host="$host" -v suite="$suite" '
            function rename(word) { return (word == host || index(word, host "-") == 1) ? suite substr(word, length(host) + 1) : word }
            /^[[:space:]]*Suites:/ { line = "Suites:"; for (i = 2; i <= NF; i++) line = line " " rename($i); print line; next }
            /^[[:space:]]*deb(-src)?[[:space:]]/ {
                i = 2
                if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                $(i + 1) = rename($(i + 1)); print; next }
            { print }' "$file" >"$out"
        echo "$out"
    done
}

root_make() {
    local suite=$1 root=$2 log=$3 sources
    shift 3
    mapfile -t sources < <(root_sources "$suite" "$(dirname "$root")/sources")
    [[ ${#sources[@]} -gt 0 ]] || { echo "FAIL: this machine has no apt sources to make a root from" >&2; return 1; }
    if ! mmdebstrap --skip=cleanup/apt/lists "$@" "$suite" "$root" "${sources[@]}" >"$log" 2>&1; then
        tail -n 20 "$log" >&2
        echo "FAIL: mmdebstrap of a $suite root" >&2
        return 1
    fi
}

root_enter=(unshare --mount --propagation private --pid --fork --kill-child bash -c '
    root=$1 && shift
    # The root a mount of its own, so that a mount namespace made inside
    # it can make its mounts private as on a machine.
    mount --bind "$root" "$root" && mount -t proc proc "$root/proc" && mount -t sysfs sysfs "$root/sys" && mount --rbind /dev "$root/dev" &&
        exec "$@"' _)
