# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT
#
# The crash job (busybox sh, in the guest). Disks: vda a fresh file system,
# vdb the log, vdc a pristine copy of vda, vdd another copy, on which each
# state is checked, and vde the log of vdd's writes during one check. The
# kernel command line gives rcs.fs, rcs.runs and rcs.seed.
#
# Records: vda is mounted through a log-writes target that logs to vdb, the
# counter directory is made, and the program runs rcs.runs times without an
# RTC and with the counter on; after each run's "Updated" line the log gets
# the mark "updated-N".
#
# Checks: for each state that rcs-log-replay plans (every flush/FUA point,
# every "updated-N" mark, seeded random subsets of the writes between two
# points), vdd gets that state written onto it and is mounted by this kernel,
# which runs the file system's own recovery. All of that goes through a
# log-writes target that logs to vde, and afterwards every sector it logged
# (the replay's and the mount's) is written back onto vdd from vdc: each state
# starts from the fresh file system, on a plain disk (crash-test compares the
# two once the guest is off).
# The counter must then be absent (only before any "updated" mark) or a
# regular file of mode 0644 holding the decimal text of N or N+1, N the last
# mark's value, with no line end. Temporary files are counted, not failed.
# Results go to descriptor 3: one "PASS ..." or "FAIL ..." line per state.

PROG=/usr/sbin/rtc-clock-sync
REPLAY=/usr/bin/rcs-log-replay
MNT=/lib/persistent
COUNTER_DIR=var/lib/system/system-status
CHECK_MNT=/mnt/check
PER_INTERVAL=3

report() { echo "$*" >&3; }
arg() { sed -n "s/.* rcs\\.$1=\\([^ ]*\\).*/\\1/p" /proc/cmdline; }

FS=$(arg fs)
RUNS=$(arg runs)
SEED=$(arg seed)

# A file-system mount of $1 on $2 with the kernel's complaint on failure.
mount_fs() {
    dmesg -c >/dev/null
    if [ "$FS" = btrfs ]; then
        # Forget the devices btrfs saw before (the recording, earlier
        # states): they carry the same file system with a newer generation.
        btrfs device scan --forget >/dev/null 2>&1
    fi
    if ! mount -t "$FS" "$1" "$2" 2>/tmp/mount.err; then
        mount_error="$(tr '\n' ' ' </tmp/mount.err) $(dmesg | tail -n 3 | tr '\n' ' ')"
        return 1
    fi
}

load_modules() {
    load-disk-modules || return 1
    for mod in $(cat /lib/modules/crash/order); do
        insmod "/lib/modules/crash/$mod.ko" || return 1
    done
}

if ! load_modules; then
    report "FAIL guest: could not load the modules"
    exit 1
fi
sectors=$(cat /sys/block/vda/size)
mkdir -p "$MNT" "$CHECK_MNT"

# --- Recording -------------------------------------------------------------
dmsetup create lw --table "0 $sectors log-writes /dev/vda /dev/vdb" && dmsetup mknodes || {
    report "FAIL guest: could not set up the log-writes target"
    exit 1
}
if ! mount_fs /dev/mapper/lw "$MNT"; then
    report "FAIL guest: could not mount the fresh $FS: $mount_error"
    exit 1
fi
mkdir -p "$MNT/$COUNTER_DIR" && sync
dmsetup message lw 0 mark setup
mv /dev/rtc0 /dev/rtc0.hidden
t0=$(cut -d' ' -f1 /proc/uptime)
run=1
while [ "$run" -le "$RUNS" ]; do
    env -i RTC_FAIL_LOG_PERSISTENT=1 "$PROG" >/dev/null 2>/tmp/err
    status=$?
    if ! grep -qxF "<6>Updated rtc-fail-count to '$run'" /tmp/err; then
        report "FAIL run $run: exit status $status, stderr [$(tr '\n' '|' </tmp/err)], no update to $run"
        break
    fi
    dmsetup message lw 0 mark "updated-$run"
    run=$((run + 1))
done
t1=$(cut -d' ' -f1 /proc/uptime)
umount "$MNT"
dmsetup remove lw
report "recorded: $((run - 1)) updates in $(awk "BEGIN { print $t1 - $t0 }") s; log: $($REPLAY list /dev/vdb | tail -n 1)"

