// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "clock/clock_sync.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rtc_fields.h"
#include "sim/sim_sys.h"

namespace rcs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::int64_t RTC_START = 1893499200;  // 2030-01-01 12:00:00 UTC

// A healthy device: the RTC ticks 0.37 s into the run, the system clock agrees
// with it. A run crosses two edges, so the clock is set to RTC_START + 2.
struct Device {
    SimSys sys;

    Device() {
        sys.rtc_ticking(RTC_START, 370 * NS_PER_MS);
        sys.set_realtime(RTC_START, 250000);
    }

    // The lines written after the drift correction, which runs first and has
    // messages of its own.
    [[nodiscard]] std::vector<std::string> clock_lines() const {
        std::size_t drift_writes = 0;
        for (const Call& call : sys.calls) {
            if (call.name == "sched_get_priority_max") {
                break;
            }
            drift_writes += call.to_stderr ? 1 : 0;
        }
        std::vector<std::string> lines = sys.log_lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(drift_writes));
        return lines;
    }

    // The calls that make up the restore sequence and the scheduling/locking
    // changes, in order, each with what it was asked.
    [[nodiscard]] std::vector<std::string> state_changes() const {
        std::vector<std::string> changes;
        for (const Call& call : sys.calls) {
            if (call.name == "mlockall") {
                changes.push_back("mlockall " + std::to_string(call.flags));
            } else if (call.name == "munlockall") {
                changes.emplace_back("munlockall");
            } else if (call.name == "sched_setscheduler") {
                changes.push_back("sched_setscheduler " + std::to_string(call.flags) + " " +
                                  std::to_string(call.priority));
            } else if (is_rtc_open(call)) {
                changes.emplace_back("open rtc");
            } else if (call.name == "close" && call.fd == rtc_fd()) {
                changes.emplace_back("close rtc");
            }
        }
        return changes;
    }

    static bool is_rtc_open(const Call& call) { return call.name == "open" && call.path == RTC_DEVICE_PATH; }

    [[nodiscard]] int rtc_fd() const {
        const auto found = std::find_if(sys.calls.begin(), sys.calls.end(), is_rtc_open);
        return found == sys.calls.end() ? -1 : static_cast<int>(found->value);
    }

    [[nodiscard]] int rtc_open_flags() const {
        const auto found = std::find_if(sys.calls.begin(), sys.calls.end(), is_rtc_open);
        return found == sys.calls.end() ? -1 : found->flags;
    }

    [[nodiscard]] std::size_t index_of_last(const std::string& name) const {
        for (std::size_t i = sys.calls.size(); i-- > 0;) {
            if (sys.calls[i].name == name) {
                return i;
            }
        }
        return sys.calls.size();
    }
};

// ---- success -----------------------------------------------------------------

TEST(ClockSyncRun, SetsClockToTheNewSecondWithZeroMicrosecondsAndPrintsNothing) {
    Device device;
    device.sys.env["RTC_FAIL_LOG_PERSISTENT"] = "1";

    EXPECT_EQ(run_clock_sync(device.sys), 0);

    ASSERT_EQ(device.sys.clock_sets.size(), 1U);
    EXPECT_EQ(device.sys.clock_sets[0].tv_sec, RTC_START + 2);
    EXPECT_EQ(device.sys.clock_sets[0].tv_usec, 0);
    EXPECT_THAT(device.clock_lines(), IsEmpty());
    // A successful run neither asks for the counter nor touches its file.
    EXPECT_EQ(device.sys.count("getenv"), 0);
    EXPECT_EQ(device.sys.count("stat"), 0);
    EXPECT_EQ(device.sys.count("mkstemp"), 0);
    EXPECT_THAT(device.sys.open_fds, IsEmpty());
    EXPECT_THAT(device.sys.bad_closes, IsEmpty());
}

TEST(ClockSyncRun, LocksAndRaisesAroundTheCaptureAndRestoresInOrder) {
    Device device;
    ASSERT_EQ(run_clock_sync(device.sys), 0);

    EXPECT_EQ(device.rtc_open_flags(), O_RDONLY | O_NONBLOCK);
    EXPECT_THAT(device.state_changes(),
                ElementsAre("open rtc", "mlockall " + std::to_string(MCL_CURRENT),
                            "sched_setscheduler " + std::to_string(SCHED_FIFO) + " 99", "munlockall",
                            "sched_setscheduler " + std::to_string(SCHED_OTHER) + " 0", "close rtc"));
}

