// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// Measures how closely tools put the system clock on the RTC's second edge,
// side by side in one boot:
//
//   rcs-edge-probe [--seed N] ROUNDS "LABEL|PROGRAM ARG..." ...
//
// N seeds the random knocks and waits (default: the monotonic clock at the
// start, which in a guest whose idle time is skipped is the same in every boot
// of the same job: each boot would replay the last).
//
// For each round and each tool in turn: knocks the system clock off by a few
// seconds plus a fraction, waits a random fraction of a second, runs the tool
// (its CPU and wall time taken around fork, exec and wait), then measures the
// clock's offset from the RTC's edge as the median of three edges. An edge is
// seen by polling the RTC back to back; at the first reading that shows a new
// second, CLOCK_REALTIME is read, and its distance from that second is the
// offset. The duration of that edge read is the probe's resolution: a poller
// cannot see the edge any sooner, and differences below it mean nothing. Once
// one edge has been seen, the next ones are predicted on CLOCK_MONOTONIC_RAW
// (which no tool adjusts), and the probe sleeps until shortly before each
// instead of polling the whole second: the same reads at the edge, without a
// second of flat-out polling a run (which costs most under virtual time). A
// wake-up after the edge only makes the poll wait for the next one.
//
// The first tool is the one under test; the table gives every tool's median
// |offset| as a multiple of its. Prints a line per run, then the table, the
// resolution, and what the calls after an edge cost in the probe itself
// (timegm of a reading, settimeofday, clock_settime; medians of timed calls):
// where a setter's time after the edge goes.
//
// After the timed rounds, each tool runs a few more times under the probe's
// own tracer (ptrace, stopping at each system call), for what a run costs a
// small device: the locked memory (VmLck of /proc/PID/status, read as the tool
// enters each sleep, so that of rtc-clock-sync during its wait before the fine
// phase), the resident high-water mark (VmHWM, read as it enters exit_group)
// and how long its mlockall call takes from entry to return (it faults in and
// pins every mapped page). The kernel brings a process's RSS counters up to
// date only every 64 page faults, so a short run's VmHWM can lag behind what
// is resident: the resident size that smaps_rollup counts from the page tables
// at the same moment stands in for it when larger. Tracing slows a run down,
// so these runs are apart from the timed ones.
//
// Runs inside the throwaway guest only: it sets the system clock.

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <linux/rtc.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "guest_rtc.h"

namespace {

using guest::clock_ns;
using guest::Edge;
using guest::EDGE_WAKE_MARGIN_NS;
using guest::NS_PER_MS;
using guest::NS_PER_S;
using guest::NS_PER_US;
using guest::Rtc;
using guest::RTC_PATH;
using guest::timespec_of;

constexpr int EDGES_PER_RUN = 3;
constexpr int MAX_ROUNDS = 100;
constexpr std::size_t MAX_ARGS = 16;
// Traced runs of each tool for its memory and mlockall figures.
constexpr int COST_RUNS = 3;
// Timed calls of each kind for the path line.
constexpr int PATH_CALLS = 9;

// A line of the results (standard output) and a complaint (standard error);
// neither has anywhere to report its own failure.
__attribute__((format(printf, 1, 2))) void report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    (void)std::vprintf(format, args);
    va_end(args);
}

__attribute__((format(printf, 1, 2))) void complain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    (void)std::vfprintf(stderr, format, args);
    va_end(args);
}

std::int64_t ns_of(const timeval& tv) {
    return static_cast<std::int64_t>(tv.tv_sec) * NS_PER_S + tv.tv_usec * NS_PER_US;
}

double ms_of(std::int64_t ns) { return static_cast<double>(ns) / static_cast<double>(NS_PER_MS); }

struct Cell {
    char text[32];
};

// A duration or an offset to the nanosecond: in microseconds below a
// millisecond, else in milliseconds; signed when asked.
Cell time_text(std::int64_t ns, bool sign) {
    Cell cell{};
    const std::int64_t magnitude = ns < 0 ? -ns : ns;
    const bool small = magnitude < NS_PER_MS;
    const double value = static_cast<double>(ns) / static_cast<double>(small ? NS_PER_US : NS_PER_MS);
    (void)std::snprintf(cell.text, sizeof cell.text, sign ? "%+.3f %s" : "%.3f %s", value, small ? "us" : "ms");
    return cell;
}

