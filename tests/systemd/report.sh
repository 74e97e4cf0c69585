# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154 # work, t0 and img are the sourcing test's
# The checks' counting and the reading of a boot's report, shared by the
# systemd tier's boot tests (systemd-test, pi-test), which source this file
# and set work (where report-N.txt lies), t0 (the test's start, in SECONDS)
# and img (the disk image, removed when every check passed).

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# section N NAME: the lines of section NAME of boot N's report.
section() {
    awk -v name="=== $2" '$0 == name { on = 1; next } /^=== / { on = 0 } on' "$work/report-$1.txt"
}

# lines N: the program's own journal lines of boot N as "PRIORITY MESSAGE".
lines() {
    section "$1" journal | jq -r 'select(._TRANSPORT == "stdout") | "\(.PRIORITY) \(.MESSAGE)"'
}

# expect_lines N EXPECTED: the program's lines are exactly EXPECTED.
expect_lines() {
    local got
    got=$(lines "$1")
    if [[ "$got" == "$2" ]]; then
        pass "boot $1: journal lines and priorities"
    else
        fail "boot $1: journal lines and priorities"
        echo "expected:"; printf '%s\n' "$2"; echo "got:"; printf '%s\n' "$got"
    fi
}

# finish: the test's closing lines and its status.
finish() {
    echo "total $((SECONDS - t0)) s"
    if ((failures)); then
        echo "$failures check(s) failed; reports and consoles in $work"
        exit 1
    fi
    rm -f "$img"
    echo "all checks passed"
    exit 0
}
