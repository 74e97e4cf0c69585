// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// One message line on standard error: "<level>text\n", written with a single
// write(2) so that a line is never torn. Write failures are ignored.
#pragma once

#include "sys/sys.h"

namespace rcs {

inline constexpr int LOG_ERR_LEVEL = 3;
inline constexpr int LOG_WARNING_LEVEL = 4;
inline constexpr int LOG_INFO_LEVEL = 6;

void log_line(Sys& sys, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace rcs
