// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "clock/clock_sync.h"

#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>

#include "clock/drift.h"
#include "clock/log.h"
#include "failrecord/fail_count.h"
#include "sys/unique_fd.h"

namespace rcs {

static_assert(RTC_RD_TIME == 0x80247009, "RTC_RD_TIME must be the 36-byte read request");
static_assert(sizeof(rtc_time) == 36, "rtc_time is nine 32-bit fields");
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits (build with -D_TIME_BITS=64 on 32-bit targets)");
static_assert(sizeof(timeval::tv_sec) == 8, "timeval seconds must be 64 bits");

namespace {

// Elapsed time of a capture phase, as its timeout compares it.
double elapsed_seconds(const timespec& start, const timespec& now) {
    const std::int64_t nanoseconds = static_cast<std::int64_t>(now.tv_nsec) - static_cast<std::int64_t>(start.tv_nsec);
    const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(start.tv_sec);
    return static_cast<double>(nanoseconds) / 1000000000.0 + static_cast<double>(seconds);
}

bool read_rtc(Sys& sys, int rtc_fd, rtc_time* reading) {
    const SysResult result = sys.ioctl_rtc_read_time(rtc_fd, reading);
    if (result.value < 0) {
        log_line(sys, LOG_ERR_LEVEL, "Failed to read from RTC: %s", std::strerror(result.err));
        return false;
    }
    return true;
}

bool read_monotonic(Sys& sys, timespec* now) {
    const SysResult result = sys.clock_gettime(CLOCK_MONOTONIC, now);
    if (result.value < 0) {
        log_line(sys, LOG_ERR_LEVEL, "Failed to get monotonic clock: %s", std::strerror(result.err));
        return false;
    }
    return true;
}

// A failed or interrupted sleep is only reported; the time left is not slept.
void sleep_ns(Sys& sys, long nanoseconds) {
    const timespec request{0, nanoseconds};
    const SysResult result = sys.nanosleep(&request);
    if (result.value < 0) {
        log_line(sys, LOG_WARNING_LEVEL, "Failed to nanosleep(): %s", std::strerror(result.err));
    }
}

// One capture phase: starts its clock, then polls until the RTC's seconds
// differ from `previous_sec`, sleeping `poll_interval_ns` between polls (not
// at all when 0). Gives up once the phase has polled for longer than the limit.
bool poll_for_new_second(Sys& sys, int rtc_fd, int previous_sec, long poll_interval_ns, rtc_time* reading) {
    timespec start{};
    if (!read_monotonic(sys, &start)) {
        return false;
    }
    for (;;) {
        if (!read_rtc(sys, rtc_fd, reading)) {
            return false;
        }
        if (reading->tm_sec != previous_sec) {
            return true;
        }
        timespec now{};
        if (!read_monotonic(sys, &now)) {
            return false;
        }
        if (elapsed_seconds(start, now) > TICK_SEARCH_TIMEOUT_S) {
            log_line(sys, LOG_ERR_LEVEL, "Failed to find RTC clock tick, giving up");
            return false;
        }
        if (poll_interval_ns > 0) {
            sleep_ns(sys, poll_interval_ns);
        }
    }
}

// The RTC's fields as the conversion takes them.
tm to_broken_down(const rtc_time& reading) {
    tm broken_down{};
    broken_down.tm_sec = reading.tm_sec;
    broken_down.tm_min = reading.tm_min;
    broken_down.tm_hour = reading.tm_hour;
    broken_down.tm_mday = reading.tm_mday;
    broken_down.tm_mon = reading.tm_mon;
    broken_down.tm_year = reading.tm_year;
    broken_down.tm_wday = reading.tm_wday;
    broken_down.tm_yday = reading.tm_yday;
    broken_down.tm_isdst = reading.tm_isdst;
    return broken_down;
}

// The fields the conversion uses (it ignores the weekday, the day of the
// year and the daylight-saving flag).
bool same_time(const rtc_time& a, const rtc_time& b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
           a.tm_mon == b.tm_mon && a.tm_year == b.tm_year;
}

// Ends a failed run: the failure counter is kept only when asked for.
int fail_run(Sys& sys) {
    if (sys.getenv(RTC_FAIL_LOG_PERSISTENT) != nullptr) {
        increment_rtc_fail_count(sys);
    }
    return 1;
}

}  // namespace

bool capture_rtc_second(Sys& sys, int rtc_fd, rtc_time* reading, ExpectedSecond* expected) {
    // Coarse phase: find the edge to within one poll interval.
    rtc_time first{};
    if (!read_rtc(sys, rtc_fd, &first)) {
        return false;
    }
    if (!poll_for_new_second(sys, rtc_fd, first.tm_sec, TICK_POLL_INTERVAL_NS, reading)) {
        return false;
    }
    const int previous_sec = reading->tm_sec;

    // The second the fine phase should see, converted now rather than after
    // the edge; a minute's end (or a time the conversion refuses) is left to
    // the conversion after the edge.
    if (expected != nullptr) {
        expected->seconds = -1;
        if (reading->tm_sec < 59) {
            tm coarse = to_broken_down(*reading);
            const SysResult converted = sys.timegm(&coarse);
            if (converted.value >= 0) {
                expected->reading = *reading;
                expected->reading.tm_sec += 1;
                expected->seconds = converted.value + 1;
            }
        }
    }

    // Fine phase: wake about 0.1 s before the next edge and poll flat out.
    sleep_ns(sys, POST_TICK_SLEEP_NS);
    return poll_for_new_second(sys, rtc_fd, previous_sec, 0, reading);
}

bool set_clock_from_rtc(Sys& sys, const rtc_time& reading, std::int64_t wall_reference_s,
                        const ExpectedSecond* expected) {
    // The RTC keeps UTC; its fields are handed to the conversion as read,
    // unless they are the expected second's, whose conversion is at hand.
    SysResult converted{};
    if (expected != nullptr && expected->seconds >= 0 && same_time(reading, expected->reading)) {
        converted.value = expected->seconds;
    } else {
        tm broken_down = to_broken_down(reading);
        converted = sys.timegm(&broken_down);
    }
    if (converted.value < 0) {
        log_line(sys, LOG_ERR_LEVEL, "Failed to timegm(): %s", std::strerror(converted.err));
        return false;
    }

    // An RTC far behind the system clock has stopped or lost its battery.
    if (converted.value + RTC_BEHIND_TOLERANCE_S < wall_reference_s) {
        log_line(sys, LOG_WARNING_LEVEL, "RTC clock is in the past or battery is dead, ignoring");
        return false;
    }

    timeval time_to_set{};
    time_to_set.tv_sec = converted.value;
    time_to_set.tv_usec = 0;
    const SysResult set = sys.settimeofday(&time_to_set);
    if (set.value < 0) {
        log_line(sys, LOG_ERR_LEVEL, "Failed to settimeofday(): %s", std::strerror(set.err));
        return false;
    }
    return true;
}

int run_clock_sync(Sys& sys) {
    apply_drift_correction(sys);

    // An error value here surfaces as a failed policy change below.
    sched_param realtime_param{};
    realtime_param.sched_priority = static_cast<int>(sys.sched_get_priority_max(SCHED_FIFO).value);

    timeval wall_reference{};
    const SysResult wall = sys.gettimeofday(&wall_reference);
    if (wall.value < 0) {
        log_line(sys, LOG_ERR_LEVEL, "Failed to gettimeofday(): %s", std::strerror(wall.err));
        return fail_run(sys);
    }

    const SysResult opened = sys.open(RTC_DEVICE_PATH, RTC_OPEN_FLAGS);
    if (opened.value < 0) {
        log_line(sys, LOG_ERR_LEVEL, "Failed to open %s: %s", RTC_DEVICE_PATH, std::strerror(opened.err));
        return fail_run(sys);
    }
    UniqueFd rtc(sys, static_cast<int>(opened.value));

    // The conversion after the capture must neither load zone data from a
    // file nor run for the first time there: a first run costs far more than
    // its arithmetic (cold code and caches, first touches of its pages).
    sys.tzset();
    tm warm_up{};
    warm_up.tm_mday = 1;
    warm_up.tm_year = 100;
    (void)sys.timegm(&warm_up);

    const SysResult locked = sys.mlockall(MCL_CURRENT);
    if (locked.value < 0) {
        log_line(sys, LOG_WARNING_LEVEL, "Failed to mlockall(): %s", std::strerror(locked.err));
    }
    const SysResult raised = sys.sched_setscheduler(SCHED_FIFO, &realtime_param);
    if (raised.value < 0) {
        log_line(sys, LOG_WARNING_LEVEL, "Failed to setscheduler(): %s", std::strerror(raised.err));
    }

    rtc_time reading{};
    ExpectedSecond expected{};
    const bool clock_set = capture_rtc_second(sys, rtc.get(), &reading, &expected) &&
                           set_clock_from_rtc(sys, reading, wall_reference.tv_sec, &expected);

    // Restore, in this order, whatever the outcome.
    const SysResult unlocked = sys.munlockall();
    if (unlocked.value < 0) {
        log_line(sys, LOG_WARNING_LEVEL, "Failed to munlockall(): %s", std::strerror(unlocked.err));
    }
    const sched_param normal_param{};
    const SysResult lowered = sys.sched_setscheduler(SCHED_OTHER, &normal_param);
    if (lowered.value < 0) {
        log_line(sys, LOG_WARNING_LEVEL, "Failed to setscheduler(): %s", std::strerror(lowered.err));
    }
    rtc.reset();

    if (clock_set) {
        return 0;
    }
    return fail_run(sys);
}

}  // namespace rcs