// The median of a copy: the middle value, or the mean of the two middle ones.
std::int64_t median(std::vector<std::int64_t> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0) {
        return 0;
    }
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// splitmix64: the random knocks and waits; nothing here needs more.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // A number in [low, high).
    std::int64_t between(std::int64_t low, std::int64_t high) {
        state_ += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
        z ^= z >> 31U;
        return low + static_cast<std::int64_t>(z % static_cast<std::uint64_t>(high - low));
    }

private:
    std::uint64_t state_;
};

// Real-time priority while an edge is measured, so that nothing but the RTC
// read itself stands between the edge and the clock reading. Dropped again
// before a tool is started: children would inherit it.
void set_policy(int policy) {
    if (!guest::set_policy(policy)) {
        complain("rcs-edge-probe: sched_setscheduler: %s\n", std::strerror(errno));
    }
}

// Where the RTC's edges lie on CLOCK_MONOTONIC_RAW: just after the last one
// seen (0: none seen yet).
struct EdgeClock {
    std::int64_t last_raw_ns = 0;
};

// Measures an edge; once one has been seen, from shortly before the next.
bool measure_edge(const Rtc& rtc, EdgeClock* clock, Edge* edge) {
    if (clock->last_raw_ns != 0) {
        guest::sleep_until_before(CLOCK_MONOTONIC_RAW, clock->last_raw_ns + NS_PER_S, EDGE_WAKE_MARGIN_NS);
    }
    const bool seen = guest::read_edge(rtc, edge);
    if (seen) {
        clock->last_raw_ns = clock_ns(CLOCK_MONOTONIC_RAW);
    }
    if (!seen) {
        if (errno == ETIMEDOUT) {
            complain("rcs-edge-probe: the RTC's seconds did not change\n");
        } else {
            complain("rcs-edge-probe: RTC_RD_TIME: %s\n", std::strerror(errno));
        }
        return false;
    }
    return true;
}

struct Run {
    int status = -1;             // the tool's wait status
    bool measured = false;       // all edges were seen
    std::int64_t offset_ns = 0;  // median of the edges' offsets
    std::int64_t cpu_ns = 0;     // user + system time of the tool
    std::int64_t wall_ns = 0;    // fork to reaped
};

// A traced run; -1: not seen (a tool that never sleeps and never exits
// through exit_group, or never calls mlockall).
struct Cost {
    std::int64_t locked_kb = -1;    // the largest VmLck at the tool's sleeps and at its exit
    std::int64_t hwm_kb = -1;       // VmHWM at its exit (at least its resident size then)
    std::int64_t mlockall_ns = -1;  // entry to return of its mlockall calls, summed
};

struct Tool {
    const char* label = nullptr;
    std::vector<char*> argv;  // null-terminated
    std::vector<Run> runs;
    std::vector<Cost> costs;
};

// Splits "LABEL|PROGRAM ARG..." in place.
bool parse_tool(char* spec, Tool* tool) {
    char* bar = std::strchr(spec, '|');
    if (bar == nullptr || bar == spec) {
        return false;
    }
    *bar = '\0';
    tool->label = spec;
    char* save = nullptr;
    for (char* word = strtok_r(bar + 1, " ", &save); word != nullptr; word = strtok_r(nullptr, " ", &save)) {
        if (tool->argv.size() == MAX_ARGS) {
            return false;
        }
        tool->argv.push_back(word);
    }
    if (tool->argv.empty()) {
        return false;
    }
    tool->argv.push_back(nullptr);
    return true;
}

// Runs the tool with its output on standard error; gives its CPU and wall time.
void run_tool(const Tool& tool, Run* run) {
    const std::int64_t start = clock_ns(CLOCK_MONOTONIC);
    const pid_t pid = fork();
    if (pid == 0) {
        (void)dup2(STDERR_FILENO, STDOUT_FILENO);
        execv(tool.argv[0], tool.argv.data());
        complain("rcs-edge-probe: exec %s: %s\n", tool.argv[0], std::strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        complain("rcs-edge-probe: fork: %s\n", std::strerror(errno));
        return;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            complain("rcs-edge-probe: wait4: %s\n", std::strerror(errno));
            return;
        }
    }
    run->wall_ns = clock_ns(CLOCK_MONOTONIC) - start;
    run->cpu_ns = ns_of(usage.ru_utime) + ns_of(usage.ru_stime);
    run->status = status;
}

