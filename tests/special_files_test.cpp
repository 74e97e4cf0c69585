// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// Every file type at each of the program's paths: what is read, what is
// refused, what is reported, and that nothing blocks or stays open.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "clock/clock_sync.h"
#include "clock/drift.h"
#include "failrecord/fail_count.h"
#include "sim/sim_sys.h"
#include "sim/temp_dir.h"

namespace rcs::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The file type that make_node puts at the path under test. The link_to_ kinds are separate values
// because the outcome depends on how the program opens the path: the drift file is opened with
// O_NOFOLLOW, so a link to a perfectly good regular file is refused there, while the counter and
// the RTC are reached through links.
enum class Kind {
    regular,
    fifo,
    socket,
    directory,
    char_device,
    link_to_regular,
    link_to_fifo,
    link_to_socket,
    link_to_directory,
    link_to_char_device,
};

// Selects the program path under test, and with it the function called, the contents written
// beforehand and the exact open flags expected in the test's switch.
enum class Where { drift, counter, rtc };

// What the counter file is after the run.
enum class Counter { not_checked, directory, one, forty_two };

struct SpecialCase {
    // Also becomes the suffix of the generated test name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char* name;
    Where where;
    Kind kind;
    // The whole log of the run, in order; an extra, missing or reordered line fails the test.
    std::vector<std::string> lines;
    bool read;  // the program reads from the descriptor it opened there
    Counter counter;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// SpecialCase. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }  // NOLINT(readability-identifier-naming)

// The fixture starts both the RTC and the realtime clock at this second, so the two agree at the
// origin of the simulation.
constexpr std::int64_t RTC_START = 1900000000;
// The drift file holds 12.5 and the correction has the opposite sign: -12.5 ppm.
const char* const ADJUSTED = "<6>Adjusting clock frequency by -12.500000ppm";
// The open itself succeeded here, as it does for a FIFO, a directory or a device; the refusal
// comes from checking the file type afterwards.
const char* const DRIFT_NOT_REGULAR = "<3>Failed to open /var/lib/chrony/drift: not a regular file";
// ENXIO, which is what open() gives for a socket in the file system, so this fails before any type
// check.
const char* const DRIFT_NO_DEVICE = "<3>Failed to open /var/lib/chrony/drift: No such device or address";
// ELOOP, the result of O_NOFOLLOW when the last part of the path is a symlink, whatever it points
// at.
const char* const DRIFT_LINK = "<3>Failed to open /var/lib/chrony/drift: Too many levels of symbolic links";
const char* const RESET = "<4>Could not read rtc-sync-fail counter, resetting to 1";
const char* const UPDATED_1 = "<6>Updated rtc-fail-count to '1'";
const char* const UPDATED_42 = "<6>Updated rtc-fail-count to '42'";
const char* const RENAME_ONTO_DIR = "<4>Failed to rename() temporary file: Is a directory";
const char* const NO_DRIFT = "<6>No drift file exists, will not adjust the rate in which time progresses";
const char* const RTC_NOT_A_DEVICE = "<3>Failed to read from RTC: Inappropriate ioctl for device";
const char* const RTC_NO_DEVICE = "<3>Failed to open /dev/rtc0: No such device or address";
// A failed run with the counter on: the counter goes from 41 to 42.
const std::vector<std::string> RTC_READ_FAILS = {NO_DRIFT, RTC_NOT_A_DEVICE, UPDATED_42};
// Differs from RTC_READ_FAILS in where the run stops: a socket already fails at open(), whereas
// the other kinds open and then reject the RTC request with ENOTTY.
const std::vector<std::string> RTC_OPEN_FAILS = {NO_DRIFT, RTC_NO_DEVICE, UPDATED_42};

// Declared ahead because make_link and make_node call each other. The recursion ends after one
// step, since make_link is handed a kind that is not itself a link.
bool make_node(Kind kind, const std::string& path, const std::string& text);

// A symlink at `path` to a new node of `kind` beside it.
bool make_link(Kind kind, const std::string& path, const std::string& text) {
    // The target shares the directory of the link. Its suffix must not contain ".tmp", or the
    // search for leftover temporary files in the counter's directory would report it.
    const std::string target = path + ".target";
    return make_node(kind, target, text) && ::symlink(target.c_str(), path.c_str()) == 0;
}

// Creates a node of `kind` at `path`; a symlink points at a node of the
// linked kind beside it (a character device: the machine's /dev/zero). A
// regular file holds `text`.
bool make_node(Kind kind, const std::string& path, const std::string& text) {
    switch (kind) {
        case Kind::regular: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            // close() comes first in the expression so that the descriptor is released even when
            // the write was short. If open() failed, close(-1) fails as well and the result is
            // false.
            return ::close(fd) == 0 && written;
        }
        case Kind::fifo:
            return ::mkfifo(path.c_str(), 0644) == 0;
        case Kind::socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The >= keeps one byte free for the terminating null that the memcpy below copies
            // along with the path.
            if (path.size() >= sizeof(address.sun_path)) {
                return false;
            }
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            // Closing the socket does not remove its name from the file system, so a socket node
            // that nobody listens on stays at the path.
            return ::close(fd) == 0 && bound;
        }
        case Kind::directory:
            return ::mkdir(path.c_str(), 0755) == 0;
        case Kind::char_device:
            return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;  // as /dev/zero
        case Kind::link_to_regular:
            return make_link(Kind::regular, path, text);
        case Kind::link_to_fifo:
            return make_link(Kind::fifo, path, text);
        case Kind::link_to_socket:
            return make_link(Kind::socket, path, text);
        case Kind::link_to_directory:
            return make_link(Kind::directory, path, text);
        case Kind::link_to_char_device:
            return ::symlink("/dev/zero", path.c_str()) == 0;
    }
    // Reached only for a value outside the enumerators; without it the function could run off its
    // end without returning a value.
    return false;
}

