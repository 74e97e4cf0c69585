// The persistent count of failed runs.
#pragma once

#include "sys/sys.h"

namespace rcs {

// Adds one to the counter file, replacing it atomically. Reports, never fails
// the run.
void increment_rtc_fail_count(Sys& sys);

}  // namespace rcs
