// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// The counter's first line: parse_fail_count must read it exactly as a plain
// reading of C23's "%zi" does (strtol's subject sequence with base 0, plus the
// 0b prefix), keeping only a non-negative number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "failrecord/fail_count.h"

namespace {

void require(bool agrees, const char* what, const char* line) {
    if (!agrees) {
        (void)std::fprintf(stderr, "disagreement: %s on line \"%s\"\n", what, line);
        std::abort();
    }
}

// The digit's value in any base up to 16; 16 for anything else.
unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a') + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A') + 10;
    }
    return 16;
}

// Returns whether the line holds a usable (converted, non-negative) count.
bool reference_count(const char* line, std::int64_t* count) {
    const char* p = line;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // A prefix counts only with a digit of its base after it; otherwise the
    // subject sequence is the 0 alone.
    unsigned base = 10;
    if (p[0] == '0') {
        if ((p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
            base = 16;
            p += 2;
        } else if ((p[1] == 'b' || p[1] == 'B') && digit_value(p[2]) < 2) {
            base = 2;
            p += 2;
        } else {
            base = 8;
        }
    }
    if (digit_value(*p) >= base) {
        return false;  // nothing converted
    }
    std::uint64_t magnitude = 0;
    bool too_large = false;
    for (; digit_value(*p) < base; ++p) {
        const unsigned digit = digit_value(*p);
        if (magnitude > (UINT64_MAX - digit) / base) {
            too_large = true;
        } else {
            magnitude = magnitude * base + digit;
        }
    }
    too_large = too_large || magnitude > static_cast<std::uint64_t>(INT64_MAX);
    if (negative && (too_large || magnitude != 0)) {
        return false;  // a negative count ("-0" is 0)
    }
    *count = too_large ? INT64_MAX : static_cast<std::int64_t>(magnitude);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is the file; the line is what fgets takes from it into the
    // 64-byte buffer: at most 63 bytes, up to and including the first newline.
    char line[rcs::FAIL_COUNT_LINE_MAX] = {};
    for (std::size_t i = 0; i < size && i + 1 < sizeof line; ++i) {
        line[i] = static_cast<char>(data[i]);
        if (line[i] == '\n') {
            break;
        }
    }

    std::int64_t expected = -7;
    const bool expected_usable = reference_count(line, &expected);
    std::int64_t value = -7;
    const bool usable = rcs::parse_fail_count(line, &value);
    require(usable == expected_usable, "usable", line);
    require(value == expected, usable ? "value" : "value changed on a refused line", line);
    return 0;
}
