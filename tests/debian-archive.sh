# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The Debian archive this machine's apt uses, for debootstrap; sourced by
# tests/systemd/fetch-debian-rootfs and tests/build/debian-chroot.
#   debian_host_suite   prints this machine's Debian release (bookworm, ...)
#   debian_archive_uri  prints the URI of the first apt source that carries
#                       that release itself; its other releases (bullseye
#                       beside bookworm) come from the same archive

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
