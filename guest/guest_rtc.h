// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// Time arithmetic, the RTC device and its second edge, for the programs that
// run inside the throwaway test guest only (the system tests' tool and the
// benchmark probe).
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "rtc_fields.h"

namespace guest {

inline constexpr const char* RTC_PATH = "/dev/rtc0";
inline constexpr std::int64_t NS_PER_US = 1000;
inline constexpr std::int64_t NS_PER_MS = 1000000;
inline constexpr std::int64_t NS_PER_S = 1000000000;
// How long an edge is waited for before the RTC counts as stopped.
inline constexpr std::int64_t EDGE_TIMEOUT_NS = 3 * NS_PER_S;

inline std::int64_t ns_of(const timespec& ts) { return static_cast<std::int64_t>(ts.tv_sec) * NS_PER_S + ts.tv_nsec; }

inline timespec timespec_of(std::int64_t ns) {
    std::int64_t seconds = ns / NS_PER_S;
    std::int64_t rest = ns % NS_PER_S;
    if (rest < 0) {
        rest += NS_PER_S;
        seconds -= 1;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest);
    return ts;
}

inline std::int64_t clock_ns(clockid_t clock) {
    timespec ts{};
    (void)clock_gettime(clock, &ts);  // cannot fail for the clocks used here
    return ns_of(ts);
}

// Seconds since the epoch of an RTC reading, which keeps UTC.
inline std::int64_t epoch_of(const rtc_time& reading) {
    tm broken_down = tm_of(reading);
    return static_cast<std::int64_t>(timegm(&broken_down));
}

// The type in which the C library's ioctl takes its request: unsigned long in
// glibc, int in musl.
template <typename Result, typename Request>
Request ioctl_request_parameter(Result (*)(int, Request, ...));
using IoctlRequest = decltype(ioctl_request_parameter(&::ioctl));

// Owns the RTC descriptor. The device admits one opener at a time.
class Rtc {
public:
    Rtc() : fd_(open(RTC_PATH, O_RDONLY | O_CLOEXEC)) {}
    Rtc(const Rtc&) = delete;
    Rtc& operator=(const Rtc&) = delete;
    Rtc(Rtc&&) = delete;
    Rtc& operator=(Rtc&&) = delete;
    ~Rtc() {
        if (fd_ >= 0) {
            (void)close(fd_);
        }
    }
    [[nodiscard]] bool ok() const { return fd_ >= 0; }
    [[nodiscard]] bool read(rtc_time* reading) const {
        return ioctl(fd_, static_cast<IoctlRequest>(RTC_RD_TIME), reading) == 0;
    }
    [[nodiscard]] bool set(const rtc_time& reading) const {
        return ioctl(fd_, static_cast<IoctlRequest>(RTC_SET_TIME), &reading) == 0;
    }

private:
    int fd_;
};

// One RTC second edge as a poller sees it.
struct Edge {
    std::int64_t rtc_second = 0;     // the new second, seconds since the epoch
    std::int64_t offset_ns = 0;      // CLOCK_REALTIME at the edge read minus the new second
    std::int64_t edge_read_ns = 0;   // duration of the read that showed the new second
    std::int64_t plain_read_ns = 0;  // duration of the read just before it
};

// Polls the RTC back to back; at the first reading that shows a new second,
// reads CLOCK_REALTIME. False with errno set when a read fails, or with
// ETIMEDOUT when the seconds do not change within EDGE_TIMEOUT_NS.
inline bool read_edge(const Rtc& rtc, Edge* edge) {
    rtc_time first{};
    if (!rtc.read(&first)) {
        return false;
    }
    const std::int64_t deadline = clock_ns(CLOCK_MONOTONIC) + EDGE_TIMEOUT_NS;
    std::int64_t previous_read_ns = 0;
    for (;;) {
        rtc_time reading{};
        const std::int64_t before = clock_ns(CLOCK_MONOTONIC);
        if (!rtc.read(&reading)) {
            return false;
        }
        if (reading.tm_sec != first.tm_sec) {
            const std::int64_t realtime = clock_ns(CLOCK_REALTIME);
            const std::int64_t after = clock_ns(CLOCK_MONOTONIC);
            edge->rtc_second = epoch_of(reading);
            edge->offset_ns = realtime - edge->rtc_second * NS_PER_S;
            edge->edge_read_ns = after - before;
            edge->plain_read_ns = previous_read_ns;
            return true;
        }
        const std::int64_t after = clock_ns(CLOCK_MONOTONIC);
        previous_read_ns = after - before;
        if (after > deadline) {
            errno = ETIMEDOUT;
            return false;
        }
    }
}

}  // namespace guest
