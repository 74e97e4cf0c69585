# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# The real program in the guest: clock setting, frequency correction, failure
# counter and the system calls of a run. One result line per case.
. "${RCS_GUEST_LIB:-/lib/rcs/lib.sh}"

# --- The machine ------------------------------------------------------------
# Every other case counts only if the program met the RTC driver meant here.

case_machine_rtc

# The error texts the cases expect are the guest tool's: they must be the
# program's C library's own. name | glibc's text | musl's text
while IFS='|' read -r name glibc musl; do
    begin "C library $PROGRAM_LIBC: the text for $name"
    if [ "$PROGRAM_LIBC" = musl ]; then want=$musl; else want=$glibc; fi
    got=$(errtext "$name")
    [ "$got" = "$want" ] || fail "[$got], not [$want]"
    end
done <<'EOF'
ENOENT|No such file or directory|No such file or directory
EBUSY|Device or resource busy|Resource busy
ERANGE|Numerical result out of range|Result not representable
ELOOP|Too many levels of symbolic links|Symbolic link loop
ENOTTY|Inappropriate ioctl for device|Not a tty
EOF

# --- Setting the clock ----------------------------------------------------

begin "set: RTC 30.5 s behind the clock, no drift file, counter untouched"
counter_file 41
clock_ahead_of_rtc_us 30500000
run RTC_FAIL_LOG_PERSISTENT=1
expect_outcome 0 "$NO_DRIFT"
expect_clock_set
expect_freq "$FREQ_SENTINEL"
expect_counter 41
end

begin "set: RTC 100 s behind the clock, within the tolerance"
clock_ahead_of_rtc_us 100500000
run
expect_outcome 0 "$NO_DRIFT"
expect_clock_set
end

begin "set: arguments are ignored"
clock_ahead_of_rtc_us 30500000
run_args="--help -u /dev/rtc1 extra"
run
run_args=
expect_outcome 0 "$NO_DRIFT"
expect_clock_set
end

begin "set: RTC a year ahead of the clock"
year=$((366 * 86400))
rtc_now=$($TOOL rtc-read)
$TOOL rtc-set $((rtc_now + year)) || fail "could not move the RTC"
# How far ahead the RTC is now: QEMU's DS1338 takes a time set into it against
# the host's clock and counts on from there by the guest's (-rtc clock=vm), so
# in virtual time it lands off by how far the two clocks have come apart since
# QEMU started (213 to 227 s short seen on the Raspberry Pi 3B, whose guest
# time ran behind the host's).
lead=$(($($TOOL rtc-read) - $(date +%s)))
[ "$lead" -gt $((year - 86400)) ] || fail "the RTC moved only $lead s ahead of the clock"
run
expect_outcome 0 "$NO_DRIFT"
expect_clock_set
[ "$clock_step_us" -gt $(((lead - 2) * 1000000)) ] || fail "clock stepped by only ${clock_step_us} us, the RTC $lead s ahead"
$TOOL rtc-set $(($($TOOL rtc-read) - year))
end

begin "refused: RTC 150 s behind the clock, not counted without the variable"
clock_ahead_of_rtc_us 150500000
run
expect_outcome 1 "$NO_DRIFT" "$PAST"
expect_clock_untouched
expect_no_counter
end

begin "refused: RTC 150 s behind the clock, counted"
clock_ahead_of_rtc_us 150500000
run RTC_FAIL_LOG_PERSISTENT=1
expect_outcome 1 "$NO_DRIFT" "$PAST" "$(updated 1)"
expect_clock_untouched
expect_counter 1
end

if begin_unless "$MACHINE_NO_STOP_RTC" "stopped RTC: gives up after 1.5 s, counted"; then
    stop_rtc
    run_giving_up_counted
    end
fi

begin "missing /dev/rtc0: counted"
hide_rtc
run RTC_FAIL_LOG_PERSISTENT=1
expect_outcome 1 "$NO_DRIFT" "$NO_RTC" "$(updated 1)"
expect_clock_untouched
expect_counter 1
end

