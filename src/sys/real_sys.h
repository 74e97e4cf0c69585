// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// The production kernel layer: one line per call, no logic.
#pragma once

#include "sys/sys.h"

namespace rcs {

class RealSys final : public Sys {
public:
    SysResult gettimeofday(timeval* tv) override;
    SysResult settimeofday(const timeval* tv) override;
    SysResult clock_gettime(clockid_t clock, timespec* ts) override;
    SysResult nanosleep(const timespec* request) override;
    SysResult adjtimex(timex* tx) override;
    SysResult timegm(tm* broken_down) override;
    void tzset() override;

    SysResult sched_get_priority_max(int policy) override;
    SysResult sched_setscheduler(int policy, const sched_param* param) override;
    SysResult mlockall(int flags) override;
    SysResult munlockall() override;

    SysResult open(const char* path, int flags) override;
    SysResult ioctl_rtc_read_time(int fd, rtc_time* reading) override;
    SysResult read(int fd, void* buf, std::size_t count) override;
    SysResult write(int fd, const void* buf, std::size_t count) override;
    SysResult close(int fd) override;
    SysResult fsync(int fd) override;
    SysResult stat(const char* path, struct stat* st) override;
    SysResult mkstemp(char* path_template) override;
    SysResult fchmod(int fd, mode_t mode) override;
    SysResult rename(const char* from, const char* to) override;
    SysResult unlink(const char* path) override;
    SysResult umask(mode_t mask) override;

    const char* getenv(const char* name) override;
};

}  // namespace rcs
