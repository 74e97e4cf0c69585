// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "failrecord/fail_count.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clock/clock_sync.h"
#include "sim/sim_sys.h"
#include "sim/temp_dir.h"

namespace rcs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::int64_t INT64_LIMIT = std::numeric_limits<std::int64_t>::max();
constexpr const char* COUNTER_NAME = "rtc-fail-count";
constexpr const char* TEMP_PREFIX = "rtc-fail-count.tmp";

// A real directory mapped onto the counter's, removed after the test.
class FailCountTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("fail_count");
        ASSERT_FALSE(dir_.empty());
        sys_.map_dir(FAIL_COUNT_DIR, dir_);
    }

    void TearDown() override { remove_tree(dir_); }

    [[nodiscard]] std::string real(const std::string& name) const { return dir_ + "/" + name; }

    static void put_file(const std::string& path, const std::string& text, mode_t mode) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(::fchmod(fd, mode), 0);
        ASSERT_EQ(::close(fd), 0);
    }

    // The content of a file, or nothing when it does not exist.
    static std::optional<std::string> file_text(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            return std::nullopt;
        }
        std::string text;
        std::array<char, 256> chunk{};
        for (ssize_t got = 0; (got = ::read(fd, chunk.data(), chunk.size())) > 0;) {
            text.append(chunk.data(), static_cast<std::size_t>(got));
        }
        ::close(fd);
        return text;
    }

    [[nodiscard]] std::optional<std::string> counter() const { return file_text(real(COUNTER_NAME)); }

    // Temporary files left in the directory, as their modes.
    [[nodiscard]] std::vector<mode_t> temp_file_modes() const {
        std::vector<mode_t> modes;
        for (const std::string& name : dir_names(dir_)) {
            if (name.rfind(TEMP_PREFIX, 0) == 0) {
                struct stat status {};
                ::lstat(real(name).c_str(), &status);
                modes.push_back(status.st_mode & 07777);
            }
        }
        return modes;
    }

    // The calls that write the new counter, from the mask on; a failed call
    // is marked with "!"; message lines are left out.
    [[nodiscard]] std::vector<std::string> update_calls() const {
        std::vector<std::string> names;
        bool started = false;
        for (const Call& call : sys_.calls) {
            started = started || call.name == "umask";
            if (started && !call.to_stderr) {
                names.push_back(call.name + (call.value < 0 ? "!" : ""));
            }
        }
        return names;
    }

    // Whether any call named the counter's directory or a file in it.
    [[nodiscard]] bool counter_dir_touched() const {
        const auto in_dir = [](const std::string& path) { return path.rfind(FAIL_COUNT_DIR, 0) == 0; };
        return std::ranges::any_of(sys_.calls,
                                   [&](const Call& call) { return in_dir(call.path) || in_dir(call.to_path); });
    }

    void expect_descriptors_closed_once() const {
        EXPECT_THAT(sys_.open_fds, IsEmpty());
        EXPECT_THAT(sys_.bad_closes, IsEmpty());
    }

    SimSys sys_;
    std::string dir_;
};

// ---- reading the old value --------------------------------------------------

struct ReadCase {
    const char* name;
    std::optional<std::string> old_text;  // nothing: no counter file
    std::function<void(SimSys&)> inject;
    bool reset_warning;
    std::string new_text;
};

// Names the case in failure messages (the name is the one GoogleTest looks up).
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }  // NOLINT(readability-identifier-naming)

class FailCountRead : public FailCountTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(FailCountRead, StoresTheSuccessorOfTheFirstLine) {
    const ReadCase& c = GetParam();
    if (c.old_text) {
        put_file(real(COUNTER_NAME), *c.old_text, 0644);
    }
    if (c.inject) {
        c.inject(sys_);
    }

    increment_rtc_fail_count(sys_);

