# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# The counter on ext4 on a virtio disk across a power cut. Booted twice on the
# same image: rcs.stage=cut updates the counter (41 on the fresh image) and
# cuts the power right after the "Updated" line, with one more file written
# just before the cut and never flushed; rcs.stage=check looks at what
# survived. Each boot closes with the count of its cases (the first before
# the cut).
. /lib/rcs/lib.sh

MOUNT=/lib/persistent
UNFLUSHED=$MOUNT/written-without-flush

mkdir -p "$MOUNT" "$W"
if ! load-disk-modules || ! mount -t ext4 /dev/vda "$MOUNT"; then
    report "FAIL power cut: could not mount the disk"
    exit 1
fi

case " $(cat /proc/cmdline) " in
    *" rcs.stage=cut "*)
        start_case "power cut: counter updated on ext4 just before the cut"
        expect_counter 41
        hide_rtc
        run RTC_FAIL_LOG_PERSISTENT=1
        expect_outcome 1 "$NO_DRIFT" "$NO_RTC" "$(updated 42)"
        end
        summary
        report "cutting the power"
        $TOOL tty-drain >&3
        echo "this never reaches the disk" >"$UNFLUSHED"
        echo o >/proc/sysrq-trigger
        sleep 5
        report "FAIL power cut: the guest still runs after the cut"
        ;;
    *" rcs.stage=check "*)
        start_case "power cut: the new value survived, mode 0644, no temporary file"
        expect_counter 42
        end
        start_case "power cut: a file written just before the cut without a flush is lost"
        [ ! -e "$UNFLUSHED" ] || fail "it survived, so the cut was not real"
        end
        umount "$MOUNT"
        summary
        ;;
    *)
        report "FAIL power cut: no rcs.stage on the kernel command line"
        ;;
esac