// A "NAME:  N kB" line of /proc/PID/FILE, in kB; -1 when absent (the process
// has no memory map any more).
std::int64_t proc_kb(pid_t pid, const char* file_name, const char* name) {
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), file_name);
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return -1;
    }
    const std::size_t name_length = std::strlen(name);
    std::int64_t kb = -1;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, name, name_length) == 0 && line[name_length] == ':') {
            kb = std::strtoll(line + name_length + 1, nullptr, 10);
            break;
        }
    }
    (void)std::fclose(file);
    return kb;
}

// ptrace's variadic address and data words, passed as the pointers it reads.
void* word(std::uintptr_t value) { return reinterpret_cast<void*>(value); }  // NOLINT(performance-no-int-to-ptr)

bool is_sleep_call(std::uint64_t nr) {
#ifdef SYS_nanosleep
    if (nr == SYS_nanosleep) {
        return true;
    }
#endif
#ifdef SYS_clock_nanosleep
    if (nr == SYS_clock_nanosleep) {
        return true;
    }
#endif
#ifdef SYS_clock_nanosleep_time64
    if (nr == SYS_clock_nanosleep_time64) {
        return true;
    }
#endif
    return false;
}

// One run of the tool under the tracer; its output goes to standard error.
// The time between a call's entry and exit stops includes the two stops.
bool trace_cost(const Tool& tool, Cost* cost, std::vector<std::int64_t>* call_ns) {
    const pid_t pid = fork();
    if (pid == 0) {
        (void)dup2(STDERR_FILENO, STDOUT_FILENO);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(127);
        }
        (void)raise(SIGSTOP);  // the tracer sets its options now
        execv(tool.argv[0], tool.argv.data());
        complain("rcs-edge-probe: exec %s: %s\n", tool.argv[0], std::strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        complain("rcs-edge-probe: fork: %s\n", std::strerror(errno));
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, word(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL)) !=
            0) {
        complain("rcs-edge-probe: cannot trace %s: %s\n", tool.argv[0], std::strerror(errno));
        (void)kill(pid, SIGKILL);
        (void)waitpid(pid, &status, 0);
        return false;
    }
    int signal_to_deliver = 0;
    std::uint64_t current_call = 0;
    std::int64_t entered_ns = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, word(static_cast<std::uintptr_t>(signal_to_deliver))) != 0) {
            complain("rcs-edge-probe: PTRACE_SYSCALL: %s\n", std::strerror(errno));
        }
        signal_to_deliver = 0;
        if (waitpid(pid, &status, 0) != pid) {
            if (errno == EINTR) {
                continue;
            }
            complain("rcs-edge-probe: waitpid: %s\n", std::strerror(errno));
            return false;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (!WIFSTOPPED(status)) {
            continue;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // The exec event stop is the tracer's; any other signal is the tool's.
            if (status >> 16 == 0) {
                signal_to_deliver = WSTOPSIG(status);
            }
            continue;
        }
        const std::int64_t now = clock_ns(CLOCK_MONOTONIC);
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, word(sizeof info), &info) <= 0) {
            continue;
        }
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            current_call = info.entry.nr;
            entered_ns = now;
            if (is_sleep_call(current_call) || current_call == SYS_exit_group) {
                cost->locked_kb = std::max(cost->locked_kb, proc_kb(pid, "status", "VmLck"));
            }
            if (current_call == SYS_exit_group) {
                cost->hwm_kb = std::max(proc_kb(pid, "status", "VmHWM"), proc_kb(pid, "smaps_rollup", "Rss"));
            }
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            if (current_call == SYS_mlockall) {
                cost->mlockall_ns = std::max<std::int64_t>(cost->mlockall_ns, 0) + (now - entered_ns);
            } else {
                call_ns->push_back(now - entered_ns);
            }
        }
    }
}

