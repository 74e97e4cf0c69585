// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// Measures how closely tools put the system clock on the RTC's second edge,
// side by side in one boot:
//
//   rcs-edge-probe ROUNDS "LABEL|PROGRAM ARG..." ...
//
// For each round and each tool in turn: knocks the system clock off by a few
// seconds plus a fraction, waits a random fraction of a second, runs the tool
// (its CPU and wall time taken around fork, exec and wait), then measures the
// clock's offset from the RTC's edge as the median of three edges. An edge is
// seen by polling the RTC back to back; at the first reading that shows a new
// second, CLOCK_REALTIME is read, and its distance from that second is the
// offset. The duration of that edge read is the floor: a poller cannot see the
// edge any sooner.
//
// The first tool is the one under test, the second the reference it is held
// against. Prints a line per run, then a table with the verdict.
//
// Runs inside the throwaway guest only: it sets the system clock.

#include <algorithm>
#include <cerrno>
#include <cinttypes>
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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "guest_rtc.h"

namespace {

using guest::clock_ns;
using guest::epoch_of;
using guest::NS_PER_MS;
using guest::NS_PER_S;
using guest::NS_PER_US;
using guest::Rtc;
using guest::RTC_PATH;
using guest::timespec_of;

constexpr std::int64_t EDGE_TIMEOUT_NS = 3 * NS_PER_S;
constexpr int EDGES_PER_RUN = 3;
constexpr int MAX_ROUNDS = 100;
constexpr std::size_t MAX_ARGS = 16;
// What the tool under test must reach.
constexpr std::int64_t TARGET_OFFSET_NS = 500 * NS_PER_US;
constexpr double TARGET_RATIO = 20.0;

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

struct Edge {
    std::int64_t offset_ns = 0;      // CLOCK_REALTIME at the edge read minus the new second
    std::int64_t edge_read_ns = 0;   // duration of the read that showed the new second
    std::int64_t plain_read_ns = 0;  // duration of the read just before it
};

// Real-time priority while an edge is measured, so that nothing but the RTC
// read itself stands between the edge and the clock reading. Dropped again
// before a tool is started: children would inherit it.
void set_policy(int policy) {
    sched_param param{};
    param.sched_priority = policy == SCHED_FIFO ? sched_get_priority_max(SCHED_FIFO) : 0;
    if (sched_setscheduler(0, policy, &param) != 0) {
        complain("rcs-edge-probe: sched_setscheduler: %s\n", std::strerror(errno));
    }
}

bool measure_edge(const Rtc& rtc, Edge* edge) {
    rtc_time first{};
    if (!rtc.read(&first)) {
        complain("rcs-edge-probe: RTC_RD_TIME: %s\n", std::strerror(errno));
        return false;
    }
    const std::int64_t deadline = clock_ns(CLOCK_MONOTONIC) + EDGE_TIMEOUT_NS;
    std::int64_t previous_read_ns = 0;
    for (;;) {
        rtc_time reading{};
        const std::int64_t before = clock_ns(CLOCK_MONOTONIC);
        if (!rtc.read(&reading)) {
            complain("rcs-edge-probe: RTC_RD_TIME: %s\n", std::strerror(errno));
            return false;
        }
        if (reading.tm_sec != first.tm_sec) {
            const std::int64_t realtime = clock_ns(CLOCK_REALTIME);
            const std::int64_t after = clock_ns(CLOCK_MONOTONIC);
            edge->offset_ns = realtime - epoch_of(reading) * NS_PER_S;
            edge->edge_read_ns = after - before;
            edge->plain_read_ns = previous_read_ns;
            return true;
        }
        const std::int64_t after = clock_ns(CLOCK_MONOTONIC);
        previous_read_ns = after - before;
        if (after > deadline) {
            complain("rcs-edge-probe: the RTC's seconds did not change\n");
            return false;
        }
    }
}

struct Run {
    int status = -1;             // the tool's wait status
    bool measured = false;       // all edges were seen
    std::int64_t offset_ns = 0;  // median of the edges' offsets
    std::int64_t cpu_ns = 0;     // user + system time of the tool
    std::int64_t wall_ns = 0;    // fork to reaped
};

struct Tool {
    const char* label = nullptr;
    std::vector<char*> argv;  // null-terminated
    std::vector<Run> runs;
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
bool run_once(long round, Tool* tool, Random* random, std::vector<Edge>* edges) {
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
            if (!measure_edge(rtc, &edge)) {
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
        report(" %+.3f", ms_of(offset));
    }
    report(" ms, median %+.3f ms\n", ms_of(run.offset_ns));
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
};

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

void print_table(const std::vector<Tool>& tools, int rounds, const std::vector<Edge>& edges) {
    std::vector<Summary> summaries;
    summaries.reserve(tools.size());
    for (const Tool& tool : tools) {
        summaries.push_back(summarise(tool));
    }
    const Summary& ours = summaries[0];

    report(
        "\n| tool | runs ok | median \\|offset\\| | range of \\|offset\\| | median offset | CPU time | wall time "
        "| median \\|offset\\| / %s's |\n",
        tools[0].label);
    report("|---|---|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const Summary& s = summaries[i];
        report("| %s | %d/%d | %.3f ms | %.3f to %.3f ms | %+.3f ms | %.1f ms | %.1f ms | %.1f |\n", tools[i].label,
               s.ok, rounds, ms_of(s.median_abs), ms_of(s.min_abs), ms_of(s.max_abs), ms_of(s.median_signed),
               ms_of(s.median_cpu), ms_of(s.median_wall), ratio(s.median_abs, ours.median_abs));
    }

    std::vector<std::int64_t> edge_reads;
    std::vector<std::int64_t> plain_reads;
    for (const Edge& edge : edges) {
        edge_reads.push_back(edge.edge_read_ns);
        plain_reads.push_back(edge.plain_read_ns);
    }
    if (!edge_reads.empty()) {
        report(
            "\nfloor: the RTC read that shows the new second takes %.3f ms (median of %zu edges, %.3f to %.3f ms);"
            " the read before it %.3f ms\n",
            ms_of(median(edge_reads)), edge_reads.size(),
            ms_of(*std::min_element(edge_reads.begin(), edge_reads.end())),
            ms_of(*std::max_element(edge_reads.begin(), edge_reads.end())), ms_of(median(plain_reads)));
    }

    if (tools.size() < 2) {
        return;
    }
    const Summary& reference = summaries[1];
    const bool all_ok = ours.ok == rounds && reference.ok == rounds;
    const bool close_enough = ours.median_abs <= TARGET_OFFSET_NS;
    const double factor = ratio(reference.median_abs, ours.median_abs);
    const bool far_better = ours.median_abs == 0 || factor >= TARGET_RATIO;
    report(
        "target: %s median |offset| %.3f ms <= %.3f ms: %s; %s's median / %s's = %.1f >= %.0f: %s; "
        "every run ok: %s\n",
        tools[0].label, ms_of(ours.median_abs), ms_of(TARGET_OFFSET_NS), close_enough ? "yes" : "NO", tools[1].label,
        tools[0].label, factor, TARGET_RATIO, far_better ? "yes" : "NO", all_ok ? "yes" : "NO");
    report("verdict: %s\n", close_enough && far_better && all_ok ? "target held" : "target NOT held");
}

int usage() {
    (void)std::fputs(
        "usage: rcs-edge-probe ROUNDS \"LABEL|PROGRAM ARG...\" ...\n"
        "  the first tool is the one under test, the second the reference\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    char* end = nullptr;
    const long rounds = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || rounds < 1 || rounds > MAX_ROUNDS) {
        return usage();
    }
    std::vector<Tool> tools(static_cast<std::size_t>(argc - 2));
    for (std::size_t i = 0; i < tools.size(); ++i) {
        if (!parse_tool(argv[i + 2], &tools[i])) {
            return usage();
        }
    }

    // Resolve the time-zone machinery now, not inside a measurement.
    tzset();
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
        complain("rcs-edge-probe: mlockall: %s\n", std::strerror(errno));
    }

    const auto seed = static_cast<std::uint64_t>(clock_ns(CLOCK_MONOTONIC));
    Random random(seed);
    report("rcs-edge-probe: %ld rounds of %zu tools, %d edges a run, seed %" PRIu64 "\n", rounds, tools.size(),
           EDGES_PER_RUN, seed);
    (void)std::fflush(stdout);

    std::vector<Edge> edges;
    for (long round = 1; round <= rounds; ++round) {
        for (Tool& tool : tools) {
            if (!run_once(round, &tool, &random, &edges)) {
                return 1;
            }
        }
    }
    print_table(tools, static_cast<int>(rounds), edges);
    return 0;
}