TEST(ClockSyncRun, NothingBetweenTheEdgeReadAndTheClockSetting) {
    Device device;
    ASSERT_EQ(run_clock_sync(device.sys), 0);

    const std::size_t last_read = device.index_of_last("ioctl_rtc_read_time");
    ASSERT_LT(last_read + 1, device.sys.calls.size());
    EXPECT_EQ(device.sys.calls[last_read + 1].name, "settimeofday");
    // The expected second was converted before the sleep that precedes the
    // edge; the conversion is pure computation once the zone state is loaded
    // and the conversion has run once, both before the first RTC read.
    const std::size_t sleep = device.index_of_last("nanosleep");
    ASSERT_LT(sleep, last_read);
    EXPECT_EQ(device.sys.calls[sleep - 1].name, "timegm");
    const auto names = device.sys.call_names();
    const auto zone = std::find(names.begin(), names.end(), "tzset");
    const auto warm_up = std::find(names.begin(), names.end(), "timegm");
    const auto first_read = std::find(names.begin(), names.end(), "ioctl_rtc_read_time");
    EXPECT_LT(zone, first_read);
    EXPECT_LT(warm_up, first_read);
}

// The fine phase's second is converted ahead within a minute; at a minute's
// end (the seconds wrap) it is converted after the edge. Either way the clock
// is set to the reading.
struct AheadCase {
    const char* name;
    std::int64_t rtc_start;  // the run sets the clock to rtc_start + 2
    bool converted_after_edge;
};

class ConversionAhead : public ::testing::TestWithParam<AheadCase> {};

TEST_P(ConversionAhead, SetsTheReadingWhereverItIsConverted) {
    Device device;
    device.sys.rtc_ticking(GetParam().rtc_start, 370 * NS_PER_MS);
    device.sys.set_realtime(GetParam().rtc_start, 250000);
    ASSERT_EQ(run_clock_sync(device.sys), 0);

    ASSERT_EQ(device.sys.clock_sets.size(), 1U);
    EXPECT_EQ(device.sys.clock_sets[0].tv_sec, GetParam().rtc_start + 2);
    const std::size_t last_read = device.index_of_last("ioctl_rtc_read_time");
    ASSERT_LT(last_read + 1, device.sys.calls.size());
    EXPECT_EQ(device.sys.calls[last_read + 1].name, GetParam().converted_after_edge ? "timegm" : "settimeofday");
}

INSTANTIATE_TEST_SUITE_P(Seconds, ConversionAhead,
                         ::testing::Values(AheadCase{"MinuteStart", RTC_START, false},
                                           AheadCase{"EndsOnSecond59", RTC_START + 57, false},
                                           AheadCase{"WrapsTheMinute", RTC_START + 58, true},
                                           AheadCase{"WrapsTheYear", 1924991998, true}),  // 2030-12-31 23:59:58
                         [](const ::testing::TestParamInfo<AheadCase>& info) { return std::string(info.param.name); });

// ---- the failure table -----------------------------------------------------

struct FailureCase {
    const char* name;
    std::function<void(SimSys&)> arrange;
    std::vector<std::string> lines;
    int status;
    bool clock_set;
    bool rtc_opened;  // so the restore must run, exactly once
};

class ClockSyncFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ClockSyncFailure, ReportsExactlyAndEndsAsTheEventDemands) {
    const FailureCase& c = GetParam();
    Device device;
    c.arrange(device.sys);

    EXPECT_EQ(run_clock_sync(device.sys), c.status);

    EXPECT_THAT(device.clock_lines(), ElementsAreArray(c.lines));
    EXPECT_EQ(device.sys.clock_sets.size(), c.clock_set ? 1U : 0U);
    if (c.rtc_opened) {
        EXPECT_EQ(device.sys.count("mlockall"), 1);
        EXPECT_EQ(device.sys.count("munlockall"), 1);
        EXPECT_EQ(device.sys.count("sched_setscheduler"), 2);
        // The restore comes last, in its order: unlock, normal policy, close.
        const std::vector<std::string> changes = device.state_changes();
        ASSERT_GE(changes.size(), 3U);
        EXPECT_THAT(std::vector<std::string>(changes.end() - 3, changes.end()),
                    ElementsAre("munlockall", "sched_setscheduler " + std::to_string(SCHED_OTHER) + " 0", "close rtc"));
        EXPECT_LT(device.index_of_last("ioctl_rtc_read_time"), device.index_of_last("munlockall"));
    } else {
        // Nothing was changed, so nothing is restored.
        EXPECT_EQ(device.sys.count("mlockall"), 0);
        EXPECT_EQ(device.sys.count("munlockall"), 0);
        EXPECT_EQ(device.sys.count("sched_setscheduler"), 0);
        EXPECT_EQ(device.sys.count("ioctl_rtc_read_time"), 0);
    }
    EXPECT_THAT(device.sys.open_fds, IsEmpty());
    EXPECT_THAT(device.sys.bad_closes, IsEmpty());
}

