#!/bin/sh
# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# Test only: the step of busybox-hwclock's /etc/init.d/hwclock.sh on an
# oe-core image whose /etc/default/rcS says UTC=yes, with BusyBox's own
# hwclock: start sets the system clock from the RTC (to its whole second),
# stop writes the system clock into the RTC.
case "$1" in
start) hwclock -u -s ;;
stop) hwclock -u -w ;;
esac
