# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT
#
# The static program where no shared library exists: the guest has no /lib, no
# dynamic loader and no shared object anywhere (busybox and the guest tool are
# static too). Checks that first, then runs every case of cases.sh but the
# strace ones (strace itself needs shared libraries): setting, refusing, the
# stopped and the missing RTC, drift files and the counter in all its states.

shared=$(find / -path /proc -prune -o -path /sys -prune -o -path /dev -prune -o \
    \( -name '*.so' -o -name '*.so.*' -o -name 'ld-linux*' \) -print | tr '\n' ' ')
libdirs=$(ls -d /lib /lib32 /lib64 /usr/lib /usr/lib32 /usr/lib64 2>/dev/null | tr '\n' ' ')

RCS_GUEST_LIB=/usr/share/rcs/lib.sh
RCS_CASES_WITHOUT_STRACE=1
. "$RCS_GUEST_LIB"
start_case "static: no /lib, no dynamic loader, no shared library in the guest"
[ -z "$shared$libdirs" ] || fail "the guest has [$libdirs] [$shared]"
end
. /usr/share/rcs/cases.sh
