# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# The program on a busy device: while four busy loops at normal priority and
# a writer to the disk share the guest's one CPU with it, five runs in a row
# each leave the clock within the machine's edge limit. Only the capture at
# real-time priority keeps a run's clock there: a poller at normal priority
# that sees the edge while a loop holds the CPU sets the clock a time slice
# late. The measuring read runs at real-time priority too (rcs-guest-tool).
. /lib/rcs/lib.sh
. /lib/rcs/load.sh

LOOPS=4 RUNS=5

begin "load: $MACHINE_DISK is there for the writer"
load-disk-modules || fail "could not load the disk's modules"
i=0
while [ ! -b "$MACHINE_DISK" ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
done
[ -b "$MACHINE_DISK" ] || fail "no $MACHINE_DISK"
end

load_start "$LOOPS" "$MACHINE_DISK"
run_no=1
while [ "$run_no" -le "$RUNS" ]; do
    begin "load: run $run_no of $RUNS beside $LOOPS busy loops and the writer: the clock on the RTC's edge"
    clock_ahead_of_rtc_us 30500000
    run
    expect_outcome 0 "$NO_DRIFT"
    expect_clock_set
    end
    run_no=$((run_no + 1))
done
load_stop >"$W.load"
report "$(cat "$W.load")"

# The figures above count only if the load was real all along.
start_case "load: every busy loop and the writer made progress, and the CPU was never left idle for long"
for count in $LOAD_SPINS; do
    [ "$count" -gt 0 ] || fail "a busy loop counted $count"
done
[ "$LOAD_MIB" -gt 0 ] 2>/dev/null || fail "the writer wrote $LOAD_MIB MiB"
[ "$LOAD_IDLE_PERCENT" -le 10 ] || fail "the CPU was idle $LOAD_IDLE_PERCENT% of the time"
end

finish