begin "busy /dev/rtc0: another process holds it open, counted"
sleep 60 </dev/rtc0 &
holder=$!
sleep 0.2
run RTC_FAIL_LOG_PERSISTENT=1
kill "$holder"
wait "$holder" 2>/dev/null
expect_outcome 1 "$NO_DRIFT" "<3>Failed to open /dev/rtc0: $(errtext EBUSY)" "$(updated 1)"
expect_clock_untouched
expect_counter 1
end

# --- Frequency correction (each run sets the clock as well) ----------------
# name | drift file (printf format; <dir>: a directory, <notdir>: its
# directory a plain file) | stderr lines, ";" between | kernel frequency after
# A name that ends in "(N-bit kernel)" runs on that kernel only, one that ends
# in "(N-bit kernel, LIBC)" on that kernel with that C library only.

while IFS='|' read -r name text lines freq; do
    case $name in
        *"-bit kernel)" | *"-bit kernel, "*")")
            case $name in
                *"($MACHINE_KERNEL_BITS-bit kernel)" | *"($MACHINE_KERNEL_BITS-bit kernel, $PROGRAM_LIBC)") ;;
                *) continue ;;
            esac
            ;;
    esac
    begin "drift: $name"
    case $text in
        "<dir>") mkdir "$DRIFT" ;;
        "<notdir>") rmdir "$DRIFT_DIR" && : >"$DRIFT_DIR" ;;
        *) drift_file "$text" ;;
    esac
    clock_ahead_of_rtc_us 30500000
    run </dev/null
    IFS=';'
    # shellcheck disable=SC2086 # split the lines on ";"
    set -- $lines
    unset IFS
    expect_outcome 0 "$@"
    expect_clock_set
    expect_freq "$freq"
    end
done <<EOF
12.5 ppm|12.5\n|<6>Adjusting clock frequency by -12.500000ppm|-819200
-3.2 ppm, truncated toward zero|-3.2\n|<6>Adjusting clock frequency by 3.200000ppm|209715
zero|0\n|<6>Adjusting clock frequency by -0.000000ppm|0
nan still calls the kernel|nan\n|<6>Adjusting clock frequency by -nanppm|0
inf: the kernel refuses the value beyond its range (64-bit kernel)|inf\n|<6>Adjusting clock frequency by -infppm;<3>Failed to adjust frequency: $(errtext EINVAL)|4242
inf: INT64_MIN is taken without an error and reads back as 0 (32-bit kernel, glibc)|inf\n|<6>Adjusting clock frequency by -infppm|0
inf: the 32-bit field's INT32_MIN is clamped to -500 ppm (32-bit kernel, musl)|inf\n|<6>Adjusting clock frequency by -infppm|-32768000
empty file||<6>Failed to get drift number from /var/lib/chrony/drift: short read|4242
1e999 out of range|1e999\n|<6>Failed to get drift number from /var/lib/chrony/drift: $(errtext ERANGE)|4242
subnormal 4.9e-324 out of range|4.9e-324\n|<6>Failed to get drift number from /var/lib/chrony/drift: $(errtext ERANGE)|4242
not a number|not a number\n|<6>Failed to get drift number from /var/lib/chrony/drift: $(errtext EINVAL)|4242
only the first 31 bytes count|%30s12345|<6>Adjusting clock frequency by -1.000000ppm|-65536
a directory in its place|<dir>|<3>Failed to open /var/lib/chrony/drift: not a regular file|4242
its directory a plain file|<notdir>|<3>Failed to open /var/lib/chrony/drift: $(errtext ENOTDIR)|4242
EOF

# --- Failure counter (the RTC missing, so each run fails at once) -----------
# name | old counter (printf format; <none>: no file) | warning | new text

while IFS='|' read -r name old warning new; do
    begin "counter: $name"
    [ "$old" = "<none>" ] || counter_file "$old"
    hide_rtc
    run RTC_FAIL_LOG_PERSISTENT=1 </dev/null
    if [ -n "$warning" ]; then
        expect_outcome 1 "$NO_DRIFT" "$NO_RTC" "$warning" "$(updated "$new")"
    else
        expect_outcome 1 "$NO_DRIFT" "$NO_RTC" "$(updated "$new")"
    fi
    expect_counter "$new"
    end
