// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// The RTC's reading and the C library's broken-down time share their fields;
// these copy them across, for the guest programs and the unit tests (the
// program keeps its own copy beside the conversion it feeds).
#pragma once

#include <ctime>

#include <linux/rtc.h>

namespace guest {

inline tm tm_of(const rtc_time& reading) {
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

inline rtc_time rtc_time_of(const tm& broken_down) {
    rtc_time reading{};
    reading.tm_sec = broken_down.tm_sec;
    reading.tm_min = broken_down.tm_min;
    reading.tm_hour = broken_down.tm_hour;
    reading.tm_mday = broken_down.tm_mday;
    reading.tm_mon = broken_down.tm_mon;
    reading.tm_year = broken_down.tm_year;
    reading.tm_wday = broken_down.tm_wday;
    reading.tm_yday = broken_down.tm_yday;
    reading.tm_isdst = broken_down.tm_isdst;
    return reading;
}

}  // namespace guest