bool knock_clock(std::int64_t by_ns) {
    const timespec knocked = timespec_of(clock_ns(CLOCK_REALTIME) + by_ns);
    if (clock_settime(CLOCK_REALTIME, &knocked) != 0) {
        complain("rcs-edge-probe: clock_settime: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

void sleep_ns(std::int64_t ns) {
    const timespec request = timespec_of(ns);
    (void)clock_nanosleep(CLOCK_MONOTONIC, 0, &request, nullptr);  // an early wake-up is as good
}

// One run of a tool: knock the clock off, wait, run the tool, measure.
// Fails only when the probe itself cannot go on.
bool run_once(long round, Tool* tool, Random* random, EdgeClock* clock, std::vector<Edge>* edges) {
    // A few seconds plus a fraction, either way.
    const std::int64_t magnitude = random->between(2, 6) * NS_PER_S + random->between(100, 900) * NS_PER_MS;
    const std::int64_t knock = random->between(0, 2) == 0 ? magnitude : -magnitude;
    const std::int64_t wait = random->between(50, 950) * NS_PER_MS;
    if (!knock_clock(knock)) {
        return false;
    }
    sleep_ns(wait);

    Run run;
    run_tool(*tool, &run);

    std::vector<std::int64_t> offsets;
    {
        const Rtc rtc;
        if (!rtc.ok()) {
            complain("rcs-edge-probe: %s: %s\n", RTC_PATH, std::strerror(errno));
            return false;
        }
        set_policy(SCHED_FIFO);
        for (int i = 0; i < EDGES_PER_RUN; ++i) {
            Edge edge;
            if (!measure_edge(rtc, clock, &edge)) {
                break;
            }
            offsets.push_back(edge.offset_ns);
            edges->push_back(edge);
        }
        set_policy(SCHED_OTHER);
    }
    run.measured = offsets.size() == EDGES_PER_RUN;
    run.offset_ns = median(offsets);
    tool->runs.push_back(run);

    report("run %ld %s: knock %+.3f s, wait %.3f s, status %d, cpu %.3f ms, wall %.3f ms, offsets", round, tool->label,
           static_cast<double>(knock) / NS_PER_S, static_cast<double>(wait) / NS_PER_S,
           WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1, ms_of(run.cpu_ns), ms_of(run.wall_ns));
    for (const std::int64_t offset : offsets) {
        report(" %s", time_text(offset, true).text);
    }
    report(", median %s\n", time_text(run.offset_ns, true).text);
    (void)std::fflush(stdout);
    return true;
}

struct Summary {
    int ok = 0;
    std::int64_t median_abs = 0;
    std::int64_t min_abs = 0;
    std::int64_t max_abs = 0;
    std::int64_t median_signed = 0;
    std::int64_t median_cpu = 0;
    std::int64_t median_wall = 0;
    // Medians over the traced runs that were seen; -1: not seen in any.
    std::int64_t locked_kb = -1;
    std::int64_t hwm_kb = -1;
    std::int64_t mlockall_ns = -1;
};

// The median of the values that were seen (>= 0), or -1.
std::int64_t median_seen(const std::vector<Cost>& costs, std::int64_t Cost::*field) {
    std::vector<std::int64_t> seen;
    for (const Cost& cost : costs) {
        if (cost.*field >= 0) {
            seen.push_back(cost.*field);
        }
    }
    return seen.empty() ? -1 : median(seen);
}

Cell kb_text(std::int64_t kb) {
    Cell cell{};
    if (kb < 0) {
        (void)std::snprintf(cell.text, sizeof cell.text, "-");
    } else {
        (void)std::snprintf(cell.text, sizeof cell.text, "%" PRId64 " kB", kb);
    }
    return cell;
}

Cell mlockall_text(std::int64_t ns) {
    Cell cell{};
    if (ns < 0) {
        (void)std::snprintf(cell.text, sizeof cell.text, "no call");
    } else {
        (void)std::snprintf(cell.text, sizeof cell.text, "%.3f ms", ms_of(ns));
    }
    return cell;
}

// Over the runs that exited 0 and whose edges were all seen.
Summary summarise(const Tool& tool) {
    std::vector<std::int64_t> abs_offsets;
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> cpu;
    std::vector<std::int64_t> wall;
    for (const Run& run : tool.runs) {
        if (!run.measured || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
            continue;
        }
        abs_offsets.push_back(std::llabs(run.offset_ns));
        offsets.push_back(run.offset_ns);
        cpu.push_back(run.cpu_ns);
        wall.push_back(run.wall_ns);
    }
    Summary summary;
    summary.locked_kb = median_seen(tool.costs, &Cost::locked_kb);
    summary.hwm_kb = median_seen(tool.costs, &Cost::hwm_kb);
    summary.mlockall_ns = median_seen(tool.costs, &Cost::mlockall_ns);
    summary.ok = static_cast<int>(abs_offsets.size());
    if (summary.ok == 0) {
        return summary;
    }
    summary.median_abs = median(abs_offsets);
    summary.min_abs = *std::min_element(abs_offsets.begin(), abs_offsets.end());
    summary.max_abs = *std::max_element(abs_offsets.begin(), abs_offsets.end());
    summary.median_signed = median(offsets);
    summary.median_cpu = median(cpu);
    summary.median_wall = median(wall);
    return summary;
}

double ratio(std::int64_t numerator, std::int64_t denominator) {
    return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

// The duration of a call, in the probe's own clock: the median over
// PATH_CALLS calls, less what a pair of clock reads around nothing takes.
template <typename Call>
std::int64_t timed_call(Call call) {
    std::vector<std::int64_t> empty;
    std::vector<std::int64_t> with_call;
    for (int i = 0; i < PATH_CALLS; ++i) {
        const std::int64_t start = clock_ns(CLOCK_MONOTONIC_RAW);
        const std::int64_t middle = clock_ns(CLOCK_MONOTONIC_RAW);
        call();
        const std::int64_t end = clock_ns(CLOCK_MONOTONIC_RAW);
        empty.push_back(middle - start);
        with_call.push_back(end - middle);
    }
    return median(with_call) - median(empty);
}

// What the calls a setter makes after the edge cost here: the conversion of
// a reading, and each way of setting the clock (to its own time, give or take
// the call). At real-time priority, locked in memory, warmed up once.
struct PathCost {
    std::int64_t timegm_ns = 0;
    std::int64_t settimeofday_ns = 0;
    std::int64_t clock_settime_ns = 0;
};

PathCost measure_path(const Rtc& rtc) {
    PathCost cost;
    rtc_time reading{};
    if (!rtc.read(&reading)) {
        complain("rcs-edge-probe: RTC_RD_TIME: %s\n", std::strerror(errno));
        return cost;
    }
    set_policy(SCHED_FIFO);
    cost.timegm_ns = timed_call([&reading] {
        tm broken_down = guest::tm_of(reading);
        (void)timegm(&broken_down);
    });
    cost.settimeofday_ns = timed_call([] {
        timeval now{};
        (void)gettimeofday(&now, nullptr);
        (void)settimeofday(&now, nullptr);
    });
    const std::int64_t gettimeofday_ns = timed_call([] {
        timeval now{};
        (void)gettimeofday(&now, nullptr);
    });
    cost.settimeofday_ns -= gettimeofday_ns;
    cost.clock_settime_ns = timed_call([] {
        timespec now{};
        (void)clock_gettime(CLOCK_REALTIME, &now);
        (void)clock_settime(CLOCK_REALTIME, &now);
    });
    const std::int64_t clock_gettime_ns = timed_call([] {
        timespec now{};
        (void)clock_gettime(CLOCK_REALTIME, &now);
    });
    cost.clock_settime_ns -= clock_gettime_ns;
    set_policy(SCHED_OTHER);
    return cost;
}

void print_table(const std::vector<Tool>& tools, const std::vector<Edge>& edges,
                 const std::vector<std::int64_t>& call_ns, const PathCost& path, int rounds) {
    std::vector<Summary> summaries;
    summaries.reserve(tools.size());
    for (const Tool& tool : tools) {
        summaries.push_back(summarise(tool));
    }
    const Summary& ours = summaries[0];

    report(
        "\n| tool | runs ok | median \\|offset\\| | range of \\|offset\\| | median offset | CPU time | wall time "
        "| median \\|offset\\| / %s's | VmLck | VmHWM | mlockall |\n",
        tools[0].label);
    report("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const Summary& s = summaries[i];
        if (s.ok == 0) {
            // No run of the tool set the clock: it has no offset to show.
            report("| %s | 0/%d | - | - | - | - | - | - | %s | %s | %s |\n", tools[i].label, rounds,
                   kb_text(s.locked_kb).text, kb_text(s.hwm_kb).text, mlockall_text(s.mlockall_ns).text);
            continue;
        }
        report("| %s | %d/%d | %s | %s to %s | %s | %.1f ms | %.1f ms | %.1f | %s | %s | %s |\n", tools[i].label, s.ok,
               rounds, time_text(s.median_abs, false).text, time_text(s.min_abs, false).text,
               time_text(s.max_abs, false).text, time_text(s.median_signed, true).text, ms_of(s.median_cpu),
               ms_of(s.median_wall), ratio(s.median_abs, ours.median_abs), kb_text(s.locked_kb).text,
               kb_text(s.hwm_kb).text, mlockall_text(s.mlockall_ns).text);
    }

    std::vector<std::int64_t> edge_reads;
    std::vector<std::int64_t> plain_reads;
    for (const Edge& edge : edges) {
        edge_reads.push_back(edge.edge_read_ns);
        plain_reads.push_back(edge.plain_read_ns);
    }
    if (!edge_reads.empty()) {
        report(
            "\nresolution: one RTC read at the edge takes %s (median of %zu edges, %s to %s), a read before it %s:"
            " a poller sees the edge up to one read late, and what every poller waits alike (a CMOS read waits out"
            " the update in progress) cancels between tools\n",
            time_text(median(edge_reads), false).text, edge_reads.size(),
            time_text(*std::min_element(edge_reads.begin(), edge_reads.end()), false).text,
            time_text(*std::max_element(edge_reads.begin(), edge_reads.end()), false).text,
            time_text(median(plain_reads), false).text);
    }
    report(
        "path: in the probe, timegm of a reading takes %s, settimeofday %s, clock_settime %s (medians of %d calls)\n",
        time_text(path.timegm_ns, false).text, time_text(path.settimeofday_ns, false).text,
        time_text(path.clock_settime_ns, false).text, PATH_CALLS);
    if (!call_ns.empty()) {
        report(
            "traced: VmLck, VmHWM and mlockall from %d traced runs of each tool (medians); a traced call's entry to "
            "exit takes %.3f ms (median of %zu calls other than mlockall)\n",
            COST_RUNS, ms_of(median(call_ns)), call_ns.size());
    }
}

int usage() {
    (void)std::fputs(
        "usage: rcs-edge-probe [--seed N] ROUNDS \"LABEL|PROGRAM ARG...\" ...\n"
        "  the first tool is the one the others are held against\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    auto seed = static_cast<std::uint64_t>(clock_ns(CLOCK_MONOTONIC));
    char* end = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--seed") == 0) {
        errno = 0;
        seed = std::strtoull(argv[2], &end, 10);
        if (*argv[2] == '\0' || *end != '\0' || errno != 0) {
            return usage();
        }
        first = 3;
    }
    if (argc < first + 2) {
        return usage();
    }
    const long rounds = std::strtol(argv[first], &end, 10);
    if (*end != '\0' || rounds < 1 || rounds > MAX_ROUNDS) {
        return usage();
    }
    std::vector<Tool> tools(static_cast<std::size_t>(argc - first - 1));
    for (std::size_t i = 0; i < tools.size(); ++i) {
        if (!parse_tool(argv[first + 1 + static_cast<int>(i)], &tools[i])) {
            return usage();
        }
    }

    // Resolve the time-zone machinery now, not inside a measurement.
    tzset();
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
        complain("rcs-edge-probe: mlockall: %s\n", std::strerror(errno));
    }

    Random random(seed);
    report("rcs-edge-probe: %ld rounds of %zu tools, %d edges a run, seed %" PRIu64 "\n", rounds, tools.size(),
           EDGES_PER_RUN, seed);
    (void)std::fflush(stdout);

    std::vector<Edge> edges;
    EdgeClock edge_clock;
    for (long round = 1; round <= rounds; ++round) {
        for (Tool& tool : tools) {
            if (!run_once(round, &tool, &random, &edge_clock, &edges)) {
                return 1;
            }
        }
    }
    std::vector<std::int64_t> call_ns;
    for (int run = 1; run <= COST_RUNS; ++run) {
        for (Tool& tool : tools) {
            Cost cost;
            const bool ok = trace_cost(tool, &cost, &call_ns);
            report("traced %d %s: %s, VmLck %s, VmHWM %s, mlockall %s\n", run, tool.label, ok ? "exit 0" : "FAILED",
                   kb_text(cost.locked_kb).text, kb_text(cost.hwm_kb).text, mlockall_text(cost.mlockall_ns).text);
            (void)std::fflush(stdout);
            tool.costs.push_back(cost);
        }
    }
    PathCost path;
    {
        const Rtc rtc;
        if (rtc.ok()) {
            path = measure_path(rtc);
        } else {
            complain("rcs-edge-probe: %s: %s\n", RTC_PATH, std::strerror(errno));
        }
    }
    print_table(tools, edges, call_ns, path, static_cast<int>(rounds));
    return 0;
}
