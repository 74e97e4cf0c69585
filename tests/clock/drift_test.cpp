// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "clock/drift.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock_sync.h"
#include "sim/sim_sys.h"
#include "sim/temp_dir.h"

namespace rcs::test {
namespace {

constexpr std::int64_t INT64_MIN_VALUE = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t INT64_MAX_VALUE = std::numeric_limits<std::int64_t>::max();
constexpr std::int32_t INT32_MIN_VALUE = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t INT32_MAX_VALUE = std::numeric_limits<std::int32_t>::max();

// A real directory standing in for /var/lib/chrony, removed with its files.
class DriftDir {
public:
    DriftDir() : path_(make_temp_dir("drift_test")) {}
    DriftDir(const DriftDir&) = delete;
    DriftDir& operator=(const DriftDir&) = delete;
    DriftDir(DriftDir&&) = delete;
    DriftDir& operator=(DriftDir&&) = delete;
    ~DriftDir() { remove_tree(path_); }

    [[nodiscard]] const std::string& path() const { return path_; }

    // Writes the drift file with exactly these bytes.
    [[nodiscard]] bool write_drift(const std::string& bytes) const {
        std::FILE* file = std::fopen((path_ + "/drift").c_str(), "wb");
        if (file == nullptr) {
            return false;
        }
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        return std::fclose(file) == 0 && written;
    }

private:
    std::string path_;
};

struct InjectedFault {
    const char* call;
    int err;
    int nth;
};

struct DriftCase {
    const char* name;
    std::optional<std::string> file;  // no value: no drift file
    std::optional<InjectedFault> fault;
    std::vector<std::string> lines;    // all that is printed, in order
    std::optional<std::int64_t> freq;  // no value: adjtimex must not be called
};

std::vector<DriftCase> drift_cases() {
    // 29 spaces and "12" fill the 31 bytes that count; a 32nd byte would make 123.
    const std::string forty_bytes = std::string(29, ' ') + "1234567890\n";
    return {
        {"NoFile",
         std::nullopt,
         std::nullopt,
         {"<6>No drift file exists, will not adjust the rate in which time progresses"},
         std::nullopt},
        {"OpenRefused",
         "12.5\n",
         InjectedFault{"open", EACCES, 1},
         {"<3>Failed to open /var/lib/chrony/drift: Permission denied"},
         std::nullopt},
        {"ReadFails",
         "12.5\n",
         InjectedFault{"read", EIO, 1},
         {"<3>Failed to read /var/lib/chrony/drift: Input/output error"},
         std::nullopt},
        {"Positive", "12.5 0.031250\n", std::nullopt, {"<6>Adjusting clock frequency by -12.500000ppm"}, -819200},
        {"NegativeTruncatedTowardZero", "-3.2", std::nullopt, {"<6>Adjusting clock frequency by 3.200000ppm"}, 209715},
        {"ZeroPrintsNegated", "0", std::nullopt, {"<6>Adjusting clock frequency by -0.000000ppm"}, 0},
        {"EmptyFile",
         "",
         std::nullopt,
         {"<6>Failed to get drift number from /var/lib/chrony/drift: short read"},
         std::nullopt},
        {"OutOfRange",
         "1e999\n",
         std::nullopt,
         {"<6>Failed to get drift number from /var/lib/chrony/drift: Numerical result out of range"},
         std::nullopt},
        {"OnlyFirst31BytesCount",
         forty_bytes,
         std::nullopt,
         {"<6>Adjusting clock frequency by -12.000000ppm"},
         -786432},
        {"KernelRefuses",
         "12.5\n",
         InjectedFault{"adjtimex", EPERM, 1},
         {"<6>Adjusting clock frequency by -12.500000ppm", "<3>Failed to adjust frequency: Operation not permitted"},
         -819200},
        {"NanGivesZero", "nan\n", std::nullopt, {"<6>Adjusting clock frequency by -nanppm"}, 0},
        {"InfSaturates",
         "inf\n",
         std::nullopt,
         {"<6>Adjusting clock frequency by -infppm"},
         std::numeric_limits<decltype(timex::freq)>::min()},
        {"NotANumber",
         "drift\n",
         std::nullopt,
         {"<6>Failed to get drift number from /var/lib/chrony/drift: Invalid argument"},
         std::nullopt},
    };
}

// An RTC that ticks 0.37 s after the start and a system clock that agrees
// with it: a run that sets the clock to RTC_START + 2.
constexpr std::int64_t RTC_START = 1900000000;

// The drift directory, the case's file and fault, and a working RTC.
class DriftCorrection : public ::testing::TestWithParam<DriftCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        sys.map_dir("/var/lib/chrony", dir.path());
        if (GetParam().file) {
            ASSERT_TRUE(dir.write_drift(*GetParam().file));
        }
        if (const std::optional<InjectedFault>& fault = GetParam().fault) {
            sys.fail(fault->call, fault->err, fault->nth);
        }
        sys.rtc_ticking(RTC_START, 370 * NS_PER_MS);
        sys.set_realtime(RTC_START);
    }

