# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT
# shellcheck shell=sh

# A busy device, for a guest job (busybox sh) to source: `load_start N DISK`
# starts N busy loops at normal priority and a writer that writes DISK (a
# whole block device, no file system) over and over, 1 MiB at a time with
# direct I/O and a flush; `load_stop` ends them and prints one line of what
# they did in the meantime (guest time), so that a figure taken under load
# shows that the load was there. The guest has one CPU: every loop competes
# with whatever else runs at normal priority, and the writer's completions
# interrupt it. They do not keep the job's report (descriptor 3) open: a job
# that ends early still ends its guest.

LOAD_DIR=/tmp/load

# spin FILE: counts until it is told to stop; the count goes to FILE.
load_spin() {
    n=0
    trap 'echo $n >"$1"; exit 0' TERM
    while :; do n=$((n + 1)); done
}

# load_writer DISK FILE: writes DISK's first 64 MiB in turn, 1 MiB a write,
# each write direct to the device and flushed; the MiB written go to FILE.
load_writer() {
    mib=0
    trap 'echo $mib >"$2"; exit 0' TERM
    while :; do
        dd if=/dev/zero of="$1" bs=64k count=16 seek=$(((mib % 64) * 16)) oflag=direct conv=fsync 2>/dev/null ||
            { echo "failed" >"$2"; exit 1; }
        mib=$((mib + 1))
    done
}

# The guest's uptime in ms (a leading 0 would make shell arithmetic read octal).
load_uptime_ms() { awk '{ printf "%d", $1 * 1000; exit }' /proc/uptime; }

# The CPU's busy and idle jiffies from /proc/stat: "BUSY IDLE" (idle with iowait).
load_cpu() { awk '$1 == "cpu" { print $2 + $3 + $4 + $7 + $8, $5 + $6; exit }' /proc/stat; }

load_start() {
    load_loops=$1 load_disk=$2
    rm -rf "$LOAD_DIR"
    mkdir -p "$LOAD_DIR"
    load_pids=""
    i=1
    while [ "$i" -le "$load_loops" ]; do
        load_spin "$LOAD_DIR/spin-$i" 3>&- &
        load_pids="$load_pids $!"
        i=$((i + 1))
    done
    load_writer "$load_disk" "$LOAD_DIR/writer" 3>&- &
    load_pids="$load_pids $!"
    load_started_ms=$(load_uptime_ms)
    load_cpu_start=$(load_cpu)
}

# Prints "load: ..." and sets LOAD_SPINS (the loops' counts, space between),
# LOAD_MIB (the writer's MiB, or "failed") and LOAD_IDLE_PERCENT.
load_stop() {
    cpu_end=$(load_cpu)
    elapsed_ms=$(($(load_uptime_ms) - load_started_ms))
    # shellcheck disable=SC2086 # one word per process
    kill $load_pids 2>/dev/null
    # shellcheck disable=SC2086
    wait $load_pids 2>/dev/null
    LOAD_SPINS=""
    i=1
    while [ "$i" -le "$load_loops" ]; do
        LOAD_SPINS="$LOAD_SPINS $(cat "$LOAD_DIR/spin-$i" 2>/dev/null || echo 0)"
        i=$((i + 1))
    done
    LOAD_SPINS=${LOAD_SPINS# }
    LOAD_MIB=$(cat "$LOAD_DIR/writer" 2>/dev/null || echo 0)
    # shellcheck disable=SC2086 # "BUSY IDLE" pairs
    LOAD_IDLE_PERCENT=$(echo $load_cpu_start $cpu_end | awk '{ busy = $3 - $1; idle = $4 - $2
        printf "%d", ((busy + idle) > 0 ? 100 * idle / (busy + idle) : 100) }')
    echo "load: $load_loops busy loops counted $LOAD_SPINS in $((elapsed_ms / 1000)) s of guest time;" \
        "the writer wrote $LOAD_MIB MiB to $load_disk (direct, flushed); the CPU idle $LOAD_IDLE_PERCENT% of that time"
}
