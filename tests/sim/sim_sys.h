// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// A simulated kernel for the unit tests.
//
// - A virtual monotonic clock (nanoseconds) that advances only when the program
//   sleeps and by a fixed cost per RTC read, so timeouts cost no real time.
// - A scripted RTC: its seconds advance at the listed edge times, so it can
//   tick at any phase, be stopped, or tick once and then stop; optionally a
//   list of tm_sec values is served read by read.
// - A realtime clock that follows the monotonic one and can be read and set.
// - Every call is recorded; descriptors are tracked so that a test can check
//   each was closed exactly once.
// - Any call can be made to fail with an injected errno, on every call or only
//   on its Nth call.
// - File calls go to real files under directories mapped onto the program's
//   fixed paths; an unmapped path does not exist. Nothing here touches this
//   machine's clock, frequency, scheduling or memory locking.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sys/sys.h"

namespace rcs::test {

inline constexpr std::int64_t NS_PER_S = 1000000000;
inline constexpr std::int64_t NS_PER_MS = 1000000;
inline constexpr std::int64_t NS_PER_US = 1000;

struct Call {
    std::string name;    // the Sys method
    std::string detail;  // path, descriptor, request... as the method records it
    std::int64_t value;
    int err;
};

class SimSys final : public Sys {
public:
    SimSys();
    ~SimSys() override;
    SimSys(const SimSys&) = delete;
    SimSys& operator=(const SimSys&) = delete;
    SimSys(SimSys&&) = delete;
    SimSys& operator=(SimSys&&) = delete;

    // ---- set-up -----------------------------------------------------------

    // Monotonic time at which the simulation starts; RTC edges count from it.
    static constexpr std::int64_t MONO_ORIGIN_NS = 1000 * NS_PER_S;

    std::int64_t mono_ns = MONO_ORIGIN_NS;
    std::int64_t rtc_read_cost_ns = 10 * NS_PER_US;

    // RTC: reads `rtc_start` (UTC seconds) until the first edge; each edge
    // (offset from MONO_ORIGIN_NS) that has passed adds one second.
    bool rtc_present = true;
    std::int64_t rtc_start = 0;
    std::vector<std::int64_t> rtc_edges_ns;
    // When not empty, read i reports tm_sec = rtc_sec_script[i] (the last
    // entry repeats); the other fields come from rtc_start.
    std::vector<int> rtc_sec_script;

    // Convenience: an RTC ticking once a second, first edge `first_edge_ns`
    // after the origin, for `count` edges.
    void rtc_ticking(std::int64_t start, std::int64_t first_edge_ns, int count = 100);

    // The realtime clock reads `seconds`.`microseconds` at the current
    // monotonic time and runs with it.
    void set_realtime(std::int64_t seconds, std::int64_t microseconds = 0);

    int priority_max = 99;
    std::map<std::string, std::string> env;

    // Makes `call` fail with `err`: every call when nth == 0, else its nth call.
    void fail(const std::string& call, int err, int nth = 0);
    // Makes the nth write (every write when 0) to a file write at most `count` bytes.
    void short_write(std::int64_t count, int nth = 0);

    // Maps a directory of the program's onto a real one.
    void map_dir(const std::string& program_dir, const std::string& real_dir);

    // ---- observations -----------------------------------------------------

    std::vector<Call> calls;
    std::string stderr_text;          // everything written to descriptor 2
    std::vector<timeval> clock_sets;  // what settimeofday was handed
    std::vector<timex> adjtimex_requests;
    std::vector<mode_t> umask_values;
    std::set<int> open_fds;       // opened and not yet closed
    std::vector<int> bad_closes;  // closes of descriptors not open

    [[nodiscard]] std::vector<std::string> log_lines() const;
    [[nodiscard]] std::vector<std::string> call_names() const;
    [[nodiscard]] int count(const std::string& name) const;
    [[nodiscard]] timeval realtime() const;
    // The real path that a program path maps to, if any.
    [[nodiscard]] std::optional<std::string> real_path(const std::string& program_path) const;

    // ---- Sys --------------------------------------------------------------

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

private:
    struct Fault {
        int err;
        int nth;
        std::optional<std::int64_t> short_count;
    };

    // Counts the call and returns the fault to apply to it, if any.
    std::optional<Fault> take_fault(const std::string& call);
    SysResult record(const std::string& name, std::string detail, SysResult result);
    SysResult real(const std::string& name, std::string detail, std::int64_t value);
    void track_open(std::int64_t fd);
    [[nodiscard]] std::int64_t rtc_seconds_now() const;

    std::map<std::string, std::vector<Fault>> faults_;
    std::map<std::string, int> call_counts_;
    std::map<std::string, std::string> dirs_;
    std::int64_t realtime_offset_ns_ = 0;  // realtime = mono + offset
    int rtc_fd_ = -1;
    std::size_t rtc_reads_ = 0;
    mode_t umask_ = 022;
};

}  // namespace rcs::test
