# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The Debian trees of the tests, from the archive this machine's apt uses;
# sourced by tests/systemd/fetch-debian-rootfs, tests/systemd/systemd-test and
# tests/build/debian-chroot.
#   debian_host_suite   prints this machine's Debian release (bookworm, ...)
#   debian_archive_uri  prints the URI of the first apt source that carries
#                       that release itself; its other releases (bullseye
#                       beside bookworm) come from the same archive
#   debian_debootstrap  debootstraps a release into a fresh directory
#   debian_chroot       runs a command chrooted in a tree, unable to set
#                       this machine's clock

debian_host_suite() {
    # shellcheck disable=SC1091
    (. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
}

debian_archive_uri() {
    local suite f
    suite=$(debian_host_suite)
    [[ -n "$suite" ]] || return 0
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [[ -e $f ]] || continue
            awk -v suite="$suite" '
                /^[[:space:]]*$/ { if (uri != "" && ok) { print uri; found = 1; exit } uri = ""; ok = 0; next }
                tolower($1) == "uris:" { uri = $2 }
                tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == suite) ok = 1 }
                END { if (!found && uri != "" && ok) print uri }
            ' "$f"
        done
        # One-line sources: "deb [options] URI SUITE COMPONENTS".
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            sed -E 's/\[[^]]*\]//' | awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2 }' || true
    } | awk 'NR == 1'
}

# debian_debootstrap SUITE DIR LOG [OPTION...]: debootstraps SUITE into DIR,
# removed first, from the archive above, with debootstrap's OPTIONs; its
# output goes to LOG, whose end is shown if it fails. Its second stage mounts
# /proc and /sys in DIR and only its exit trap unmounts them: it runs in a
# mount namespace of its own, so that the mounts go with its last process
# whichever way it ends, and a tree left behind is removed without leaving
# DIR's file system.
debian_debootstrap() {
    local suite=$1 dir=$2 log=$3 uri
    shift 3
    uri=$(debian_archive_uri)
    [[ -n "$uri" ]] || { echo "${0##*/}: no apt source for $(debian_host_suite)" >&2; return 1; }
    rm -rf --one-file-system "$dir" || return 1
    echo "${0##*/}: debootstrap $suite from the archive (about a minute)" >&2
    if ! unshare --mount --propagation private -- debootstrap "$@" "$suite" "$dir" "$uri" >"$log" 2>&1; then
        tail -n 20 "$log" >&2
        echo "${0##*/}: debootstrap failed; full log in $log" >&2
        return 1
    fi
}

# debian_chroot ROOT COMMAND...: runs COMMAND chrooted in ROOT, as root but
# with CAP_SYS_TIME in none of its bounding, inheritable or ambient sets: no
# process there can gain it, so nothing run there can set this machine's
# clock.
debian_chroot() {
    setpriv --bounding-set -sys_time --inh-caps -sys_time --ambient-caps -sys_time chroot "$@"
}