done <<EOF
new file|<none>||1
41 becomes 42|41||42
line end after the number|7\n||8
spaces before the number|  7||8
hexadecimal read, decimal written|0x1f||32
octal read|010||9
binary read|0b101||6
a word is reset|word|$RESET|1
an empty file is reset||$RESET|1
a negative number is reset|-5|$RESET|1
EOF

begin "counter: variable present but empty counts"
counter_file 41
hide_rtc
run RTC_FAIL_LOG_PERSISTENT=
expect_outcome 1 "$NO_DRIFT" "$NO_RTC" "$(updated 42)"
expect_counter 42
end

begin "counter: variable absent leaves it alone"
counter_file 41
hide_rtc
run
expect_outcome 1 "$NO_DRIFT" "$NO_RTC"
expect_counter 41
end

begin "counter: a symbolic link is replaced by a regular file"
printf 5 >/tmp/counter-target
ln -s /tmp/counter-target "$COUNTER"
hide_rtc
run RTC_FAIL_LOG_PERSISTENT=1
expect_outcome 1 "$NO_DRIFT" "$NO_RTC" "$(updated 6)"
expect_counter 6
[ "$(cat /tmp/counter-target)" = 5 ] || fail "the link's target was written"
rm -f /tmp/counter-target
end

begin "counter: an old file of mode 0600 is replaced by one of 0644"
counter_file 41
chmod 600 "$COUNTER"
hide_rtc
run RTC_FAIL_LOG_PERSISTENT=1
expect_outcome 1 "$NO_DRIFT" "$NO_RTC" "$(updated 42)"
expect_counter 42
end

begin "counter: missing directory"
rmdir "$COUNTER_DIR"
hide_rtc
run RTC_FAIL_LOG_PERSISTENT=1
expect_outcome 1 "$NO_DRIFT" "$NO_RTC" "<4>Could not create temporary file: $(errtext ENOENT)"
[ ! -e "$COUNTER_DIR" ] || fail "the directory was created"
end

begin "counter: read-only filesystem"
mount -t tmpfs -o size=64k tmpfs "$COUNTER_DIR"
counter_file 41
mount -o remount,ro "$COUNTER_DIR"
hide_rtc
run RTC_FAIL_LOG_PERSISTENT=1
expect_outcome 1 "$NO_DRIFT" "$NO_RTC" "<4>Could not create temporary file: $(errtext EROFS)"
expect_counter 41
end

begin "counter: full filesystem"
mount -t tmpfs -o size=64k tmpfs "$COUNTER_DIR"
counter_file 41
dd if=/dev/zero of="$COUNTER_DIR/filler" bs=4k 2>/dev/null
hide_rtc
run RTC_FAIL_LOG_PERSISTENT=1
expect_outcome 1 "$NO_DRIFT" "$NO_RTC" "<4>Could not write temporary file: $(errtext ENOSPC)"
expect_counter 41
end

# --- Special files at the program's paths (a hang is ended after 10 s) ----

begin "special: a FIFO at the drift path is refused at once, the clock still set"
mkfifo "$DRIFT"
clock_ahead_of_rtc_us 30500000
run_within 10
expect_outcome 0 "<3>Failed to open /var/lib/chrony/drift: not a regular file"
measure fifo-run-ms "$elapsed_ms"
[ "$elapsed_ms" -le "$FIFO_RUN_MAX_MS" ] || fail "the run took $elapsed_ms ms"
expect_clock_set
expect_freq "$FREQ_SENTINEL"
end

begin "special: a symlink to /dev/zero at the drift path is not followed, the device never opened"
ln -s /dev/zero "$DRIFT"
clock_ahead_of_rtc_us 30500000
# Without strace only the refusal can be seen.
if [ -n "$MACHINE_NO_STRACE" ]; then
    run_within 10
    expect_outcome 0 "<3>Failed to open /var/lib/chrony/drift: $(errtext ELOOP)"
