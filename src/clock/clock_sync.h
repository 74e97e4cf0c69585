// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// The driver and the RTC-aligned setting of the system clock.
#pragma once

#include <cstdint>

#include "sys/sys.h"

namespace rcs {

inline constexpr const char* RTC_DEVICE_PATH = "/dev/rtc0";
inline constexpr long TICK_POLL_INTERVAL_NS = 10000000;  // 10 ms between coarse polls
inline constexpr long POST_TICK_SLEEP_NS = 900000000;    // 0.9 s after the first edge
inline constexpr double TICK_SEARCH_TIMEOUT_S = 1.5;     // per capture phase
inline constexpr std::int64_t RTC_BEHIND_TOLERANCE_S = 120;
inline constexpr const char* RTC_FAIL_LOG_PERSISTENT = "RTC_FAIL_LOG_PERSISTENT";

// Runs the whole program once; returns the exit status (0 clock set, 1 not).
int run_clock_sync(Sys& sys);

// Waits for the RTC's seconds to change and returns the first reading that
// shows the new second in `reading`. Reports its own failures.
bool capture_rtc_second(Sys& sys, int rtc_fd, rtc_time* reading);

// Sets the system clock to `reading` (UTC) with a zero sub-second part, unless
// the reading lags `wall_reference_s` by more than the tolerance. Reports its
// own failures.
bool set_clock_from_rtc(Sys& sys, const rtc_time& reading, std::int64_t wall_reference_s);

}  // namespace rcs
