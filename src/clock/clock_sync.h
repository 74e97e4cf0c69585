// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// The driver and the RTC-aligned setting of the system clock.
#pragma once

#include <cstdint>

#include <fcntl.h>

#include "sys/sys.h"

namespace rcs {

inline constexpr const char* RTC_DEVICE_PATH = "/dev/rtc0";
// The read-time request does not mind O_NONBLOCK; a FIFO or a plain file put
// at the path by a broken /dev then cannot hang the open.
inline constexpr int RTC_OPEN_FLAGS = O_RDONLY | O_NONBLOCK;
inline constexpr long TICK_POLL_INTERVAL_NS = 10000000;  // 10 ms between coarse polls
inline constexpr long POST_TICK_SLEEP_NS = 900000000;    // 0.9 s after the first edge
inline constexpr double TICK_SEARCH_TIMEOUT_S = 1.5;     // per capture phase
inline constexpr std::int64_t RTC_BEHIND_TOLERANCE_S = 120;
inline constexpr const char* RTC_FAIL_LOG_PERSISTENT = "RTC_FAIL_LOG_PERSISTENT";

// Runs the whole program once; returns the exit status (0 clock set, 1 not).
int run_clock_sync(Sys& sys);

// The reading the fine phase expects (the coarse one, one second on, within
// the same minute) and its conversion, made before the sleep that precedes
// the edge, so that after the edge only the fields need comparing.
struct ExpectedSecond {
    rtc_time reading{};
    std::int64_t seconds = -1;  // -1: nothing expected; convert after the edge
};

// Waits for the RTC's seconds to change and returns the first reading that
// shows the new second in `reading`; when `expected` is given, fills it before
// the fine phase. Reports its own failures.
bool capture_rtc_second(Sys& sys, int rtc_fd, rtc_time* reading, ExpectedSecond* expected = nullptr);

// Sets the system clock to `reading` (UTC) with a zero sub-second part, unless
// the reading lags `wall_reference_s` by more than the tolerance. A reading
// equal to `expected`'s takes its conversion. Reports its own failures.
bool set_clock_from_rtc(Sys& sys, const rtc_time& reading, std::int64_t wall_reference_s,
                        const ExpectedSecond* expected = nullptr);

}  // namespace rcs
