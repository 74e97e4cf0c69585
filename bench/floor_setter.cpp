// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT
//
// The alignment benchmark's floor row: the least any setter that reads the RTC
// this way can do. Locked in memory at the highest real-time priority, it
// reads the RTC once, works out the next second and its timespec beforehand,
// then polls the RTC flat out and sets the clock the instant the reading
// changes: nothing but the read itself stands between the edge and the
// setting. No drift file, no counter, no messages beyond a failure.
//
// Test-only: run by bench/alignment inside the throwaway guest, never
// installed (it sets the clock).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <linux/rtc.h>
#include <sched.h>
#include <sys/mman.h>

#include "guest_rtc.h"

namespace {

constexpr int MAX_READS = 10000000;  // far more than a second of reads

int fail(const char* what) {
    (void)std::fprintf(stderr, "rcs-floor-setter: %s: %s\n", what, std::strerror(errno));
    return 1;
}

}  // namespace

int main() {
    const guest::Rtc rtc;
    if (!rtc.ok()) {
        return fail(guest::RTC_PATH);
    }
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
        return fail("mlockall");
    }
    if (!guest::set_policy(SCHED_FIFO)) {
        return fail("sched_setscheduler");
    }

    rtc_time first{};
    if (!rtc.read(&first)) {
        return fail("RTC_RD_TIME");
    }
    const timespec target = guest::timespec_of((guest::epoch_of(first) + 1) * guest::NS_PER_S);
    rtc_time reading{};
    for (int i = 0; i < MAX_READS; ++i) {
        if (!rtc.read(&reading)) {
            return fail("RTC_RD_TIME");
        }
        if (reading.tm_sec != first.tm_sec) {
            if (clock_settime(CLOCK_REALTIME, &target) != 0) {
                return fail("clock_settime");
            }
            return 0;
        }
    }
    errno = ETIMEDOUT;
    return fail("the RTC's seconds did not change");
}