    std::vector<std::string> lines;
    if (c.reset_warning) {
        lines.emplace_back("<4>Could not read rtc-sync-fail counter, resetting to 1");
    }
    lines.push_back("<6>Updated rtc-fail-count to '" + c.new_text + "'");
    EXPECT_THAT(sys_.log_lines(), ElementsAreArray(lines));
    EXPECT_EQ(counter(), c.new_text);
    expect_descriptors_closed_once();
}

constexpr const char* INT64_LIMIT_TEXT = "9223372036854775807";

const std::vector<ReadCase> read_cases = {
    {"no_file", std::nullopt, nullptr, false, "1"},
    {"no_line_end", "41", nullptr, false, "42"},
    {"line_end", "7\n", nullptr, false, "8"},
    {"leading_space", " \t 7", nullptr, false, "8"},
    {"first_line_only", "5\n99", nullptr, false, "6"},
    {"hexadecimal", "0x1f", nullptr, false, "32"},
    {"octal", "010", nullptr, false, "9"},
    {"binary", "0b101", nullptr, false, "6"},
    // Only 63 characters are read: the number is cut to "1".
    {"first_63_characters", std::string(62, ' ') + "12", nullptr, false, "2"},
    {"word", "word", nullptr, true, "1"},
    {"empty", "", nullptr, true, "1"},
    {"negative", "-5", nullptr, true, "1"},
    {"below_limit", "9223372036854775806", nullptr, false, INT64_LIMIT_TEXT},
    {"at_limit_saturates", INT64_LIMIT_TEXT, nullptr, false, INT64_LIMIT_TEXT},
    {"beyond_64_bits_saturates", "99999999999999999999", nullptr, false, INT64_LIMIT_TEXT},
    // A failed status query starts the count again, silently.
    {"stat_fails", "41", [](SimSys& s) { s.fail("stat", EACCES); }, false, "1"},
    {"open_fails", "41", [](SimSys& s) { s.fail("open", EACCES, 1); }, true, "1"},
    {"read_fails", "41", [](SimSys& s) { s.fail("read", EIO); }, true, "1"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailCountRead, ::testing::ValuesIn(read_cases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// ---- the conversion on its own ----------------------------------------------

TEST(ParseFailCount, FollowsTheScanfIntegerConversion) {
    struct Case {
        std::string line;
        bool usable;
        std::int64_t value;
    };
    const std::vector<Case> cases = {
        {"0", true, 0},
        {"-0", true, 0},
        {"+5", true, 5},
        {"\v\f\r 5 apples", true, 5},
        {"0x", true, 0},
        {"0xg", true, 0},
        {"0X7FFFFFFFFFFFFFFF", true, INT64_LIMIT},
        {"0xffffffffffffffff", true, INT64_LIMIT},
        {"08", true, 0},
        {"0777", true, 511},
        {"0b", true, 0},
        {"0b2", true, 0},
        {"0B11", true, 3},
        {"0b" + std::string(64, '1'), true, INT64_LIMIT},
        {"-", false, 0},
        {"+ 1", false, 0},
        {"--1", false, 0},
        {"-0x1", false, 0},
        {"-99999999999999999999", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"x1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("line \"" + c.line + "\"");
        std::int64_t value = -7;
        const bool usable = parse_fail_count(c.line.c_str(), &value);
        EXPECT_EQ(usable, c.usable);
        EXPECT_EQ(value, c.usable ? c.value : -7);

        // The C library's own conversion agrees wherever no binary prefix is involved.
        if (c.line.find_first_of("bB") == std::string::npos) {
            std::int64_t reference = -7;
            const bool reference_usable = std::sscanf(c.line.c_str(), "%" SCNi64, &reference) == 1 && reference >= 0;
            EXPECT_EQ(usable, reference_usable);
            if (usable && reference_usable) {
                EXPECT_EQ(value, reference);
            }
        }
    }
}

// ---- writing the new value ----------------------------------------------------

TEST_F(FailCountTest, ReplacesASymlinkWithANewRegularFile) {
    put_file(real("target"), "5", 0600);
    ASSERT_EQ(::symlink(real("target").c_str(), real(COUNTER_NAME).c_str()), 0);

    increment_rtc_fail_count(sys_);

    EXPECT_THAT(sys_.log_lines(), ElementsAre("<6>Updated rtc-fail-count to '6'"));
    struct stat status {};
    ASSERT_EQ(::lstat(real(COUNTER_NAME).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0644U);
    EXPECT_EQ(counter(), "6");
    EXPECT_EQ(file_text(real("target")), "5");
    EXPECT_THAT(temp_file_modes(), IsEmpty());
    expect_descriptors_closed_once();
}

TEST_F(FailCountTest, MissingDirectoryIsACreateFailure) {
    ASSERT_TRUE(remove_tree(dir_));

    increment_rtc_fail_count(sys_);

    EXPECT_THAT(sys_.log_lines(), ElementsAre("<4>Could not create temporary file: No such file or directory"));
    struct stat status {};
    EXPECT_EQ(::lstat(dir_.c_str(), &status), -1);
    expect_descriptors_closed_once();
}

struct WriteCase {
    const char* name;
    std::function<void(SimSys&)> inject;
    std::vector<std::string> calls;  // from the mask on; "!" marks a failure
    std::vector<std::string> lines;
    bool renamed;                    // the new count replaced the old one
    std::vector<mode_t> temps_left;  // modes of temporary files left behind
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }  // NOLINT(readability-identifier-naming)

class FailCountWrite : public FailCountTest, public ::testing::WithParamInterface<WriteCase> {};

// Each call of the update fails in turn: the warning, the clean-up stages that
// ran (close, then unlink), what is left in the directory and the descriptors.
TEST_P(FailCountWrite, CleansUpAndKeepsOldOrNewCount) {
    const WriteCase& c = GetParam();
    put_file(real(COUNTER_NAME), "41", 0600);
    if (c.inject) {
        c.inject(sys_);
    }

    increment_rtc_fail_count(sys_);

    EXPECT_THAT(update_calls(), ElementsAreArray(c.calls));
    EXPECT_THAT(sys_.log_lines(), ElementsAreArray(c.lines));
    EXPECT_THAT(temp_file_modes(), ElementsAreArray(c.temps_left));
    struct stat status {};
    ASSERT_EQ(::lstat(real(COUNTER_NAME).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    if (c.renamed) {
        EXPECT_EQ(counter(), "42");
        EXPECT_EQ(status.st_mode & 07777, 0644U);
    } else {
        EXPECT_EQ(counter(), "41");
        EXPECT_EQ(status.st_mode & 07777, 0600U);
    }
    expect_descriptors_closed_once();
}

const std::vector<std::string> up_to_temp_close = {"umask", "mkstemp", "write", "fchmod", "fsync", "close"};

std::vector<std::string> then(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Descriptor numbers of the calls: open and close count the read of the old
// counter (open 1, close 1); fsync 1 is the temporary file's, 2 the directory's.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailCountWrite,
    ::testing::Values(WriteCase{"no_fault",
                                nullptr,
                                then(up_to_temp_close, {"rename", "open", "fsync", "close"}),
                                {"<6>Updated rtc-fail-count to '42'"},
                                true,
                                {}},
                      WriteCase{"mkstemp",
                                [](SimSys& s) { s.fail("mkstemp", EACCES); },
                                {"umask", "mkstemp!"},
                                {"<4>Could not create temporary file: Permission denied"},
                                false,
                                {}},
                      WriteCase{"write",
                                [](SimSys& s) { s.fail("write", ENOSPC); },
                                {"umask", "mkstemp", "write!", "close", "unlink"},
                                {"<4>Could not write temporary file: No space left on device"},
                                false,
                                {}},
                      WriteCase{"short_write",
                                [](SimSys& s) { s.short_write(1); },
                                {"umask", "mkstemp", "write", "close", "unlink"},
                                {"<4>Could not write temporary file: short write"},
                                false,
                                {}},
                      WriteCase{"fchmod",
                                [](SimSys& s) { s.fail("fchmod", EPERM); },
                                {"umask", "mkstemp", "write", "fchmod!", "close", "unlink"},
                                {"<4>Could not write chmod() temporary file: Operation not permitted"},
                                false,
                                {}},
                      WriteCase{"fsync_temp",
                                [](SimSys& s) { s.fail("fsync", EIO, 1); },
                                {"umask", "mkstemp", "write", "fchmod", "fsync!", "close", "unlink"},
                                {"<4>Could not sync() temporary file: Input/output error"},
                                false,
                                {}},
                      WriteCase{"close_temp",
                                [](SimSys& s) { s.fail("close", EIO, 2); },
                                {"umask", "mkstemp", "write", "fchmod", "fsync", "close!", "unlink"},
                                {"<4>Could not close() temporary file: Input/output error"},
                                false,
                                {}},
                      WriteCase{"rename",
                                [](SimSys& s) { s.fail("rename", EBUSY); },
                                then(up_to_temp_close, {"rename!", "unlink"}),
                                {"<4>Failed to rename() temporary file: Device or resource busy"},
                                false,
                                {}},
                      WriteCase{"open_dir",
                                [](SimSys& s) { s.fail("open", EACCES, 2); },
                                then(up_to_temp_close, {"rename", "open!"}),
                                {"<4>Failed to open directory: Permission denied"},
                                true,
                                {}},
                      WriteCase{"fsync_dir",
                                [](SimSys& s) { s.fail("fsync", EIO, 2); },
                                then(up_to_temp_close, {"rename", "open", "fsync!", "close"}),
                                {"<4>Could not sync() persistent directory: Input/output error"},
                                true,
                                {}},
                      WriteCase{"close_dir",
                                [](SimSys& s) { s.fail("close", EIO, 3); },
                                then(up_to_temp_close, {"rename", "open", "fsync", "close!"}),
                                {"<4>Could not close() persistent directory: Input/output error"},
                                true,
                                {}},
                      // The file left behind still has no permission bits: the
                      // mask was set before it was created.
                      WriteCase{"unlink",
                                [](SimSys& s) {
                                    s.fail("write", ENOSPC);
                                    s.fail("unlink", EACCES);
                                },
                                {"umask", "mkstemp", "write!", "close", "unlink!"},
                                {"<4>Could not write temporary file: No space left on device",
                                 "<4>Failed to unlink() temporary file: Permission denied"},
                                false,
                                {0}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// ---- from the driver ----------------------------------------------------------

struct DriverCase {
    const char* name;
    bool rtc_works;
    std::optional<std::string> env_value;  // nothing: the variable is absent
    int status;
    std::string counter_text;
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }  // NOLINT(readability-identifier-naming)

class FailCountDriver : public FailCountTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(FailCountDriver, OnlyAFailedRunWithTheVariableCounts) {
    const DriverCase& c = GetParam();
    put_file(real(COUNTER_NAME), "41", 0644);
    sys_.rtc_present = c.rtc_works;
    sys_.rtc_ticking(1900000000, 370 * NS_PER_MS);
    sys_.set_realtime(1900000000);
    if (c.env_value) {
        sys_.env[RTC_FAIL_LOG_PERSISTENT] = *c.env_value;
    }

    EXPECT_EQ(run_clock_sync(sys_), c.status);

    EXPECT_EQ(counter(), c.counter_text);
    if (c.counter_text == "41") {
        EXPECT_FALSE(counter_dir_touched());
    }
    expect_descriptors_closed_once();
}

INSTANTIATE_TEST_SUITE_P(Runs, FailCountDriver,
                         ::testing::Values(DriverCase{"failed_empty_value", false, "", 1, "42"},
                                           DriverCase{"failed_with_value", false, "yes", 1, "42"},
                                           DriverCase{"failed_without_variable", false, std::nullopt, 1, "41"},
                                           DriverCase{"succeeded_with_variable", true, "", 0, "41"}),
                         [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rcs::test