else
    run_traced
    expect_outcome 0 "<3>Failed to open /var/lib/chrony/drift: $(errtext ELOOP)"
    trace_in_order "^${TRACE_OPEN}\"/var/lib/chrony/drift\", O_RDONLY[A-Z_|]*O_NOFOLLOW[A-Z_|]*\\) = -1 ELOOP "
    [ "$(trace_count '/dev/zero')" = 0 ] || fail "/dev/zero named: $(grep /dev/zero "$W/trace" | tr '\n' '|')"
fi
end

begin "special: a FIFO at the counter path after a failed run is reset and replaced"
mkfifo "$COUNTER"
hide_rtc
run_within 10 RTC_FAIL_LOG_PERSISTENT=1
expect_outcome 1 "$NO_DRIFT" "$NO_RTC" "$RESET" "$(updated 1)"
expect_counter 1
end

begin "special: a directory at the counter path after a failed run stays, no temporary file left"
mkdir "$COUNTER"
hide_rtc
run_within 10 RTC_FAIL_LOG_PERSISTENT=1
expect_outcome 1 "$NO_DRIFT" "$NO_RTC" "$RESET" "<4>Failed to rename() temporary file: $(errtext EISDIR)"
[ -d "$COUNTER" ] || fail "the directory was replaced"
expect_no_temp_file
end

for node in "a regular file" "a FIFO"; do
    begin "special: $node bind-mounted at /dev/rtc0 fails the RTC read within a second, counted"
    if [ "$node" = "a FIFO" ]; then mkfifo "$W/rtc0"; else : >"$W/rtc0"; fi
    if mount -o bind "$W/rtc0" /dev/rtc0; then
        run_within 10 RTC_FAIL_LOG_PERSISTENT=1
        umount /dev/rtc0
        expect_outcome 1 "$NO_DRIFT" "<3>Failed to read from RTC: $(errtext ENOTTY)" "$(updated 1)"
        measure bound-rtc-run-ms "$elapsed_ms"
        [ "$elapsed_ms" -lt "$BAD_RTC_RUN_MAX_MS" ] || fail "the run took $elapsed_ms ms"
        expect_counter 1
    else
        fail "could not bind-mount over /dev/rtc0"
    fi
    end
done

# --- The system calls of a run -------------------------------------------

RTC_OPEN="^${TRACE_OPEN}\"/dev/rtc0\", O_RDONLY\\|O_NONBLOCK${TRACE_LARGEFILE}\\) = [0-9]+\$"
LOCK='^mlockall\(MCL_CURRENT\) += 0$'
RAISE='^sched_setscheduler\(0, SCHED_FIFO, \[99\]\) += 0$'
UNLOCK='^munlockall\(\) += 0$'
LOWER='^sched_setscheduler\(0, SCHED_OTHER, \[0\]\) += 0$'
CLOCK_SET='^(clock_settime\(CLOCK_REALTIME, \{tv_sec=[0-9]+, tv_nsec=0\}\)|settimeofday\(\{tv_sec=[0-9]+, tv_usec=0\}, NULL\)) += 0$'
ANY_CLOCK_SET='^(clock_settime\(CLOCK_REALTIME|settimeofday\()'

rtc_fd() { grep -E "$RTC_OPEN" "$W/trace" | sed 's/.* = //'; }