    const DriftDir dir;
    SimSys sys;
};

TEST_P(DriftCorrection, ReportsAndAdjustsAsTheFileSays) {
    const DriftCase& drift_case = GetParam();
    apply_drift_correction(sys);

    EXPECT_EQ(sys.log_lines(), drift_case.lines);
    if (drift_case.freq) {
        ASSERT_EQ(sys.adjtimex_requests.size(), 1U);
        EXPECT_EQ(sys.adjtimex_requests[0].modes, static_cast<unsigned>(ADJ_FREQUENCY));
        EXPECT_EQ(sys.adjtimex_requests[0].freq, *drift_case.freq);
        // The adjusting line is already out when the kernel is called.
        int stderr_writes_before = 0;
        for (const Call& call : sys.calls) {
            if (call.name == "adjtimex") {
                break;
            }
            stderr_writes_before += call.to_stderr ? 1 : 0;
        }
        EXPECT_EQ(stderr_writes_before, 1);
    } else {
        EXPECT_TRUE(sys.adjtimex_requests.empty());
    }

    // One open, at most one read of at most 31 bytes, one close if opened.
    ASSERT_EQ(sys.count("open"), 1);
    const bool opened = sys.calls.front().value >= 0;
    EXPECT_EQ(sys.calls.front().path, DRIFT_FILE_PATH);
    EXPECT_EQ(sys.count("read"), opened ? 1 : 0);
    for (const Call& call : sys.calls) {
        if (call.name == "read") {
            EXPECT_EQ(call.fd, sys.calls.front().value);
            EXPECT_EQ(call.bytes, 31);
        }
    }
    EXPECT_EQ(sys.count("close"), opened ? 1 : 0);
    EXPECT_TRUE(sys.open_fds.empty());
    EXPECT_TRUE(sys.bad_closes.empty());
}