class SpecialFile : public ::testing::TestWithParam<SpecialCase> {
protected:
    void SetUp() override {
        // Short: a socket's path must fit its address.
        std::string pattern = "/tmp/rcs_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Set only once the directory exists. If mkdtemp fails, root_ stays empty and TearDown has
        // nothing to remove.
        root_ = pattern;
        ASSERT_EQ(::mkdir((root_ + "/chrony").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((root_ + "/status").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((root_ + "/dev").c_str(), 0755), 0);
        sys_.map_dir("/var/lib/chrony", root_ + "/chrony");
        sys_.map_dir(FAIL_COUNT_DIR, root_ + "/status");
        sys_.rtc_ticking(RTC_START, 370 * NS_PER_MS);
        sys_.set_realtime(RTC_START);
    }

    // remove_tree does not follow symlinks, so a link to /dev/zero is itself deleted and its
    // target is left alone.
    void TearDown() override { remove_tree(root_); }

    // Collects the flags of every recorded open of the path, in call order and whatever its
    // result. Comparing the list with a single element therefore also proves that the path was
    // opened exactly once.
    [[nodiscard]] std::vector<int> open_flags(const std::string& program_path) const {
        std::vector<int> flags;
        for (const Call& call : sys_.calls) {
            if (call.name == "open" && call.path == program_path) {
                flags.push_back(call.flags);
            }
        }
        return flags;
    }

    // Whether the program read from the descriptor it got for `program_path`
    // while it held it (a number is used again once closed).
    [[nodiscard]] bool read_from(const std::string& program_path) const {
        // Negative until an open of the path has yielded a descriptor; a failed open leaves it
        // negative and the search goes on.
        int fd = -1;
        for (const Call& call : sys_.calls) {
            if (fd < 0 && call.name == "open" && call.path == program_path) {
                fd = static_cast<int>(call.value);
            } else if (fd >= 0 && call.fd == fd) {
                if (call.name == "read") {
                    return true;
                }
                // Ends the search at the first close. If the path was opened as 5 and closed, a
                // later read on 5 belongs to another file and must not count.
                if (call.name == "close") {
                    return false;
                }
            }
        }
        // The path was never opened successfully, or its descriptor was neither read nor closed.
        return false;
    }

    SimSys sys_;
    std::string root_;
};

TEST_P(SpecialFile, RefusesWhatIsNotARegularFileWithoutBlockingOrReading) {
    const SpecialCase& c = GetParam();
    if ((c.kind == Kind::char_device || c.kind == Kind::link_to_char_device) && ::geteuid() != 0) {
        GTEST_SKIP() << "making a device node takes root";
    }
    const std::string counter_real = root_ + "/status/rtc-fail-count";
    std::string program_path;
    switch (c.where) {
        case Where::drift:
            program_path = DRIFT_FILE_PATH;
            ASSERT_TRUE(make_node(c.kind, root_ + "/chrony/drift", "12.5\n")) << std::strerror(errno);
            apply_drift_correction(sys_);
            EXPECT_THAT(open_flags(program_path), ElementsAreArray({O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY}));
            // A correction is requested exactly when the file was read, so c.read serves as the
            // expected count too.
            EXPECT_EQ(sys_.adjtimex_requests.size(), c.read ? 1U : 0U);
            break;
        case Where::counter:
            program_path = FAIL_COUNT_PATH;
            ASSERT_TRUE(make_node(c.kind, counter_real, "41")) << std::strerror(errno);
            increment_rtc_fail_count(sys_);
            // No O_NOFOLLOW, unlike the drift file: a counter that is a link to a regular file
            // holding 41 is read and becomes 42.
            EXPECT_THAT(open_flags(program_path), ElementsAreArray({O_RDONLY | O_NONBLOCK | O_NOCTTY}));
            break;
        case Where::rtc:
            program_path = RTC_DEVICE_PATH;
            ASSERT_TRUE(make_node(c.kind, root_ + "/dev/rtc0", "")) << std::strerror(errno);
            // Seeded so that the failed run has something to count: 41 must become 42. No drift
            // file is made, which is why the expected log begins with NO_DRIFT.
            ASSERT_TRUE(make_node(Kind::regular, counter_real, "41"));
            sys_.map_file(RTC_DEVICE_PATH, root_ + "/dev/rtc0");
            sys_.env[RTC_FAIL_LOG_PERSISTENT] = "1";
            EXPECT_EQ(run_clock_sync(sys_), 1);
            // A run that cannot read the RTC must leave the system clock unset.
            EXPECT_THAT(sys_.clock_sets, IsEmpty());
            EXPECT_THAT(open_flags(program_path), ElementsAreArray({O_RDONLY | O_NONBLOCK}));
            break;
    }

    EXPECT_THAT(sys_.log_lines(), ElementsAreArray(c.lines));
    // False for every RTC case even when the open succeeds, because the time is asked for by ioctl
    // and not by read().
    EXPECT_EQ(read_from(program_path), c.read);
    EXPECT_THAT(sys_.blocking_opens, IsEmpty());
    EXPECT_THAT(sys_.open_fds, IsEmpty());
    EXPECT_THAT(sys_.bad_closes, IsEmpty());

    if (c.counter != Counter::not_checked) {
        struct stat status {};
        // lstat, not stat, so that the entry itself is examined. The rename replaces a symlink
        // rather than its target, so even the link cases must end with a regular file here.
        ASSERT_EQ(::lstat(counter_real.c_str(), &status), 0);
        if (c.counter == Counter::directory) {
            // rename() cannot put a file over a directory, so the directory must still be there;
            // the check for leftover temporary files below applies to this case as well.
            EXPECT_TRUE(S_ISDIR(status.st_mode));
        } else {
            ASSERT_TRUE(S_ISREG(status.st_mode));
            std::array<char, 16> text{};
            const int fd = ::open(counter_real.c_str(), O_RDONLY);
            const ssize_t got = ::read(fd, text.data(), text.size());
            ::close(fd);
            // A failed read gives -1, which would turn into a huge length; clamped to 0 it becomes
            // an empty string and the comparison fails normally. The match is exact, so a trailing
            // newline in the counter would fail.
            EXPECT_EQ(std::string(text.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
                      c.counter == Counter::one ? "1" : "42");
        }
        // No temporary file is left behind.
        for (const std::string& name : dir_names(root_ + "/status")) {
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        }
    }
}

// Must stay below the line lists it copies: objects in one source file are initialized in order of
// definition, and RTC_READ_FAILS and RTC_OPEN_FAILS would otherwise still be empty.
const std::vector<SpecialCase> special_cases = {
    // The drift file: read only when a regular file is there; a symlink is not followed.
    {"drift_regular", Where::drift, Kind::regular, {ADJUSTED}, true, Counter::not_checked},
    {"drift_fifo", Where::drift, Kind::fifo, {DRIFT_NOT_REGULAR}, false, Counter::not_checked},
    {"drift_socket", Where::drift, Kind::socket, {DRIFT_NO_DEVICE}, false, Counter::not_checked},
    {"drift_directory", Where::drift, Kind::directory, {DRIFT_NOT_REGULAR}, false, Counter::not_checked},
    {"drift_char_device", Where::drift, Kind::char_device, {DRIFT_NOT_REGULAR}, false, Counter::not_checked},
    {"drift_link_to_regular", Where::drift, Kind::link_to_regular, {DRIFT_LINK}, false, Counter::not_checked},
    {"drift_link_to_fifo", Where::drift, Kind::link_to_fifo, {DRIFT_LINK}, false, Counter::not_checked},
    {"drift_link_to_socket", Where::drift, Kind::link_to_socket, {DRIFT_LINK}, false, Counter::not_checked},
    {"drift_link_to_directory", Where::drift, Kind::link_to_directory, {DRIFT_LINK}, false, Counter::not_checked},
    {"drift_link_to_char_device", Where::drift, Kind::link_to_char_device, {DRIFT_LINK}, false, Counter::not_checked},
    // The counter: anything but a regular file is unreadable and replaced by
    // the rename; a directory makes the rename fail.
    {"counter_regular", Where::counter, Kind::regular, {UPDATED_42}, true, Counter::forty_two},
    {"counter_fifo", Where::counter, Kind::fifo, {RESET, UPDATED_1}, false, Counter::one},
    {"counter_socket", Where::counter, Kind::socket, {RESET, UPDATED_1}, false, Counter::one},
    {"counter_directory", Where::counter, Kind::directory, {RESET, RENAME_ONTO_DIR}, false, Counter::directory},
    {"counter_char_device", Where::counter, Kind::char_device, {RESET, UPDATED_1}, false, Counter::one},
    {"counter_link_to_regular", Where::counter, Kind::link_to_regular, {UPDATED_42}, true, Counter::forty_two},
    {"counter_link_to_fifo", Where::counter, Kind::link_to_fifo, {RESET, UPDATED_1}, false, Counter::one},
    {"counter_link_to_socket", Where::counter, Kind::link_to_socket, {RESET, UPDATED_1}, false, Counter::one},
    {"counter_link_to_directory", Where::counter, Kind::link_to_directory, {RESET, UPDATED_1}, false, Counter::one},
    {"counter_link_to_char_device", Where::counter, Kind::link_to_char_device, {RESET, UPDATED_1}, false, Counter::one},
    // The RTC: whatever is there is opened without blocking; only a real RTC
    // answers the read-time request. The failed run is counted.
    {"rtc_regular", Where::rtc, Kind::regular, RTC_READ_FAILS, false, Counter::forty_two},
    {"rtc_fifo", Where::rtc, Kind::fifo, RTC_READ_FAILS, false, Counter::forty_two},
    {"rtc_socket", Where::rtc, Kind::socket, RTC_OPEN_FAILS, false, Counter::forty_two},
    {"rtc_directory", Where::rtc, Kind::directory, RTC_READ_FAILS, false, Counter::forty_two},
    {"rtc_char_device", Where::rtc, Kind::char_device, RTC_READ_FAILS, false, Counter::forty_two},
    {"rtc_link_to_regular", Where::rtc, Kind::link_to_regular, RTC_READ_FAILS, false, Counter::forty_two},
    {"rtc_link_to_fifo", Where::rtc, Kind::link_to_fifo, RTC_READ_FAILS, false, Counter::forty_two},
    {"rtc_link_to_socket", Where::rtc, Kind::link_to_socket, RTC_OPEN_FAILS, false, Counter::forty_two},
    {"rtc_link_to_directory", Where::rtc, Kind::link_to_directory, RTC_READ_FAILS, false, Counter::forty_two},
    {"rtc_link_to_char_device", Where::rtc, Kind::link_to_char_device, RTC_READ_FAILS, false, Counter::forty_two},
};

INSTANTIATE_TEST_SUITE_P(Types, SpecialFile, ::testing::ValuesIn(special_cases),
                         [](const ::testing::TestParamInfo<SpecialCase>& info) {
                             // Names the tests after the table entries instead of their index, so
                             // a case keeps its name when others are added before it.
                             return std::string(info.param.name);
                         });

// Directories on the way are followed: a symlinked drift directory, as on
// devices with a read-only root, still gives its correction.
TEST_F(SpecialFile, SymlinkedDriftDirectoryIsFollowed) {
    // This test and the next use the fixture without a parameter, so they must not call
    // GetParam().
    ASSERT_TRUE(make_node(Kind::regular, root_ + "/chrony/drift", "12.5\n"));
    ASSERT_EQ(::symlink((root_ + "/chrony").c_str(), (root_ + "/chrony-link").c_str()), 0);
    // Only a directory part of the path is a link now. O_NOFOLLOW concerns the last part alone, so
    // the regular file behind the link still opens.
    sys_.map_dir("/var/lib/chrony", root_ + "/chrony-link");

    apply_drift_correction(sys_);

    EXPECT_THAT(sys_.log_lines(), ElementsAreArray({ADJUSTED}));
    ASSERT_EQ(sys_.adjtimex_requests.size(), 1U);
    EXPECT_THAT(sys_.open_fds, IsEmpty());
}

// The status query after the open fails: reported like a failed open, and the
// descriptor is closed without a read.
TEST_F(SpecialFile, FailedStatusQueryOfTheDriftFileIsAnOpenFailure) {
    ASSERT_TRUE(make_node(Kind::regular, root_ + "/chrony/drift", "12.5\n"));
    // With no call number given, every fstat fails. The file itself is a valid one, so the
    // injected error is the sole reason for refusing it.
    sys_.fail("fstat", EIO);

    apply_drift_correction(sys_);

    EXPECT_THAT(sys_.log_lines(), ElementsAreArray({"<3>Failed to open /var/lib/chrony/drift: Input/output error"}));
    EXPECT_FALSE(read_from(DRIFT_FILE_PATH));
    // Together with the next check this shows the descriptor was closed once: not left open, and
    // not closed again afterwards.
    EXPECT_THAT(sys_.open_fds, IsEmpty());
    EXPECT_THAT(sys_.bad_closes, IsEmpty());
}

}  // namespace
}  // namespace rcs::test
