// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "clock/log.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/sim_sys.h"

namespace rcs::test {
namespace {

using ::testing::ElementsAre;

TEST(LogLine, WritesEachLineWithItsLevelInOneWrite) {
    SimSys sys;
    log_line(sys, LOG_ERR_LEVEL, "Failed to open %s: %s", "/dev/rtc0", "No such file or directory");
    log_line(sys, LOG_INFO_LEVEL, "Updated rtc-fail-count to '%zi'", static_cast<ssize_t>(42));

    EXPECT_EQ(sys.stderr_text,
              "<3>Failed to open /dev/rtc0: No such file or directory\n<6>Updated rtc-fail-count to '42'\n");
    EXPECT_EQ(sys.count("write"), 2);
}

TEST(LogLine, OverlongTextIsCutButKeepsItsLineEnd) {
    SimSys sys;
    const std::string text(2000, 'x');
    log_line(sys, LOG_WARNING_LEVEL, "%s", text.c_str());

    ASSERT_EQ(sys.count("write"), 1);
    ASSERT_FALSE(sys.stderr_text.empty());
    EXPECT_EQ(sys.stderr_text.back(), '\n');
    EXPECT_EQ(sys.stderr_text.rfind("<4>xxx", 0), 0U);
    EXPECT_THAT(sys.log_lines(), ElementsAre(::testing::SizeIs(sys.stderr_text.size() - 1)));
}

}  // namespace
}  // namespace rcs::test