TEST_P(DriftCorrection, RunGoesOnWithItsOutcomeUnchanged) {
    const DriftCase& drift_case = GetParam();
    EXPECT_EQ(run_clock_sync(sys), 0);

    // The correction comes first, and a successful clock setting adds no line.
    EXPECT_EQ(sys.calls.front().name, "open");
    EXPECT_EQ(sys.calls.front().path, DRIFT_FILE_PATH);
    EXPECT_EQ(sys.log_lines(), drift_case.lines);
    ASSERT_EQ(sys.clock_sets.size(), 1U);
    EXPECT_EQ(sys.clock_sets[0].tv_sec, RTC_START + 2);
    EXPECT_EQ(sys.clock_sets[0].tv_usec, 0);
    EXPECT_TRUE(sys.open_fds.empty());
    EXPECT_TRUE(sys.bad_closes.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DriftCorrection, ::testing::ValuesIn(drift_cases()),
                         [](const ::testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });

// Only the bytes read count, whatever else the buffer holds.
TEST(DecideDrift, ParsesOnlyTheBytesRead) {
    struct Case {
        std::string bytes;  // the whole buffer; the rest is filled with '7'
        std::size_t bytes_read;
        DriftAction action;
        double drift_ppm;
        int err;
    };
    const std::vector<Case> cases = {
        {"12.5", 4, DriftAction::apply, 12.5, 0},
        {"5", 0, DriftAction::short_read, 0.0, 0},
        {" \t\n-0x10", 8, DriftAction::apply, -16.0, 0},
        {" \n", 2, DriftAction::refuse, 0.0, EINVAL},
        {std::string("\0 12", 4), 4, DriftAction::refuse, 0.0, EINVAL},
        {"1e-999", 6, DriftAction::refuse, 0.0, ERANGE},
        // Subnormal: out of range whether or not the C library says so.
        {"4.9e-324", 8, DriftAction::refuse, 0.0, ERANGE},
        {"0x1p-1074", 9, DriftAction::refuse, 0.0, ERANGE},
        {"-1e-310", 7, DriftAction::refuse, 0.0, ERANGE},
        {"2.3e-308", 8, DriftAction::apply, 2.3e-308, 0},
        {std::string(31, '1'), 40, DriftAction::apply, 1111111111111111111111111111111.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        DriftBuffer buffer{};
        buffer.fill('7');
        c.bytes.copy(buffer.data(), c.bytes.size());
        const DriftDecision decision = decide_drift(buffer, c.bytes_read);
        EXPECT_EQ(decision.action, c.action);
        if (c.action == DriftAction::apply) {
            EXPECT_EQ(decision.drift_ppm, c.drift_ppm);
        } else {
            EXPECT_EQ(decision.err, c.err);
        }
    }
}

// strtod as a C library may do it that sets errno whenever no number is found
// (musl: EINVAL, also for an empty text).
double strtod_einval_without_number(const char* text, char** end) {
    const double value = std::strtod(text, end);
    if (*end == text) {
        errno = EINVAL;
    }
    return value;
}

// Whatever the parser leaves in errno for an empty text, the file was short.
TEST(DecideDrift, EmptyTextIsShortReadWhateverTheParserLeavesInErrno) {
    struct Case {
        std::string bytes;
        std::size_t bytes_read;
        DriftAction action;
        int err;
    };
    const std::vector<Case> cases = {
        {"", 0, DriftAction::short_read, 0},       {"12", 0, DriftAction::short_read, 0},
        {" \n", 2, DriftAction::refuse, EINVAL},   {"word", 4, DriftAction::refuse, EINVAL},
        {"1e999", 5, DriftAction::refuse, ERANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes + "/" + std::to_string(c.bytes_read));
        DriftBuffer buffer{};
        c.bytes.copy(buffer.data(), c.bytes.size());
        const DriftDecision decision = decide_drift(buffer, c.bytes_read, strtod_einval_without_number);
        EXPECT_EQ(decision.action, c.action);
        if (c.action == DriftAction::refuse) {
            EXPECT_EQ(decision.err, c.err);
        }
    }
}

TEST(DriftFreqFromPpm, TruncatesTowardZeroAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 2^47 ppm is 2^63 units, the first product beyond the range.
    const double limit_ppm = 140737488355328.0;
    struct Case {
        double ppm;
        std::int64_t freq;
    };
    const std::vector<Case> cases = {
        {1.0, 65536},
        {3.2, 209715},
        {-3.2, -209715},
        {-0.0, 0},
        {nan, 0},
        {-nan, 0},
        {inf, INT64_MAX_VALUE},
        {-inf, INT64_MIN_VALUE},
        {1e300, INT64_MAX_VALUE},
        {-1e300, INT64_MIN_VALUE},
        {limit_ppm, INT64_MAX_VALUE},
        {-limit_ppm, INT64_MIN_VALUE},
        {std::nextafter(limit_ppm, 0.0), 9223372036854774784},
        {std::nextafter(-limit_ppm, -inf), INT64_MIN_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppm);
        EXPECT_EQ(drift_freq_as<std::int64_t>(c.ppm), c.freq);
    }
}

// musl's timex on a 32-bit target has 32-bit long fields: the correction
// saturates at that field's limits.
TEST(DriftFreqFromPpm, SaturatesAtThe32BitFieldsLimits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 2^15 ppm is 2^31 units, the first product beyond the range.
    const double limit_ppm = 32768.0;
    struct Case {
        double ppm;
        std::int32_t freq;
    };
    const std::vector<Case> cases = {
        {12.5, 819200},
        {-3.2, -209715},
        {-0.0, 0},
        {nan, 0},
        {inf, INT32_MAX_VALUE},
        {-inf, INT32_MIN_VALUE},
        {1e300, INT32_MAX_VALUE},
        {limit_ppm, INT32_MAX_VALUE},
        {-limit_ppm, INT32_MIN_VALUE},
        {std::nextafter(limit_ppm, 0.0), INT32_MAX_VALUE},
        {32767.99998, 2147483646},
        {std::nextafter(-limit_ppm, -inf), INT32_MIN_VALUE},
        {-32767.99998, -2147483646},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppm);
        EXPECT_EQ(drift_freq_as<std::int32_t>(c.ppm), c.freq);
    }
}

// musl's request on a 32-bit target, whose fields are 32-bit longs.
struct Musl32Timex {
    std::int32_t freq;
};

// The correction lands in the request's own field, saturated at that field's
// limits: this target's timex (64 bits wide with glibc, on every target the
// unit tests run on) and musl's 32-bit one.
TEST(DriftFreqFromPpm, FillsTheRequestsOwnFieldToItsLimits) {
    using Freq = decltype(timex::freq);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double ppm;
        std::int64_t freq;
        std::int32_t freq_32;
    };
    const std::vector<Case> cases = {
        {-12.5, -819200, -819200},
        // Beyond a 32-bit field's 32768 ppm.
        {40000.0, 2621440000, INT32_MAX_VALUE},
        {-40000.0, -2621440000, INT32_MIN_VALUE},
        {1e300, std::numeric_limits<Freq>::max(), INT32_MAX_VALUE},
        {-inf, std::numeric_limits<Freq>::min(), INT32_MIN_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppm);
        timex request{};
        request.freq = drift_freq_from_ppm(c.ppm);
        EXPECT_EQ(request.freq, c.freq);
        Musl32Timex request_32{};
        request_32.freq = drift_freq_from_ppm<Musl32Timex>(c.ppm);
        EXPECT_EQ(request_32.freq, c.freq_32);
    }
}

}  // namespace
}  // namespace rcs::test
