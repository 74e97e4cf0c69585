// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "clock/clock_sync.h"
#include "sys/real_sys.h"

// Takes no arguments; any given are ignored.
int main() {
    rcs::RealSys sys;
    return rcs::run_clock_sync(sys);
}
