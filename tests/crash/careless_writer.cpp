// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT
//
// The crash tests' control, never installed: updates the failure counter the
// careless way, in place (truncate, write, close) with no flush at all, and
// prints the same "Updated" line as the real program. The checker must find
// lost or torn values in what a power cut leaves of it.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* COUNTER = "/lib/persistent/var/lib/system/system-status/rtc-fail-count";

}  // namespace

int main() {
    long long value = 0;
    const int in = open(COUNTER, O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        char text[64] = {};
        const ssize_t got = read(in, text, sizeof text - 1);
        if (got > 0) {
            value = std::strtoll(text, nullptr, 10);
        }
        close(in);
    }
    ++value;
    const int out = open(COUNTER, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        (void)std::fprintf(stderr, "<4>careless writer: %s\n", std::strerror(errno));
        return 1;
    }
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%lld", value);
    if (write(out, text, static_cast<std::size_t>(length)) != length) {
        (void)std::fprintf(stderr, "<4>careless writer: %s\n", std::strerror(errno));
    }
    close(out);
    (void)std::fprintf(stderr, "<6>Updated rtc-fail-count to '%lld'\n", value);
    return 1;
}
