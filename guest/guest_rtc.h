// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// Time arithmetic and the RTC device, for the programs that run inside the
// throwaway test guest only (the system tests' tool and the benchmark probe).
#pragma once

#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace guest {

inline constexpr const char* RTC_PATH = "/dev/rtc0";
inline constexpr std::int64_t NS_PER_US = 1000;
inline constexpr std::int64_t NS_PER_MS = 1000000;
inline constexpr std::int64_t NS_PER_S = 1000000000;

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
    tm broken_down{};
    broken_down.tm_sec = reading.tm_sec;
    broken_down.tm_min = reading.tm_min;
    broken_down.tm_hour = reading.tm_hour;
    broken_down.tm_mday = reading.tm_mday;
    broken_down.tm_mon = reading.tm_mon;
    broken_down.tm_year = reading.tm_year;
    return static_cast<std::int64_t>(timegm(&broken_down));
}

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
    [[nodiscard]] bool read(rtc_time* reading) const { return ioctl(fd_, RTC_RD_TIME, reading) == 0; }
    [[nodiscard]] bool set(const rtc_time& reading) const { return ioctl(fd_, RTC_SET_TIME, &reading) == 0; }

private:
    int fd_;
};

}  // namespace guest
