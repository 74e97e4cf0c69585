// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "sys/real_sys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rcs {

namespace {

// Captures errno right after a call that produced `value`, which is negative
// only on failure; a success reports 0.
SysResult done(std::int64_t value) { return {value, value < 0 ? errno : 0}; }

// The type in which the C library's ioctl takes its request: unsigned long in
// glibc, int in musl; the kernel reads 32 bits of it either way.
template <typename Result, typename Request>
Request ioctl_request_parameter(Result (*)(int, Request, ...));
using IoctlRequest = decltype(ioctl_request_parameter(&::ioctl));

}  // namespace

SysResult RealSys::gettimeofday(timeval* tv) { return done(::gettimeofday(tv, nullptr)); }
SysResult RealSys::settimeofday(const timeval* tv) { return done(::settimeofday(tv, nullptr)); }
SysResult RealSys::clock_gettime(clockid_t clock, timespec* ts) { return done(::clock_gettime(clock, ts)); }
SysResult RealSys::nanosleep(const timespec* request) { return done(::nanosleep(request, nullptr)); }
SysResult RealSys::adjtimex(timex* tx) { return done(::adjtimex(tx)); }
// The conversion may succeed with -1 (one second before the epoch), so its
// result cannot tell a failure: errno is handed on as the call left it.
SysResult RealSys::timegm(tm* broken_down) {
    const std::int64_t seconds = ::timegm(broken_down);
    return {seconds, errno};
}
void RealSys::tzset() { ::tzset(); }

SysResult RealSys::sched_get_priority_max(int policy) { return done(::sched_get_priority_max(policy)); }
// The system call itself: musl's sched_setscheduler() does not change the
// policy at all (it fails with ENOSYS).
SysResult RealSys::sched_setscheduler(int policy, const sched_param* param) {
    return done(::syscall(SYS_sched_setscheduler, 0, policy, param));
}
SysResult RealSys::mlockall(int flags) { return done(::mlockall(flags)); }
SysResult RealSys::munlockall() { return done(::munlockall()); }

SysResult RealSys::open(const char* path, int flags) { return done(::open(path, flags)); }
SysResult RealSys::ioctl_rtc_read_time(int fd, rtc_time* reading) {
    return done(::ioctl(fd, static_cast<IoctlRequest>(RTC_RD_TIME), reading));
}
SysResult RealSys::read(int fd, void* buf, std::size_t count) { return done(::read(fd, buf, count)); }
SysResult RealSys::write(int fd, const void* buf, std::size_t count) { return done(::write(fd, buf, count)); }
SysResult RealSys::close(int fd) { return done(::close(fd)); }
SysResult RealSys::fsync(int fd) { return done(::fsync(fd)); }
SysResult RealSys::stat(const char* path, struct stat* st) { return done(::stat(path, st)); }
SysResult RealSys::fstat(int fd, struct stat* st) { return done(::fstat(fd, st)); }
SysResult RealSys::mkstemp(char* path_template) { return done(::mkstemp(path_template)); }
SysResult RealSys::fchmod(int fd, mode_t mode) { return done(::fchmod(fd, mode)); }
SysResult RealSys::rename(const char* from, const char* to) { return done(::rename(from, to)); }
SysResult RealSys::unlink(const char* path) { return done(::unlink(path)); }
SysResult RealSys::umask(mode_t mask) { return done(::umask(mask)); }

const char* RealSys::getenv(const char* name) { return std::getenv(name); }

}  // namespace rcs
