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
    // Room is kept for the newline; an over-long text is cut, never the line end.
    const std::size_t room = line.size() - 1;

    int used = std::snprintf(line.data(), room, "<%d>", level);
    if (used < 0) {
        return;
    }
    std::size_t length = static_cast<std::size_t>(used) < room ? static_cast<std::size_t>(used) : room - 1;

    va_list args;
    va_start(args, format);
    used = std::vsnprintf(line.data() + length, room - length, format, args);
    va_end(args);
    if (used < 0) {
        return;
    }
    length += static_cast<std::size_t>(used);
    if (length > room - 1) {
        length = room - 1;
    }
    line[length++] = '\n';

    (void)sys.write(STDERR_FILENO, line.data(), length);
}

}  // namespace rcs
