# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# One short boot on a board beyond the main machines, with its SoC's own RTC
# and driver: rtc0 is that driver's, and the program's job sets the clock on
# the RTC's edge; on a board whose RTC model never ticks, the program gives
# up on it instead, counted.
. /lib/rcs/lib.sh

case_machine_rtc
if [ -n "$MACHINE_RTC_FROZEN" ]; then
    begin "an RTC that never ticks ($MACHINE_RTC_FROZEN): gives up after 1.5 s, counted"
    run_giving_up_counted
    end
else
    case_program_job "board: "
fi

finish