// The RTC's first edge comes 1 µs in: the first poll sees it, so read 3 is the
// first read of the fine phase and nanosleep 1 is the 0.9 s sleep.
void edge_at_once(SimSys& sys) { sys.rtc_ticking(RTC_START, 1 * NS_PER_US); }

INSTANTIATE_TEST_SUITE_P(EveryEvent, ClockSyncFailure,
                         ::testing::Values(FailureCase{"SystemClockUnreadable",
                                                       [](SimSys& s) { s.fail("gettimeofday", EFAULT); },
                                                       {"<3>Failed to gettimeofday(): Bad address"},
                                                       1,
                                                       false,
                                                       false},
                                           FailureCase{"RtcMissing",
                                                       [](SimSys& s) { s.rtc_present = false; },
                                                       {"<3>Failed to open /dev/rtc0: No such file or directory"},
                                                       1,
                                                       false,
                                                       false},
                                           FailureCase{"RtcBusy",
                                                       [](SimSys& s) { s.fail("open", EBUSY); },
                                                       {"<3>Failed to open /dev/rtc0: Device or resource busy"},
                                                       1,
                                                       false,
                                                       false},
                                           FailureCase{"MemoryLockRefused",
                                                       [](SimSys& s) { s.fail("mlockall", EPERM); },
                                                       {"<4>Failed to mlockall(): Operation not permitted"},
                                                       0,
                                                       true,
                                                       true},
                                           FailureCase{"RaiseRefused",
                                                       [](SimSys& s) { s.fail("sched_setscheduler", EPERM, 1); },
                                                       {"<4>Failed to setscheduler(): Operation not permitted"},
                                                       0,
                                                       true,
                                                       true},
                                           FailureCase{"PriorityQueryFailedSurfacesAtTheRaise",
                                                       [](SimSys& s) { s.fail("sched_get_priority_max", EINVAL); },
                                                       {"<4>Failed to setscheduler(): Invalid argument"},
                                                       0,
                                                       true,
                                                       true},
                                           FailureCase{"RestoreOfPolicyRefused",
                                                       [](SimSys& s) { s.fail("sched_setscheduler", EPERM, 2); },
                                                       {"<4>Failed to setscheduler(): Operation not permitted"},
                                                       0,
                                                       true,
                                                       true},
                                           FailureCase{"UnlockFails",
                                                       [](SimSys& s) { s.fail("munlockall", ENOMEM); },
                                                       {"<4>Failed to munlockall(): Cannot allocate memory"},
                                                       0,
                                                       true,
                                                       true},
                                           FailureCase{"FirstRtcReadFails",
                                                       [](SimSys& s) { s.fail("ioctl_rtc_read_time", EIO, 1); },
                                                       {"<3>Failed to read from RTC: Input/output error"},
                                                       1,
                                                       false,
                                                       true},
                                           FailureCase{"CoarsePollFails",
                                                       [](SimSys& s) { s.fail("ioctl_rtc_read_time", EINTR, 5); },
                                                       {"<3>Failed to read from RTC: Interrupted system call"},
                                                       1,
                                                       false,
                                                       true},
                                           FailureCase{"FinePollFails",
                                                       [](SimSys& s) {
                                                           edge_at_once(s);
                                                           s.fail("ioctl_rtc_read_time", EIO, 3);
                                                       },
                                                       {"<3>Failed to read from RTC: Input/output error"},
                                                       1,
                                                       false,
                                                       true},
                                           FailureCase{"MonotonicClockUnreadable",
                                                       [](SimSys& s) { s.fail("clock_gettime", EINVAL); },
                                                       {"<3>Failed to get monotonic clock: Invalid argument"},
                                                       1,
                                                       false,
                                                       true},
                                           FailureCase{"MonotonicClockFailsInFinePhase",
                                                       [](SimSys& s) {
                                                           edge_at_once(s);
                                                           s.fail("clock_gettime", EINVAL, 2);
                                                       },
                                                       {"<3>Failed to get monotonic clock: Invalid argument"},
                                                       1,
                                                       false,
                                                       true},
                                           FailureCase{"StoppedRtc",
                                                       [](SimSys& s) { s.rtc_edges_ns.clear(); },
                                                       {"<3>Failed to find RTC clock tick, giving up"},
                                                       1,
                                                       false,
                                                       true},
                                           FailureCase{"RtcTicksOnceThenStops",
                                                       [](SimSys& s) { s.rtc_edges_ns.resize(1); },
                                                       {"<3>Failed to find RTC clock tick, giving up"},
                                                       1,
                                                       false,
                                                       true},
                                           FailureCase{"PollSleepInterrupted",
                                                       [](SimSys& s) { s.fail("nanosleep", EINTR, 1); },
                                                       {"<4>Failed to nanosleep(): Interrupted system call"},
                                                       0,
                                                       true,
                                                       true},
                                           FailureCase{"PostEdgeSleepFails",
                                                       [](SimSys& s) {
                                                           edge_at_once(s);
                                                           s.fail("nanosleep", EINVAL, 1);
                                                       },
                                                       {"<4>Failed to nanosleep(): Invalid argument"},
                                                       0,
                                                       true,
                                                       true},
                                           FailureCase{"ConversionNegative",
                                                       [](SimSys& s) {
                                                           s.rtc_ticking(-60, 370 * NS_PER_MS);  // 1969-12-31 23:59:00
                                                           s.fail("timegm", EOVERFLOW);
                                                       },
                                                       {"<3>Failed to timegm(): Value too large for defined data type"},
                                                       1,
                                                       false,
                                                       true},
                                           FailureCase{"RtcFarBehind",
                                                       [](SimSys& s) { s.set_realtime(RTC_START + 2 + 121); },
                                                       {"<4>RTC clock is in the past or battery is dead, ignoring"},
                                                       1,
                                                       false,
                                                       true},
                                           FailureCase{"ClockSettingRefused",
                                                       [](SimSys& s) { s.fail("settimeofday", EPERM); },
                                                       {"<3>Failed to settimeofday(): Operation not permitted"},
                                                       1,
                                                       false,
                                                       true}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- timing of the capture -------------------------------------------------

TEST(CaptureTiming, CoarsePhaseStillPollsAtExactlyTheLimitAndGivesUpJustAfter) {
    Device device;
    device.sys.rtc_edges_ns.clear();  // stopped
    device.sys.rtc_read_cost_ns = 0;  // polls land on exact multiples of 10 ms

    EXPECT_EQ(run_clock_sync(device.sys), 1);

    // Polls at 0.00 ... 1.50 s sleep afterwards (151 sleeps); the poll at 1.51 s gives up.
    EXPECT_EQ(device.sys.count("nanosleep"), 151);
    EXPECT_EQ(device.sys.count("ioctl_rtc_read_time"), 1 + 152);
    EXPECT_EQ(device.sys.mono_ns - SimSys::MONO_ORIGIN_NS, 1510 * NS_PER_MS);
}

struct FineLimitCase {
    const char* name;
    std::int64_t second_edge_ns;
    int status;
};

class FinePhaseLimit : public ::testing::TestWithParam<FineLimitCase> {};

// Each RTC read costs 1 ms. The first edge is seen by the first poll (read 2,
// done at 2 ms), the 0.9 s sleep ends at 902 ms, where the fine phase starts
// its clock; read k of the fine phase then happens at 902 + (k - 1) ms and
// leaves an elapsed time of k ms.
TEST_P(FinePhaseLimit, CountsFromTheEndOfThePostEdgeSleep) {
    Device device;
    device.sys.rtc_read_cost_ns = NS_PER_MS;
    device.sys.rtc_edges_ns = {NS_PER_MS / 2, GetParam().second_edge_ns};

    EXPECT_EQ(run_clock_sync(device.sys), GetParam().status);
    if (GetParam().status == 0) {
        EXPECT_THAT(device.clock_lines(), IsEmpty());
    } else {
        EXPECT_THAT(device.clock_lines(), ElementsAre("<3>Failed to find RTC clock tick, giving up"));
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, FinePhaseLimit,
                         ::testing::Values(
                             // Read 1501 is taken at exactly 1.5 s elapsed, which still polls.
                             FineLimitCase{"EdgeAtExactlyTheLimit", 2402 * NS_PER_MS, 0},
                             FineLimitCase{"EdgeJustAfterTheLimit", 2402 * NS_PER_MS + NS_PER_MS / 2, 1},
                             // Well within 1.5 s of the sleep's end, but not of the coarse phase's start.
                             FineLimitCase{"EdgeLaterThanTheCoarsePhaseWouldAllow", 2350 * NS_PER_MS, 0}),
                         [](const ::testing::TestParamInfo<FineLimitCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CaptureTiming, FinePhaseBusyPollsAfterOneSleepOfPointNineSeconds) {
    Device device;
    ASSERT_EQ(run_clock_sync(device.sys), 0);

    std::vector<std::int64_t> sleeps;
    for (const Call& call : device.sys.calls) {
        if (call.name == "nanosleep") {
            sleeps.push_back(call.ns);
        }
    }
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.back(), POST_TICK_SLEEP_NS);
    sleeps.pop_back();
    EXPECT_FALSE(sleeps.empty());
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](std::int64_t ns) { return ns == TICK_POLL_INTERVAL_NS; }));
    // Between the 0.9 s sleep and the clock setting the RTC is polled more than once.
    const std::size_t post_sleep = device.index_of_last("nanosleep");
    const auto reads =
        std::count_if(device.sys.calls.begin() + static_cast<std::ptrdiff_t>(post_sleep), device.sys.calls.end(),
                      [](const Call& call) { return call.name == "ioctl_rtc_read_time"; });
    EXPECT_GT(reads, 100);
}

