# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# Case helpers for jobs that run the real program inside the guest (busybox sh).
# A job sources this file, runs its cases and ends with `finish`. Results go to
# descriptor 3 (the guest's second serial port): one "PASS name" or
# "FAIL name: what was wrong" line per case, or "skip name: why" for a case
# the machine cannot do.

# The machine and its clock (machine.sh beside this file, written by
# system-test or sysvinit-test); without it, the x86-64 PC guest.
MACHINE=x86_64
MACHINE_RTC=rtc_cmos
MACHINE_RTC_DESC="the PC's CMOS RTC"
MACHINE_KERNEL_BITS=64
MACHINE_NO_STOP_RTC=
MACHINE_RTC_FROZEN=
MACHINE_NO_STRACE=
MACHINE_EDGE_LIMIT_US=50
GUEST_CLOCK=virtual
# The C library the program and the guest tool are built against.
PROGRAM_LIBC=glibc
# shellcheck disable=SC1091 # made at test time
machine_file=${RCS_GUEST_LIB:-/lib/rcs/lib.sh}
machine_file=${machine_file%/*}/machine.sh
[ ! -f "$machine_file" ] || . "$machine_file"
# The static suite's guest has no strace either: it needs shared libraries.
[ "${RCS_CASES_WITHOUT_STRACE-}" != 1 ] || MACHINE_NO_STRACE="the guest has no strace: it needs shared libraries"

PROG=/usr/sbin/rtc-clock-sync
TOOL=/usr/bin/rcs-guest-tool
COUNTER_DIR=/lib/persistent/var/lib/system/system-status
COUNTER=$COUNTER_DIR/rtc-fail-count
DRIFT_DIR=/var/lib/chrony
DRIFT=$DRIFT_DIR/drift
W=/tmp/case

# The kernel frequency before each case, so that "not changed" can be told
# from "set to 0".
FREQ_SENTINEL=4242
# How far the clock may be from the RTC's edge once set (the machine's limit,
# guest/machines.sh), how far an untouched clock may move against the
# monotonic clock during a run (us), and how long the timed runs may take
# (ms). In virtual time each bound is the worst of three boots on each
# machine (system-test's "worst figures" line) with the margin named; on the
# host's clock the host's load adds delays of its own, and the bounds are the
# wider ones that held on a busy host.
EDGE_LIMIT_US=$MACHINE_EDGE_LIMIT_US
if [ "$GUEST_CLOCK" = host ]; then
    UNTOUCHED_LIMIT_US=5000 STOPPED_RUN_MAX_MS=2900 FIFO_RUN_MAX_MS=2900 BAD_RTC_RUN_MAX_MS=1000
else
    # An untouched clock: two clock reads apart, a microsecond; 50 us.
    UNTOUCHED_LIMIT_US=50
    # A stopped RTC (the PC only): the edge search gives up after 1.5 s, and
    # the start-up adds tens of milliseconds: at most 1.7 s.
    STOPPED_RUN_MAX_MS=1700
    # A run that sets the clock: the first edge (up to a second away), then
    # the next, 2 s from a start just after an edge: at most 2.3 s.
    FIFO_RUN_MAX_MS=2300
    # A run whose first RTC read fails ends within tens of milliseconds:
    # under 200 ms (the figures: doc/testing.md).
    BAD_RTC_RUN_MAX_MS=200
fi

# errtext ENAME: the C library's text for that error, from the guest tool,
# which is built against the program's C library (the "C library" cases check
# the tool's texts against that library's own).
errtext() { $TOOL strerror "$1"; }

NO_DRIFT="<6>No drift file exists, will not adjust the rate in which time progresses"
NO_RTC="<3>Failed to open /dev/rtc0: $(errtext ENOENT)"
PAST="<4>RTC clock is in the past or battery is dead, ignoring"
NO_TICK="<3>Failed to find RTC clock tick, giving up"
RESET="<4>Could not read rtc-sync-fail counter, resetting to 1"
updated() { echo "<6>Updated rtc-fail-count to '$1'"; }

# The counts go on where a job counted cases of its own before the cases.
passed=${passed:-0}
failed=${failed:-0}
skipped=${skipped:-0}
rtc_hidden=0
rtc_stopped=0

report() { echo "$*" >&3; }

abs() { if [ "$1" -lt 0 ]; then echo $((-$1)); else echo "$1"; fi; }

# A captured output on one line, "|" between its lines, for a report line.
one_line() { tr '\n' '|' <"$1"; }

# Undoes whatever the previous case changed around the program.
restore_guest() {
    if [ "$rtc_stopped" = 1 ]; then
        $TOOL rtc-start
        rtc_stopped=0
    fi
    if [ "$rtc_hidden" = 1 ]; then
        mv /dev/rtc0.hidden /dev/rtc0
        rtc_hidden=0
    fi
    while grep -q " $COUNTER_DIR " /proc/mounts; do umount "$COUNTER_DIR"; done
    rm -rf /lib/persistent "$DRIFT_DIR" "$W"
    mkdir -p "$COUNTER_DIR" "$DRIFT_DIR" "$W"
    $TOOL freq-set "$FREQ_SENTINEL"
}

# begin NAME: a case on a clean guest; start_case NAME: one that keeps the
# guest as it is.
start_case() {
    case_name=$1
    problems=""
}
begin() {
    last_skew_us=""
    restore_guest
    start_case "$1"
}

fail() { problems="$problems${problems:+; }$*"; }

# if begin_unless "WHY" NAME; then ... end; fi: `begin NAME` when WHY is
# empty, else a skip line for the case naming WHY.
begin_unless() {
    if [ -n "$1" ]; then
        skipped=$((skipped + 1))
        report "skip $2: $1"
        return 1
    fi
    begin "$2"
}

end() {
    if [ -z "$problems" ]; then
        passed=$((passed + 1))
        report "PASS $case_name"
    else
        failed=$((failed + 1))
        report "FAIL $case_name: $problems"
    fi
}

summary() {
    if [ "$skipped" = 0 ]; then
        report "$passed passed, $failed failed"
    else
        report "$passed passed, $failed failed, $skipped skipped"
    fi
}
finish() {
    restore_guest
    summary
}

# The machine: every other case counts only if the program met the RTC
# driver meant here.
case_machine_rtc() {
    local rtc_name
    begin "machine $MACHINE: /dev/rtc0 is $MACHINE_RTC_DESC"
    rtc_name=$(cat /sys/class/rtc/rtc0/name 2>/dev/null)
    case $rtc_name in
        "$MACHINE_RTC"*) ;;
        *) fail "rtc0 is [$rtc_name], not $MACHINE_RTC" ;;
    esac
    end
}

# case_program_job PREFIX: the program's job once, the case's name after
# PREFIX: the RTC 30.5 s behind the clock and a drift file; the clock set on
# the edge, the rate handed to the kernel, the counter left alone.
case_program_job() {
    begin "${1}RTC 30.5 s behind the clock, 12.5 ppm drift file: set on the edge, rate handed over"
    counter_file 41
    drift_file '12.5\n'
    clock_ahead_of_rtc_us 30500000
    run RTC_FAIL_LOG_PERSISTENT=1
    expect_outcome 0 "<6>Adjusting clock frequency by -12.500000ppm"
    expect_clock_set
    expect_freq -819200
    expect_counter 41
    end
}

# An RTC that does not tick: the program gives up after 1.5 s, counted, and
# leaves the clock alone.
run_giving_up_counted() {
    run RTC_FAIL_LOG_PERSISTENT=1
    expect_outcome 1 "$NO_DRIFT" "$NO_TICK" "$(updated 1)"
    measure stopped-run-ms "$elapsed_ms"
    [ "$elapsed_ms" -ge 1500 ] && [ "$elapsed_ms" -le "$STOPPED_RUN_MAX_MS" ] || fail "gave up after $elapsed_ms ms"
    expect_clock_untouched
    expect_counter 1
}

# Guest set-ups.
clock_ahead_of_rtc_us() {
    last_skew_us=$1
    $TOOL clock-at-rtc "$1" || fail "could not set the clock"
}
hide_rtc() { mv /dev/rtc0 /dev/rtc0.hidden && rtc_hidden=1; }
stop_rtc() { $TOOL rtc-stop && rtc_stopped=1; }
drift_file() { printf "$1" >"$DRIFT"; }
counter_file() { printf "$1" >"$COUNTER"; }

# run [NAME=VALUE...]: the program with exactly that environment (and the
# words of $run_args as its arguments); records its status, output, duration
# and the clock's step against the monotonic clock.
run() {
    local before after t0
    before=$($TOOL wall-mono)
    t0=$($TOOL mono-ms)
    # shellcheck disable=SC2086 # the arguments are words on purpose
    last_run_env="$*" last_run_args=${run_args-}
    env -i "$@" "$PROG" ${run_args-} >"$W/out" 2>"$W/err"
    status=$?
    elapsed_ms=$(($($TOOL mono-ms) - t0))
    after=$($TOOL wall-mono)
    clock_step_us=$((after - before))
}

# run_within SECONDS [NAME=VALUE...]: the program with exactly that
# environment, ended after SECONDS (exit status 143) so that a hang fails its
# case, not the boot; records its status, output and duration.
run_within() {
    local limit=$1 t0
    shift
    t0=$($TOOL mono-ms)
    timeout "$limit" env -i "$@" "$PROG" >"$W/out" 2>"$W/err"
    status=$?
    elapsed_ms=$(($($TOOL mono-ms) - t0))
}

# run_traced [NAME=VALUE...]: the same under strace, the calls in $W/trace.
run_traced() {
    env -i "$@" strace -o "$W/trace" "$PROG" >"$W/out" 2>"$W/err"
    status=$?
}

# expect_outcome STATUS LINE...: the exit status, exactly these stderr lines
# and nothing on stdout.
expect_outcome() {
    local want=$1
    shift
    [ "$status" = "$want" ] || fail "exit status $status, not $want"
    : >"$W/want"
    [ $# -eq 0 ] || printf '%s\n' "$@" >"$W/want"
    cmp -s "$W/want" "$W/err" || fail "stderr was [$(one_line "$W/err")], not [$(one_line "$W/want")]"
    [ ! -s "$W/out" ] || fail "stdout was [$(one_line "$W/out")]"
}

# measure KIND VALUE: one figure for system-test's summary of the boot's
# worst cases, as a "time KIND VALUE" line of the report.
measure() { report "time $1 $2"; }

# The clock's offset from the RTC's edge (us); what one RTC read took goes to
# the summary beside it. On the host's clock the host may hold the guest up
# in the measurement: a late one is taken again and the median of three
# decides.
edge_offset() {
    local line offset
    line=$($TOOL edge-read) || return 1
    offset=${line% *}
    measure rtc-read-us "${line#* }"
    if [ "$GUEST_CLOCK" = host ] && [ "$(abs "$offset")" -gt "$EDGE_LIMIT_US" ]; then
        offset=$({ echo "$offset"; $TOOL edge; $TOOL edge; } | sort -n | sed -n 2p)
    fi
    echo "$offset"
}

# In virtual time a late clock is the program's own. On the host's clock a
# run the host held up between the edge and the setting is made once more,
# set up the same way (the last skew, environment and arguments); the second
# run's clock then decides.
expect_clock_set() {
    local offset held_up
    offset=$(edge_offset) || { fail "no RTC edge to measure the clock against"; return; }
    measure edge-us "$offset"
    [ "$(abs "$offset")" -gt "$EDGE_LIMIT_US" ] || return 0
    if [ "$GUEST_CLOCK" != host ]; then
        fail "clock ${offset} us from the RTC's edge"
        return
    fi
    held_up=$offset
    [ -z "$last_skew_us" ] || $TOOL clock-at-rtc "$last_skew_us"
    # shellcheck disable=SC2086 # the words as the first run had them
    env -i $last_run_env "$PROG" $last_run_args </dev/null >/dev/null 2>&1
    offset=$(edge_offset) || { fail "no RTC edge to measure the clock against"; return; }
    [ "$(abs "$offset")" -le "$EDGE_LIMIT_US" ] ||
        fail "clock ${held_up} us from the RTC's edge, ${offset} us after a second run"
}

expect_clock_untouched() {
    measure untouched-us "$clock_step_us"
    [ "$(abs "$clock_step_us")" -le "$UNTOUCHED_LIMIT_US" ] || fail "clock stepped by ${clock_step_us} us"
}

expect_freq() {
    local freq
    freq=$($TOOL freq)
    [ "$freq" = "$1" ] || fail "kernel frequency $freq, not $1"
}

expect_no_temp_file() {
    if ls -A "$COUNTER_DIR" 2>/dev/null | grep -q '^rtc-fail-count\.tmp'; then
        fail "temporary file left: $(ls -A "$COUNTER_DIR" | tr '\n' ' ')"
    fi
}

# expect_counter TEXT: a regular file holding exactly TEXT, mode 0644.
expect_counter() {
    local content
    if [ -L "$COUNTER" ] || [ ! -f "$COUNTER" ]; then
        fail "counter is not a regular file"
        return
    fi
    content=$(cat "$COUNTER"; echo x)
    content=${content%x}
    [ "$content" = "$1" ] || fail "counter holds [$content], not [$1]"
    [ "$(stat -c %a "$COUNTER")" = 644 ] || fail "counter mode $(stat -c %a "$COUNTER"), not 644"
    expect_no_temp_file
}

expect_no_counter() {
    [ ! -e "$COUNTER" ] && [ ! -L "$COUNTER" ] || fail "counter file exists"
    expect_no_temp_file
}

# How a file is opened in a trace: glibc calls openat; musl on x86-64 calls
# open and adds O_LARGEFILE to the flags. TRACE_OPEN is the call's start as
# a regular expression, TRACE_OPEN_TEXT as text, TRACE_LARGEFILE the flag
# (a regular expression) that follows the program's own.
if [ "$PROGRAM_LIBC" = musl ]; then
    TRACE_OPEN='open\(' TRACE_OPEN_TEXT='open(' TRACE_LARGEFILE='\|O_LARGEFILE'
else
    TRACE_OPEN='openat\(AT_FDCWD, ' TRACE_OPEN_TEXT='openat(AT_FDCWD, ' TRACE_LARGEFILE=''
fi

# trace_in_order REGEX...: the trace has lines matching each, in this order.
trace_in_order() {
    local missing
    printf '%s\n' "$@" >"$W/patterns"
    missing=$(awk 'NR == FNR { want[++n] = $0; next }
                   k < n && $0 ~ want[k + 1] { k++ }
                   END { if (k < n) print want[k + 1] }' "$W/patterns" "$W/trace")
    [ -z "$missing" ] || fail "no call matching /$missing/ in its place"
}

# trace_count REGEX: how many trace lines match.
trace_count() { grep -cE "$1" "$W/trace"; }
