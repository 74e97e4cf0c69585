// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// The thin layer between the program and the kernel / C library.
//
// Every call whose outcome a test must control goes through `Sys`. Each method
// is named after the call it wraps and returns the call's result together with
// the errno the call left, captured immediately. `RealSys` (built only into the
// executable) forwards one line per method; the unit tests pass a simulated
// kernel instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <linux/rtc.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <sys/types.h>

namespace rcs {

struct SysResult {
    std::int64_t value;  // the call's return value (converted)
    int err;             // errno as the call left it; meaningful when value < 0
};

class Sys {
public:
    Sys() = default;
    Sys(const Sys&) = delete;
    Sys& operator=(const Sys&) = delete;
    Sys(Sys&&) = delete;
    Sys& operator=(Sys&&) = delete;
    virtual ~Sys() = default;

    // Clocks and time.
    virtual SysResult gettimeofday(timeval* tv) = 0;
    virtual SysResult settimeofday(const timeval* tv) = 0;
    virtual SysResult clock_gettime(clockid_t clock, timespec* ts) = 0;
    virtual SysResult nanosleep(const timespec* request) = 0;
    virtual SysResult adjtimex(timex* tx) = 0;
    // The C library's UTC conversion; err is errno as it was left afterwards.
    virtual SysResult timegm(tm* broken_down) = 0;
    // Loads the time-zone state that the C library otherwise loads lazily.
    virtual void tzset() = 0;

    // Scheduling and memory locking of the calling process.
    virtual SysResult sched_get_priority_max(int policy) = 0;
    virtual SysResult sched_setscheduler(int policy, const sched_param* param) = 0;
    virtual SysResult mlockall(int flags) = 0;
    virtual SysResult munlockall() = 0;

    // Files and devices.
    virtual SysResult open(const char* path, int flags) = 0;
    virtual SysResult ioctl_rtc_read_time(int fd, rtc_time* reading) = 0;
    virtual SysResult read(int fd, void* buf, std::size_t count) = 0;
    virtual SysResult write(int fd, const void* buf, std::size_t count) = 0;
    virtual SysResult close(int fd) = 0;
    virtual SysResult fsync(int fd) = 0;
    virtual SysResult stat(const char* path, struct stat* st) = 0;
    virtual SysResult mkstemp(char* path_template) = 0;
    virtual SysResult fchmod(int fd, mode_t mode) = 0;
    virtual SysResult rename(const char* from, const char* to) = 0;
    virtual SysResult unlink(const char* path) = 0;
    virtual SysResult umask(mode_t mask) = 0;

    // The process environment; null when the variable is absent.
    virtual const char* getenv(const char* name) = 0;
};

}  // namespace rcs
