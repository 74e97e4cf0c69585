// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "sys/unique_fd.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/sim_sys.h"

namespace rcs::test {
namespace {

using ::testing::IsEmpty;

// The owner closes its descriptor once, whichever way it is given up; an
// emptied or moved-from owner closes nothing and never reaches the kernel.
TEST(UniqueFd, ClosesOnceAndAnEmptyOwnerClosesNothing) {
    SimSys sys;
    sys.map_dir("/sim", "/dev");
    const SysResult opened = sys.open("/sim/null", O_RDONLY);
    ASSERT_GE(opened.value, 0);
    {
        UniqueFd first(sys, static_cast<int>(opened.value));
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.is_open());  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(first.close().err, EBADF);

        const SysResult closed = second.close();
        EXPECT_EQ(closed.value, 0);
        EXPECT_EQ(closed.err, 0);
        const SysResult again = second.close();
        EXPECT_EQ(again.value, -1);
        EXPECT_EQ(again.err, EBADF);
    }
    EXPECT_EQ(sys.count("close"), 1);
    EXPECT_THAT(sys.open_fds, IsEmpty());
    EXPECT_THAT(sys.bad_closes, IsEmpty());
}

}  // namespace
}  // namespace rcs::test
