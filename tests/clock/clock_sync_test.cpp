#include "clock/clock_sync.h"

#include <gtest/gtest.h>

#include "sim/sim_sys.h"

namespace rcs::test {
namespace {

TEST(ClockSync, Placeholder) {
    SimSys sys;
    sys.rtc_ticking(1900000000, 370 * NS_PER_MS);
    sys.set_realtime(1900000000);
    EXPECT_EQ(run_clock_sync(sys), 0);
}

}  // namespace
}  // namespace rcs::test