TEST(CaptureTiming, FailedSleepIsNotMadeUpAndPollingGoesOnAtOnce) {
    Device device;
    device.sys.fail("nanosleep", EINTR, 1);
    ASSERT_EQ(run_clock_sync(device.sys), 0);

    std::size_t failed = 0;
    while (device.sys.calls[failed].name != "nanosleep") {
        ++failed;
    }
    ASSERT_LT(failed + 1, device.sys.calls.size());
    EXPECT_EQ(device.sys.calls[failed].value, -1);
    // The warning, then straight back to the RTC with no retried sleep.
    EXPECT_EQ(device.sys.calls[failed + 1].name, "write");
    EXPECT_EQ(device.sys.calls[failed + 2].name, "ioctl_rtc_read_time");
}

struct ScriptCase {
    const char* name;
    std::vector<int> seconds;  // tm_sec read by read
    int set_sec;
};

class EdgeComparison : public ::testing::TestWithParam<ScriptCase> {};

// Each phase compares with the seconds fixed when the previous step ended:
// the coarse phase with the first read, the fine phase with the reading that
// ended the coarse phase.
TEST_P(EdgeComparison, ComparesWithTheValueFixedByThePreviousStep) {
    Device device;
    device.sys.rtc_edges_ns.clear();
    device.sys.rtc_sec_script = GetParam().seconds;
    device.sys.set_realtime(RTC_START);

    ASSERT_EQ(run_clock_sync(device.sys), 0);
    ASSERT_EQ(device.sys.clock_sets.size(), 1U);
    EXPECT_EQ(device.sys.clock_sets[0].tv_sec, RTC_START + GetParam().set_sec);
}

