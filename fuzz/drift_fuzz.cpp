// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// The drift file's leading number: the decision taken on the bytes read and
// the kernel frequency made from it must agree with strtod, called directly,
// and with an exact decimal reading of the product.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock/drift.h"

namespace {

void require(bool agrees, const char* what) {
    if (!agrees) {
        (void)std::fprintf(stderr, "disagreement: %s\n", what);
        std::abort();
    }
}

bool same_double(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

// The kernel value for a correction in ppm: the truncated product printed in
// full, then read back by strtoll, which saturates at the 64-bit limits.
std::int64_t reference_freq(double correction_ppm) {
    const double product = correction_ppm * rcs::FREQ_SCALE;
    if (std::isnan(product)) {
        return 0;
    }
    if (std::isinf(product)) {
        return product > 0 ? INT64_MAX : INT64_MIN;
    }
    char digits[400];  // the largest double has 309 digits
    (void)std::snprintf(digits, sizeof digits, "%.0f", std::trunc(product));
    return std::strtoll(digits, nullptr, 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is the file. What the read did not fill (the rest of the
    // input, else a digit) stays in the buffer, where nothing may look at it.
    const std::size_t bytes_read = std::min(size, rcs::DRIFT_READ_MAX);
    rcs::DriftBuffer buffer{};
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<char>(i < size ? data[i] : '9');
    }

    char text[rcs::DRIFT_READ_MAX + 1] = {};
    std::memcpy(text, data, bytes_read);
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    const int parse_err = errno;

    const rcs::DriftDecision decision = rcs::decide_drift(buffer, bytes_read);
    if (parse_err == ERANGE || std::fpclassify(value) == FP_SUBNORMAL) {
        require(decision.action == rcs::DriftAction::refuse && decision.err == ERANGE, "out of range not refused");
    } else if (bytes_read > 0 && end != text) {
        require(decision.action == rcs::DriftAction::apply, "number not applied");
        require(same_double(decision.drift_ppm, value), "drift value differs from strtod");
        require(rcs::drift_freq_from_ppm(-value) == reference_freq(-value), "kernel frequency of the correction");
    } else if (bytes_read > 0) {
        require(decision.action == rcs::DriftAction::refuse && decision.err == EINVAL, "text without a number");
    } else {
        require(decision.action == rcs::DriftAction::short_read, "empty file");
    }

    // The conversion on its own, for every double the input's bytes can spell.
    if (size >= sizeof(double)) {
        double any = 0;
        std::memcpy(&any, data, sizeof any);
        require(rcs::drift_freq_from_ppm(any) == reference_freq(any), "kernel frequency of an arbitrary double");
    }
    return 0;
}