# The lock, the raise and the restore each happen once, in this order, and the
# RTC is closed once, after the restore.
expect_traced_restore() {
    local fd closes
    fd=$(rtc_fd)
    [ -n "$fd" ] || { fail "/dev/rtc0 not opened"; return; }
    trace_in_order "$RTC_OPEN" "$LOCK" "$RAISE" 'RTC_RD_TIME' "$UNLOCK" "$LOWER" "^close\\($fd\\) += 0$"
    for call in mlockall munlockall 'sched_setscheduler\(0, SCHED_FIFO' 'sched_setscheduler\(0, SCHED_OTHER'; do
        [ "$(trace_count "^$call")" = 1 ] || fail "$call made $(trace_count "^$call") times"
    done
    closes=$(awk -v fd="$fd" -v rtc_open="$TRACE_OPEN_TEXT\"/dev/rtc0\"" \
                 'opened && index($0, "close(" fd ")") == 1 { n++ }
                  index($0, rtc_open) == 1 { opened = 1 }
                              END { print n + 0 }' "$W/trace")
    [ "$closes" = 1 ] || fail "RTC descriptor closed $closes times"
}

if begin_unless "$MACHINE_NO_STRACE" "strace: success: lock, FIFO 99, clock set right after the last RTC read, restore, one close"; then
    clock_ahead_of_rtc_us 30500000
    run_traced
    expect_outcome 0 "$NO_DRIFT"
    expect_traced_restore
    after_last_read=$(awk '/RTC_RD_TIME/ { next_line = NR + 1 } NR == next_line { line = $0 } END { print line }' "$W/trace")
    echo "$after_last_read" | grep -qE "$CLOCK_SET" || fail "after the last RTC read came [$after_last_read]"
    [ "$(trace_count "$ANY_CLOCK_SET")" = 1 ] || fail "the clock set $(trace_count "$ANY_CLOCK_SET") times"
    end
fi

if begin_unless "${MACHINE_NO_STRACE:-$MACHINE_NO_STOP_RTC}" "strace: stopped RTC: restore after the failed capture, clock not set"; then
    stop_rtc
    run_traced
    expect_outcome 1 "$NO_DRIFT" "$NO_TICK"
    expect_traced_restore
    [ "$(trace_count "$ANY_CLOCK_SET")" = 0 ] || fail "the clock was set"
    end
fi

if begin_unless "$MACHINE_NO_STRACE" "strace: missing /dev/rtc0: no lock, no policy change"; then
    hide_rtc
    run_traced
    expect_outcome 1 "$NO_DRIFT" "$NO_RTC"
    [ "$(trace_count 'mlockall|munlockall|sched_setscheduler')" = 0 ] || fail "lock or policy change made: $(grep -E 'mlockall|munlockall|sched_setscheduler' "$W/trace" | tr '\n' '|')"
    end
fi

if begin_unless "$MACHINE_NO_STRACE" "strace: counter: temporary file written, flushed, renamed, then the directory flushed"; then
    hide_rtc
    run_traced RTC_FAIL_LOG_PERSISTENT=1
    expect_outcome 1 "$NO_DRIFT" "$NO_RTC" "$(updated 1)"
    TEMP='/lib/persistent/var/lib/system/system-status/rtc-fail-count\.tmp[A-Za-z0-9]{6}'
    trace_in_order \
        "^$TRACE_OPEN\"$TEMP\", O_RDWR\\|O_CREAT\\|O_EXCL$TRACE_LARGEFILE, 0600\\) = [0-9]+$" \
        '^write\([0-9]+, "1", 1\) += 1$' \
        '^fchmod\([0-9]+, 0644\) += 0$' \
        '^fsync\([0-9]+\) += 0$' \
        '^close\([0-9]+\) += 0$' \
        "^rename\\(\"$TEMP\", \"$COUNTER\"\\) += 0$" \
        "^$TRACE_OPEN\"$COUNTER_DIR\", O_RDONLY[^)]*\\) = [0-9]+$" \
        '^fsync\([0-9]+\) += 0$' \
        '^close\([0-9]+\) += 0$' \
        '^write\(2, "<6>Updated rtc-fail-count'
    expect_counter 1
    end
fi

if begin_unless "$MACHINE_NO_STRACE" "strace: drift applied by one kernel call that changes the frequency only"; then
    drift_file '12.5'
    hide_rtc
    run_traced
    expect_outcome 1 "<6>Adjusting clock frequency by -12.500000ppm" "$NO_RTC"
    [ "$(trace_count '^(clock_adjtime|adjtimex)\(')" = 1 ] || fail "not one frequency call: $(grep -E '^(clock_adjtime|adjtimex)\(' "$W/trace" | tr '\n' '|')"
    trace_in_order '^(clock_adjtime\(CLOCK_REALTIME, |adjtimex\()\{modes=ADJ_FREQUENCY, offset=0, freq=-819200, '
    end
fi

finish