# --- Checking --------------------------------------------------------------
# check BOUND HELD: the counter directory under $CHECK_MNT; sets $found and
# $problem (empty when the state is sound). HELD is 1 when the state holds an
# earlier prefix that showed the counter.
check() {
    local bound=$1 held=$2 dir=$CHECK_MNT/$COUNTER_DIR file text mode temps
    file=$dir/rtc-fail-count
    temps=$(ls -A "$dir" 2>/dev/null | grep -c '^rtc-fail-count\.tmp')
    problem=""
    if [ ! -e "$file" ] && [ ! -L "$file" ]; then
        found="no counter"
        [ "$bound" -eq 0 ] || problem="lost: no counter after updated-$bound"
        [ "$held" = 0 ] || problem="lost: no counter, though entry $first_counter made one durable"
    elif [ -L "$file" ] || [ ! -f "$file" ]; then
        found="counter is not a regular file"
        problem=$found
    else
        text=$(cat "$file"; echo x)
        text=${text%x}
        mode=$(stat -c %a "$file")
        found="counter [$(printf '%s' "$text" | head -c 40 | tr -c '0-9A-Za-z' '?')] mode $mode"
        case $text in
            "" | *[!0-9]* | 0*) problem="torn: not the decimal text of a count" ;;
            *)
                if [ "${#text}" -gt 9 ]; then
                    problem="torn: not a count of these runs"
                elif [ "$text" -lt "$bound" ]; then
                    problem="lost: $text after updated-$bound"
                elif [ "$text" -gt $((bound + 1)) ]; then
                    problem="$text is ahead of updated-$bound by more than one"
                fi
                ;;
        esac
        [ -n "$problem" ] || [ "$mode" = 644 ] || problem="mode $mode, not 644"
    fi
    found="$found, $temps temporary file(s)"
}

$REPLAY plan /dev/vdb "$SEED" "$PER_INTERVAL" >/tmp/plan || {
    report "FAIL guest: no plan from the log"
    exit 1
}
points=$(grep -c '^prefix ' /tmp/plan)
subsets=$(grep -c '^subset ' /tmp/plan)
# The first prefix that shows the counter: no later state may lose it.
first_counter=-1
t0=$(cut -d' ' -f1 /proc/uptime)
while read -r kind base through seed bound what; do
    label="$kind $what, after updated-$bound"
    dmsetup create chk --table "0 $sectors log-writes /dev/vdd /dev/vde" && dmsetup mknodes || {
        report "FAIL guest: could not set up the check target for $label"
        exit 1
    }
    if [ "$kind" = subset ]; then
        took=$($REPLAY replay /dev/vdb /dev/mapper/chk "$through" "$base" "$seed" 2>/tmp/replay.err)
    else
        took=""
        $REPLAY replay /dev/vdb /dev/mapper/chk "$through" 2>/tmp/replay.err
    fi
    if [ $? -ne 0 ]; then
        report "FAIL $label: replay failed: $(cat /tmp/replay.err)"
    elif ! mount_fs /dev/mapper/chk "$CHECK_MNT"; then
        report "FAIL $label: does not mount: $mount_error"
    else
        held=0
        if [ "$first_counter" -ge 0 ]; then
            if [ "$kind" = prefix ] && [ "$through" -ge "$first_counter" ]; then held=1; fi
            if [ "$kind" = subset ] && [ "$base" -ge "$first_counter" ]; then held=1; fi
        fi
        check "$bound" "$held"
        if [ "$kind" = prefix ] && [ "$first_counter" -lt 0 ] && [ -e "$CHECK_MNT/$COUNTER_DIR/rtc-fail-count" ]; then
            first_counter=$through
        fi
        if [ -z "$problem" ]; then
            report "PASS $label: $found${took:+ ($took)}"
        else
            report "FAIL $label: $problem; $found${took:+ ($took)}"
        fi
        umount "$CHECK_MNT" || {
            report "FAIL guest: could not unmount the check disk after $label"
            exit 1
        }
    fi
    # Back to the fresh file system. A target that stopped logging (out of
    # memory or log space) would leave changes nobody can write back.
    logging=$(dmsetup status chk)
    dmsetup remove chk || {
        report "FAIL guest: could not remove the check target after $label"
        exit 1
    }
    case $logging in
        *logging_disabled*)
            report "FAIL guest: the check target stopped logging during $label"
            exit 1
            ;;
    esac
    $REPLAY restore /dev/vde /dev/vdd /dev/vdc 2>/tmp/restore.err || {
        report "FAIL guest: could not restore the fresh $FS after $label: $(cat /tmp/restore.err)"
        exit 1
    }
done </tmp/plan
t1=$(cut -d' ' -f1 /proc/uptime)
report "checked: $points points and $subsets subsets in $(awk "BEGIN { print $t1 - $t0 }") s"