INSTANTIATE_TEST_SUITE_P(Scripts, EdgeComparison,
                         ::testing::Values(
                             // The 0.9 s sleep overran the next edge: the fine phase's first read already counts.
                             ScriptCase{"EdgeDuringThePostEdgeSleep", {5, 5, 6, 7}, 7},
                             // Not the first read of the coarse phase: 6 is no change for the fine phase.
                             ScriptCase{"FinePhaseIgnoresTheCoarseBaseline", {5, 5, 6, 6, 6, 7}, 7},
                             // It overran two edges: the reading is not the expected 7, and 8 is set.
                             ScriptCase{"PostEdgeSleepOverranTwoEdges", {5, 5, 6, 8}, 8},
                             ScriptCase{"MinuteWrap", {58, 59, 59, 0}, 0}),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// ---- plausibility ----------------------------------------------------------

struct PlausibilityCase {
    const char* name;
    std::int64_t rtc_minus_wall;  // seconds the RTC reading is ahead of wall_reference
    bool accepted;
};

class Plausibility : public ::testing::TestWithParam<PlausibilityCase> {};

TEST_P(Plausibility, RefusesAnRtcMoreThanTwoMinutesBehind) {
    SimSys sys;
    sys.set_realtime(RTC_START - 5, 123);
    const time_t rtc_seconds = RTC_START;
    tm broken_down{};
    gmtime_r(&rtc_seconds, &broken_down);
    const rtc_time reading = guest::rtc_time_of(broken_down);

    EXPECT_EQ(set_clock_from_rtc(sys, reading, RTC_START - GetParam().rtc_minus_wall), GetParam().accepted);

    if (GetParam().accepted) {
        ASSERT_EQ(sys.clock_sets.size(), 1U);
        EXPECT_EQ(sys.clock_sets[0].tv_sec, RTC_START);
        EXPECT_EQ(sys.clock_sets[0].tv_usec, 0);
        EXPECT_THAT(sys.log_lines(), IsEmpty());
    } else {
        EXPECT_THAT(sys.clock_sets, IsEmpty());
        EXPECT_EQ(sys.realtime().tv_sec, RTC_START - 5);
        EXPECT_THAT(sys.log_lines(), ElementsAre("<4>RTC clock is in the past or battery is dead, ignoring"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, Plausibility,
    ::testing::Values(PlausibilityCase{"Behind120s", -120, true}, PlausibilityCase{"Behind121s", -121, false},
                      PlausibilityCase{"BehindADay", -86400, false}, PlausibilityCase{"Equal", 0, true},
                      PlausibilityCase{"AYearAhead", 365 * 86400, true}),
    [](const ::testing::TestParamInfo<PlausibilityCase>& info) { return std::string(info.param.name); });

TEST(Plausibility, ConversionIsHandedTheFieldsAsReadAndNormalisesThem) {
    SimSys sys;
    // 2030-01-01 23:59:60 does not exist; the conversion rolls it to the next day.
    const rtc_time reading{60, 59, 23, 1, 0, 130, 0, 0, 0};
    ASSERT_TRUE(set_clock_from_rtc(sys, reading, 0));
    ASSERT_EQ(sys.clock_sets.size(), 1U);
    EXPECT_EQ(sys.clock_sets[0].tv_sec, 1893542400);  // 2030-01-02 00:00:00
}

// A reading that differs from the expected one in any field the conversion
// uses is converted afresh: each field on its own.
TEST(Plausibility, AReadingOtherThanTheExpectedOneIsConvertedAfresh) {
    struct Case {
        const char* field;
        rtc_time reading;
        std::int64_t seconds;
    };
    // The expected second: 2030-01-01 12:00:07, RTC_START + 7.
    const rtc_time at_seven{7, 0, 12, 1, 0, 130, 0, 0, 0};
    const std::vector<Case> cases = {
        {"tm_sec", {8, 0, 12, 1, 0, 130, 0, 0, 0}, RTC_START + 8},
        {"tm_min", {7, 1, 12, 1, 0, 130, 0, 0, 0}, RTC_START + 67},
        {"tm_hour", {7, 0, 13, 1, 0, 130, 0, 0, 0}, RTC_START + 3607},
        {"tm_mday", {7, 0, 12, 2, 0, 130, 0, 0, 0}, RTC_START + 86407},
        {"tm_mon", {7, 0, 12, 1, 1, 130, 0, 0, 0}, RTC_START + 31 * 86400 + 7},
        {"tm_year", {7, 0, 12, 1, 0, 131, 0, 0, 0}, RTC_START + 365 * 86400 + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        SimSys sys;
        ExpectedSecond expected{};
        expected.reading = at_seven;
        expected.seconds = RTC_START + 7;
        ASSERT_TRUE(set_clock_from_rtc(sys, c.reading, 0, &expected));
        ASSERT_EQ(sys.clock_sets.size(), 1U);
        EXPECT_EQ(sys.clock_sets[0].tv_sec, c.seconds);
        EXPECT_EQ(sys.count("timegm"), 1);
    }
}

TEST(Plausibility, TimeBeforeTheEpochFailsWithTheCurrentErrorText) {
    SimSys sys;
    const rtc_time reading{0, 0, 0, 31, 11, 69, 0, 0, 0};  // 1969-12-31
    sys.fail("timegm", EOVERFLOW);
    EXPECT_FALSE(set_clock_from_rtc(sys, reading, 0));
    EXPECT_THAT(sys.clock_sets, IsEmpty());
    EXPECT_THAT(sys.log_lines(), ElementsAre("<3>Failed to timegm(): Value too large for defined data type"));
}

}  // namespace
}  // namespace rcs::test
