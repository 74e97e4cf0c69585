#!/bin/sh
# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# Test only: the clock step of initscripts' /etc/init.d/bootmisc.sh on an
# oe-core image. It runs /etc/init.d/hwclock.sh start when that is there;
# then, when /etc/timestamp (UTC, YYYYmmddHHMMSS) is later than the clock, it
# sets the clock to that time and runs /etc/init.d/hwclock.sh stop, which
# writes it into the RTC. rc sources it (its name ends in .sh), so it ends
# without exit.
test -x /etc/init.d/hwclock.sh && /etc/init.d/hwclock.sh start
if test -e /etc/timestamp; then
    read -r saved </etc/timestamp
    if [ "$saved" -gt "$(date -u +%Y%m%d%H%M%S)" ]; then
        date -u -s "$(echo "$saved" | sed 's/\(....\)\(..\)\(..\)\(..\)\(..\)\(..\)/\1-\2-\3 \4:\5:\6/')" >/dev/null
        test -x /etc/init.d/hwclock.sh && /etc/init.d/hwclock.sh stop
    fi
fi
:
