// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "sim/sim_sys.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rcs::test {

namespace {

// Beyond this many RTC reads a test has run away (a busy loop that never ends
// in virtual time); the reads then fail so that the test ends and fails.
constexpr std::size_t RUNAWAY_RTC_READS = 2000000;

// Both products are 64-bit, so {2 s, 500000 us} becomes 2500000000 ns without overflow.
std::int64_t to_ns(const timeval& tv) { return tv.tv_sec * NS_PER_S + tv.tv_usec * NS_PER_US; }

}  // namespace

SimSys::SimSys() = default;

SimSys::~SimSys() {
    // Real descriptors the program left open are closed here, so that a
    // leaking test does not leak into the next one (the test still fails).
    for (const int fd : open_fds) {
        ::close(fd);
    }
}

void SimSys::rtc_ticking(std::int64_t start, std::int64_t first_edge_ns, int count) {
    rtc_start = start;
    rtc_edges_ns.clear();
    for (int i = 0; i < count; ++i) {
        rtc_edges_ns.push_back(first_edge_ns + i * NS_PER_S);
    }
}

void SimSys::set_realtime(std::int64_t seconds, std::int64_t microseconds) {
    // Keeps the distance to the monotonic clock, not an absolute time, so that sleeps and RTC
    // reads move both clocks together. Setting 1900000000 s while mono_ns is at 1000 s stores an
    // offset of 1899999000 s.
    realtime_offset_ns_ = seconds * NS_PER_S + microseconds * NS_PER_US - mono_ns;
}

// Faults for one call add up in the order given, and take_fault() applies the first that matches.
// A fault with nth 0 therefore hides those added after it for the same call.
void SimSys::fail(const std::string& call, int err, int nth) { faults_[call].push_back({err, nth, std::nullopt}); }

// Shares the "write" list and its call count with fail(). The filled-in short_count is what tells
// write() to shorten the transfer instead of failing it, so the errno of 0 is not used.
void SimSys::short_write(std::int64_t count, int nth) { faults_["write"].push_back({0, nth, count}); }

// Mapping the same directory again replaces the earlier target. Give program_dir without a
// trailing slash, because real_path() looks up the part of a path before its last slash.
void SimSys::map_dir(const std::string& program_dir, const std::string& real_dir) { dirs_[program_dir] = real_dir; }

// Splits the captured stderr text at newlines. A final newline adds no empty line, while an empty
// line in the middle is kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SimSys::log_lines() const {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < stderr_text.size()) {
        std::size_t end = stderr_text.find('\n', begin);
        // Text after the last newline still counts as a line, so an unterminated message is seen
        // by the test.
        if (end == std::string::npos) {
            end = stderr_text.size();
        }
        lines.push_back(stderr_text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

std::vector<std::string> SimSys::call_names() const {
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (const Call& call : calls) {
        names.push_back(call.name);
    }
    return names;
}

// Counts from the call record, which includes failed calls and writes to stderr. It can therefore
// differ from the count that take_fault() compares with nth, which leaves out stderr writes and
// closes of descriptors that are not open.
int SimSys::count(const std::string& name) const {
    int n = 0;
    for (const Call& call : calls) {
        n += call.name == name ? 1 : 0;
    }
    return n;
}

timeval SimSys::realtime() const {
    const std::int64_t ns = mono_ns + realtime_offset_ns_;
    timeval tv{};
    tv.tv_sec = ns / NS_PER_S;
    tv.tv_usec = (ns % NS_PER_S) / NS_PER_US;
    // Division truncates toward zero, so a time before the epoch gives a negative remainder. For
    // -1500000 ns the first step yields 0 s and -1500 us; borrowing a second turns that into -1 s
    // and 998500 us, keeping tv_usec in 0 to 999999.
    if (tv.tv_usec < 0) {
        tv.tv_usec += 1000000;
        tv.tv_sec -= 1;
    }
    return tv;
}

// Resolves one level only. With /var/lib/chrony mapped, /var/lib/chrony/drift becomes the real
// directory plus "/drift", but /var/lib/chrony/a/b is looked up under /var/lib/chrony/a and stays
// unmapped unless that is mapped too.
std::optional<std::string> SimSys::real_path(const std::string& program_path) const {
    const std::size_t slash = program_path.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    // A mapped directory itself, or a file directly inside one.
    if (const auto dir = dirs_.find(program_path); dir != dirs_.end()) {
        return dir->second;
    }
    if (const auto dir = dirs_.find(program_path.substr(0, slash)); dir != dirs_.end()) {
        return dir->second + program_path.substr(slash);
    }
    return std::nullopt;
}

// Must run at most once per simulated call, since each run advances the count that nth refers to.
// Counting starts at 1 and goes on even when no fault is registered or none matches.
std::optional<SimSys::Fault> SimSys::take_fault(const std::string& call) {
    const int n = ++call_counts_[call];
    const auto found = faults_.find(call);
    if (found == faults_.end()) {
        return std::nullopt;
    }
    for (const Fault& fault : found->second) {
        if (fault.nth == 0 || fault.nth == n) {
            return fault;
        }
    }
    return std::nullopt;
}

// Every simulated call ends here, so the order of `calls` is the order in which the calls
// finished. The result is passed through unchanged, which lets callers record and return in one
// statement.
SysResult SimSys::record(const std::string& name, std::string detail, SysResult result) {
    calls.push_back({name, std::move(detail), result.value, result.err});
    return result;
}

// Wraps the result of a real system call. errno is read here, so nothing that may change it can
// come between that call and this one; for a non-negative value a stale errno is ignored and 0 is
// recorded.
SysResult SimSys::real(const std::string& name, std::string detail, std::int64_t value) {
    return record(name, std::move(detail), {value, value < 0 ? errno : 0});
}

void SimSys::track_open(std::int64_t fd) {
    if (fd >= 0) {
        open_fds.insert(static_cast<int>(fd));
    }
}

std::int64_t SimSys::rtc_seconds_now() const {
    std::int64_t passed = 0;
    for (const std::int64_t edge : rtc_edges_ns) {
        // An edge counts from the very nanosecond it falls on: with an edge at 370 ms, a read at
        // origin + 370 ms already shows start + 1. Each edge is compared on its own, so the list
        // need not be sorted.
        passed += (MONO_ORIGIN_NS + edge <= mono_ns) ? 1 : 0;
    }
    return rtc_start + passed;
}

// ---- clocks and time -------------------------------------------------------

SysResult SimSys::gettimeofday(timeval* tv) {
    // On an injected failure the caller's timeval is left untouched.
    if (const auto fault = take_fault("gettimeofday")) {
        return record("gettimeofday", "", {-1, fault->err});
    }
    *tv = realtime();
    return record("gettimeofday", "", {0, 0});
}

SysResult SimSys::settimeofday(const timeval* tv) {
    // The microseconds are not zero-padded: 5 s and 40 us is recorded as "5.40".
    const std::string detail = std::to_string(tv->tv_sec) + "." + std::to_string(tv->tv_usec);
    if (const auto fault = take_fault("settimeofday")) {
        return record("settimeofday", detail, {-1, fault->err});
    }
    // Reached only when the call succeeds, so a refused attempt shows up in `calls` but not in
    // clock_sets.
    clock_sets.push_back(*tv);
    // Rebases the offset so that realtime() returns exactly the value just set until mono_ns next
    // moves.
    realtime_offset_ns_ = to_ns(*tv) - mono_ns;
    return record("settimeofday", detail, {0, 0});
}

SysResult SimSys::clock_gettime(clockid_t clock, timespec* ts) {
    if (const auto fault = take_fault("clock_gettime")) {
        return record("clock_gettime", "", {-1, fault->err});
    }
    // The fault lookup comes first, so a request for another clock still counts as a clock_gettime
    // call.
    if (clock != CLOCK_MONOTONIC) {
        return record("clock_gettime", "not monotonic", {-1, EINVAL});
    }
    ts->tv_sec = mono_ns / NS_PER_S;
    ts->tv_nsec = mono_ns % NS_PER_S;
    return record("clock_gettime", std::to_string(mono_ns), {0, 0});
}

SysResult SimSys::nanosleep(const timespec* request) {
    const std::int64_t ns = request->tv_sec * NS_PER_S + request->tv_nsec;
    if (const auto fault = take_fault("nanosleep")) {
        return record("nanosleep", std::to_string(ns), {-1, fault->err});
    }
    // The whole sleep passes at once in virtual time. An injected failure returns before this, so
    // an interrupted sleep moves the clock by nothing.
    mono_ns += ns;
    return record("nanosleep", std::to_string(ns), {0, 0});
}

SysResult SimSys::adjtimex(timex* tx) {
    // Copied before the fault lookup, so that a test also sees the request of a call that was made
    // to fail.
    adjtimex_requests.push_back(*tx);
    const std::string detail = "modes=" + std::to_string(tx->modes) + " freq=" + std::to_string(tx->freq);
    if (const auto fault = take_fault("adjtimex")) {
        return record("adjtimex", detail, {-1, fault->err});
    }
    // Success is the clock state TIME_OK, not a plain zero by convention, and nothing is written
    // back into *tx.
    return record("adjtimex", detail, {TIME_OK, 0});
}

SysResult SimSys::timegm(tm* broken_down) {
    const std::optional<Fault> fault = take_fault("timegm");
    // The value -1 is also a valid time, one second before the epoch, so errno is cleared first
    // and reported beside the value. An injected fault presets errno but the real conversion still
    // runs, so the value can be an ordinary time while err is set.
    errno = fault ? fault->err : 0;
    const std::int64_t value = ::timegm(broken_down);
    return record("timegm", std::to_string(value), {value, errno});
}

// Only leaves a trace in `calls`, so that a test can check when it happened; it takes no fault.
void SimSys::tzset() { record("tzset", "", {0, 0}); }

// ---- scheduling and memory -------------------------------------------------

SysResult SimSys::sched_get_priority_max(int policy) {
    if (const auto fault = take_fault("sched_get_priority_max")) {
        return record("sched_get_priority_max", std::to_string(policy), {-1, fault->err});
    }
    return record("sched_get_priority_max", std::to_string(policy), {priority_max, 0});
}

SysResult SimSys::sched_setscheduler(int policy, const sched_param* param) {
    const std::string detail = std::to_string(policy) + " " + std::to_string(param->sched_priority);
    if (const auto fault = take_fault("sched_setscheduler")) {
        return record("sched_setscheduler", detail, {-1, fault->err});
    }
    if (param->sched_priority < 0) {
        return record("sched_setscheduler", detail, {-1, EINVAL});
    }
    return record("sched_setscheduler", detail, {0, 0});
}

SysResult SimSys::mlockall(int flags) {
    if (const auto fault = take_fault("mlockall")) {
        return record("mlockall", std::to_string(flags), {-1, fault->err});
    }
    return record("mlockall", std::to_string(flags), {0, 0});
}

SysResult SimSys::munlockall() {
    if (const auto fault = take_fault("munlockall")) {
        return record("munlockall", "", {-1, fault->err});
    }
    return record("munlockall", "", {0, 0});
}

// ---- files and devices -----------------------------------------------------

SysResult SimSys::open(const char* path, int flags) {
    const std::string detail = std::string(path) + " " + std::to_string(flags);
    if (const auto fault = take_fault("open")) {
        return record("open", detail, {-1, fault->err});
    }
    if (std::strcmp(path, "/dev/rtc0") == 0) {
        // An absent RTC looks like a missing device node.
        if (!rtc_present) {
            return record("open", detail, {-1, ENOENT});
        }
        // A real descriptor stands in for the device, so that descriptor
        // numbers are unique and closing it is checked like any other.
        rtc_fd_ = ::open("/dev/null", O_RDONLY);
        track_open(rtc_fd_);
        return real("open", detail, rtc_fd_);
    }
    const std::optional<std::string> mapped = real_path(path);
    if (!mapped) {
        return record("open", detail, {-1, ENOENT});
    }
    const int fd = ::open(mapped->c_str(), flags, 0666);
    // Does nothing for a negative descriptor, so the errno of a failed open is still intact when
    // real() reads it.
    track_open(fd);
    return real("open", detail, fd);
}

SysResult SimSys::ioctl_rtc_read_time(int fd, rtc_time* reading) {
    const std::string detail = std::to_string(fd);
    if (const auto fault = take_fault("ioctl_rtc_read_time")) {
        return record("ioctl_rtc_read_time", detail, {-1, fault->err});
    }
    // Both checks are needed: rtc_fd_ keeps its number after a close, and before the first open it
    // is -1, which only the open_fds lookup refuses. Any other non-negative descriptor gets
    // ENOTTY, the answer of a file that is not an RTC.
    if (fd != rtc_fd_ || open_fds.count(fd) == 0) {
        return record("ioctl_rtc_read_time", detail, {-1, fd < 0 ? EBADF : ENOTTY});
    }
    if (rtc_reads_ >= RUNAWAY_RTC_READS) {
        return record("ioctl_rtc_read_time", "runaway", {-1, EIO});
    }
    const std::size_t index = rtc_reads_++;
    // Taken before the read cost is added, so the reading shows the time at which the read began.
    const time_t seconds = static_cast<time_t>(rtc_seconds_now());
    tm broken_down{};
    ::gmtime_r(&seconds, &broken_down);
    // The script overrides the seconds field alone. With {58, 59, 0} the first three reads give
    // 58, 59 and 0, and later ones stay at 0. The check for an empty script also keeps size() - 1
    // from wrapping around.
    if (!rtc_sec_script.empty()) {
        broken_down.tm_sec = rtc_sec_script[std::min(index, rtc_sec_script.size() - 1)];
    }
    *reading = rtc_time{broken_down.tm_sec,  broken_down.tm_min,  broken_down.tm_hour,
                        broken_down.tm_mday, broken_down.tm_mon,  broken_down.tm_year,
                        broken_down.tm_wday, broken_down.tm_yday, 0};
    // Lets a loop that only polls reach the next edge. At the default 10 us per read and a first
    // edge at 370 ms, 37000 reads from the origin show the old second and the next one shows the
    // new.
    mono_ns += rtc_read_cost_ns;
    return record("ioctl_rtc_read_time", detail + " sec=" + std::to_string(reading->tm_sec), {0, 0});
}

SysResult SimSys::read(int fd, void* buf, std::size_t count) {
    const std::string detail = std::to_string(fd) + " " + std::to_string(count);
    if (const auto fault = take_fault("read")) {
        return record("read", detail, {-1, fault->err});
    }
    return real("read", detail, ::read(fd, buf, count));
}

SysResult SimSys::write(int fd, const void* buf, std::size_t count) {
    const std::string detail = std::to_string(fd) + " " + std::to_string(count);
    // Handled before the fault lookup, so log output can neither fail nor use up a write fault:
    // the nth write means the nth to some other descriptor.
    if (fd == STDERR_FILENO) {
        stderr_text.append(static_cast<const char*>(buf), count);
        return record("write", detail, {static_cast<std::int64_t>(count), 0});
    }
    if (const auto fault = take_fault("write")) {
        if (!fault->short_count) {
            return record("write", detail, {-1, fault->err});
        }
        // The real write is cut, so the file holds just what the return value says: a limit of 3
        // on a 10-byte write stores 3 bytes and returns 3. The recorded detail keeps the requested
        // 10.
        count = std::min(count, static_cast<std::size_t>(*fault->short_count));
    }
    return real("write", detail, ::write(fd, buf, count));
}

SysResult SimSys::close(int fd) {
    const std::string detail = std::to_string(fd);
    // A second close, or one of a descriptor not opened through this object, stops here. The real
    // close() is not reached, so it cannot hit a descriptor that something else in the test
    // process owns by now.
    if (open_fds.erase(fd) == 0) {
        bad_closes.push_back(fd);
        return record("close", detail, {-1, EBADF});
    }
    // As on Linux, the descriptor is gone even when close() reports an error.
    ::close(fd);
    if (const auto fault = take_fault("close")) {
        return record("close", detail, {-1, fault->err});
    }
    return record("close", detail, {0, 0});
}

SysResult SimSys::fsync(int fd) {
    if (const auto fault = take_fault("fsync")) {
        return record("fsync", std::to_string(fd), {-1, fault->err});
    }
    return real("fsync", std::to_string(fd), ::fsync(fd));
}

SysResult SimSys::stat(const char* path, struct stat* st) {
    if (const auto fault = take_fault("stat")) {
        return record("stat", path, {-1, fault->err});
    }
    const std::optional<std::string> mapped = real_path(path);
    if (!mapped) {
        return record("stat", path, {-1, ENOENT});
    }
    return real("stat", path, ::stat(mapped->c_str(), st));
}

SysResult SimSys::mkstemp(char* path_template) {
    // Copied because path_template is overwritten below, while the suffix position is worked out
    // from the original.
    const std::string program_path = path_template;
    if (const auto fault = take_fault("mkstemp")) {
        return record("mkstemp", program_path, {-1, fault->err});
    }
    const std::optional<std::string> mapped = real_path(program_path);
    if (!mapped) {
        return record("mkstemp", program_path, {-1, ENOENT});
    }
    std::string real_template = *mapped;
    const int fd = ::mkstemp(real_template.data());
    if (fd < 0) {
        return real("mkstemp", program_path, fd);
    }
    // mkstemp creates 0600; the simulated file-creation mask applies on top.
    ::fchmod(fd, 0600 & ~umask_);
    // The real and the program's directory may differ in length, so the six generated characters
    // are located from the end of each string. The caller then sees its own directory with the
    // real file's suffix, and real_path() finds the file again.
    const std::size_t suffix = program_path.size() - 6;
    std::memcpy(path_template + suffix, real_template.data() + real_template.size() - 6, 6);
    track_open(fd);
    // On success the detail is the finished name; the failures above record the template as it was
    // passed.
    return record("mkstemp", path_template, {fd, 0});
}

SysResult SimSys::fchmod(int fd, mode_t mode) {
    // The mode is recorded in decimal: 0644 appears as "420".
    const std::string detail = std::to_string(fd) + " " + std::to_string(mode);
    if (const auto fault = take_fault("fchmod")) {
        return record("fchmod", detail, {-1, fault->err});
    }
    return real("fchmod", detail, ::fchmod(fd, mode));
}

SysResult SimSys::rename(const char* from, const char* to) {
    const std::string detail = std::string(from) + " " + to;
    if (const auto fault = take_fault("rename")) {
        return record("rename", detail, {-1, fault->err});
    }
    const std::optional<std::string> real_from = real_path(from);
    const std::optional<std::string> real_to = real_path(to);
    // Either side being unmapped gives ENOENT, and the real file system is not touched.
    if (!real_from || !real_to) {
        return record("rename", detail, {-1, ENOENT});
    }
    return real("rename", detail, ::rename(real_from->c_str(), real_to->c_str()));
}

SysResult SimSys::unlink(const char* path) {
    if (const auto fault = take_fault("unlink")) {
        return record("unlink", path, {-1, fault->err});
    }
    const std::optional<std::string> mapped = real_path(path);
    if (!mapped) {
        return record("unlink", path, {-1, ENOENT});
    }
    return real("unlink", path, ::unlink(mapped->c_str()));
}

SysResult SimSys::umask(mode_t mask) {
    umask_values.push_back(mask);
    // Returns the previous mask, as umask() does, and cannot be made to fail. Only the simulated
    // mask changes; the test process keeps its own.
    const mode_t previous = umask_;
    umask_ = mask;
    return record("umask", std::to_string(mask), {previous, 0});
}

const char* SimSys::getenv(const char* name) {
    const auto found = env.find(name);
    // The recorded value is 1 when the variable was found and 0 when not, and its contents are not
    // recorded. The returned pointer refers to the string inside `env`, so it lasts only until
    // that entry is changed or removed.
    record("getenv", name, {found == env.end() ? 0 : 1, 0});
    return found == env.end() ? nullptr : found->second.c_str();
}

}  // namespace rcs::test
