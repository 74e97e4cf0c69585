# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# The program's job in a guest on the host's clock, as a user's own QEMU or a
# real board runs it: the edge limit is the machine's for the host's clock.
. /lib/rcs/lib.sh

begin "host clock: RTC 30.5 s behind the clock, 12.5 ppm drift file: set on the edge, rate handed over"
counter_file 41
drift_file '12.5\n'
clock_ahead_of_rtc_us 30500000
run RTC_FAIL_LOG_PERSISTENT=1
expect_outcome 0 "<6>Adjusting clock frequency by -12.500000ppm"
expect_clock_set
expect_freq -819200
expect_counter 41
end

finish
