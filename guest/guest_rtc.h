// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// Time arithmetic, the RTC device and its second edge, and real-time priority,
// for the programs that run inside the throwaway test guest only (the system
// tests' tool, the benchmark's probe and its floor setter).
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <linux/rtc.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "rtc_fields.h"

namespace guest {

inline constexpr const char* RTC_PATH = "/dev/rtc0";
inline constexpr std::int64_t NS_PER_US = 1000;
inline constexpr std::int64_t NS_PER_MS = 1000000;
inline constexpr std::int64_t NS_PER_S = 1000000000;
// How long an edge is waited for before the RTC counts as stopped.
inline constexpr std::int64_t EDGE_TIMEOUT_NS = 3 * NS_PER_S;
// While an edge is only being looked for, the RTC is read this often.
inline constexpr std::int64_t COARSE_POLL_NS = 5 * NS_PER_MS;
// How long before a predicted edge a poller wakes: far more than a read of
// any of the RTCs (a DS1338's I2C read takes about 8 ms) or a wake-up under
// emulation takes.
inline constexpr std::int64_t EDGE_WAKE_MARGIN_NS = 30 * NS_PER_MS;
// The same where the system clock predicts the edge (it was just set on one):
// more than the farthest from the edge a set clock may be found (40 ms, the
// DS1338 on the host's clock) before a late clock misses the edge and is
// measured against the one after.
inline constexpr std::int64_t CLOCK_EDGE_MARGIN_NS = 50 * NS_PER_MS;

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

// Puts the calling process under `policy`: SCHED_FIFO at its highest priority,
// or SCHED_OTHER. The system call itself, as the program under test makes it:
// musl's sched_setscheduler() only fails with ENOSYS. False with errno set.
inline bool set_policy(int policy) {
    sched_param param{};
    param.sched_priority = policy == SCHED_FIFO ? sched_get_priority_max(SCHED_FIFO) : 0;
    return syscall(SYS_sched_setscheduler, 0, policy, &param) == 0;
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
    std::int64_t earliest_ns = 0;    // CLOCK_MONOTONIC as the read before it began: the edge came after
};

// Sleeps until margin_ns before edge_ns, a time on `clock` on which the RTC's
// second edges are predicted; when that wake-up time has passed, until
// margin_ns before an edge a whole number of seconds later, so that a poll
// for the edge (read_edge) costs the guest a few milliseconds of its CPU, not
// up to a second. The sleep itself is on CLOCK_MONOTONIC, which no setting of
// the clock steps. An early wake-up only makes the poll longer, a late one
// makes it wait for the edge after.
inline void sleep_until_before(clockid_t clock, std::int64_t edge_ns, std::int64_t margin_ns) {
    const std::int64_t now = clock_ns(clock);
    std::int64_t wake = edge_ns - margin_ns;
    if (wake <= now) {
        wake += ((now - wake) / NS_PER_S + 1) * NS_PER_S;
    }
    const timespec rest = timespec_of(wake - now);
    (void)clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, nullptr);
}

namespace detail {

// read_edge, and when set_offset_ns is given, set_clock_at_edge.
inline bool poll_edge(const Rtc& rtc, Edge* edge, std::int64_t poll_ns, const std::int64_t* set_offset_ns) {
    std::int64_t previous_start = clock_ns(CLOCK_MONOTONIC);
    rtc_time first{};
    if (!rtc.read(&first)) {
        return false;
    }
    std::int64_t next_second = 0;
    timespec target{};
    if (set_offset_ns != nullptr) {
        next_second = epoch_of(first) + 1;
        target = timespec_of(next_second * NS_PER_S + *set_offset_ns);
    }
    const std::int64_t deadline = previous_start + EDGE_TIMEOUT_NS;
    std::int64_t previous_read_ns = 0;
    for (;;) {
        if (poll_ns > 0) {
            const timespec pause = timespec_of(poll_ns);
            (void)clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);  // an early wake-up only reads sooner
        }
        rtc_time reading{};
        const std::int64_t before = clock_ns(CLOCK_MONOTONIC);
        if (!rtc.read(&reading)) {
            return false;
        }
        if (reading.tm_sec != first.tm_sec) {
            if (set_offset_ns != nullptr && clock_settime(CLOCK_REALTIME, &target) != 0) {
                return false;
            }
            const std::int64_t realtime = clock_ns(CLOCK_REALTIME);
            const std::int64_t after = clock_ns(CLOCK_MONOTONIC);
            edge->rtc_second = epoch_of(reading);
            edge->offset_ns = realtime - edge->rtc_second * NS_PER_S;
            edge->edge_read_ns = after - before;
            edge->plain_read_ns = previous_read_ns;
            edge->earliest_ns = previous_start;
            if (set_offset_ns != nullptr && edge->rtc_second != next_second) {
                errno = ERANGE;
                return false;
            }
            return true;
        }
        const std::int64_t after = clock_ns(CLOCK_MONOTONIC);
        previous_read_ns = after - before;
        previous_start = before;
        if (after > deadline) {
            errno = ETIMEDOUT;
            return false;
        }
    }
}

}  // namespace detail

// Polls the RTC, a read every poll_ns or back to back (0); at the first
// reading that shows a new second, reads CLOCK_REALTIME. A poll that is only
// looking for an edge to predict the next ones from (earliest_ns) spaces its
// reads out (COARSE_POLL_NS); one that measures the edge polls back to back.
// False with errno set when a read fails, or with ETIMEDOUT when the seconds
// do not change within EDGE_TIMEOUT_NS.
inline bool read_edge(const Rtc& rtc, Edge* edge, std::int64_t poll_ns = 0) {
    return detail::poll_edge(rtc, edge, poll_ns, nullptr);
}

// Polls the RTC back to back and sets CLOCK_REALTIME to its new second plus
// offset_ns at the first reading that shows it. The time is worked out from a
// first reading before polling (its second plus one, right across any minute,
// day or year), so that nothing but the read that shows the edge stands
// between the edge and the setting. False with errno set as read_edge's, when
// the setting fails, or with ERANGE when the reading that showed the edge was
// not the next second (the poll was held up for over a second): the clock was
// then set a whole second or more off.
inline bool set_clock_at_edge(const Rtc& rtc, std::int64_t offset_ns) {
    Edge edge;
    return detail::poll_edge(rtc, &edge, 0, &offset_ns);
}

}  // namespace guest
