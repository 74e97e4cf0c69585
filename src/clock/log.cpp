// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "clock/log.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include <unistd.h>

namespace rcs {

namespace {

constexpr std::size_t LOG_LINE_MAX = 512;

}  // namespace

void log_line(Sys& sys, int level, const char* format, ...) {
    std::array<char, LOG_LINE_MAX> line{};
    // The last byte is kept for the newline: an over-long text is cut, the line end never.
    const std::size_t text_room = line.size() - 1;

    const int prefix = std::snprintf(line.data(), text_room, "<%d>", level);
    if (prefix < 0) {
        return;
    }
    va_list args;
    va_start(args, format);
    const int text = std::vsnprintf(line.data() + prefix, text_room - static_cast<std::size_t>(prefix), format, args);
    va_end(args);
    if (text < 0) {
        return;
    }
    std::size_t length = static_cast<std::size_t>(prefix) + static_cast<std::size_t>(text);
    if (length > text_room - 1) {
        length = text_room - 1;  // vsnprintf kept a terminating zero there
    }
    line[length++] = '\n';

    (void)sys.write(STDERR_FILENO, line.data(), length);
}

}  // namespace rcs
