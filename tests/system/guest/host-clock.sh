# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# The program's job in a guest on the host's clock, as a user's own QEMU or a
# real board runs it: the edge limit is the machine's for the host's clock.
. /lib/rcs/lib.sh

case_program_job "host clock: "

finish
