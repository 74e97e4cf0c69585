// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "clock/drift.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>

#include "clock/log.h"
#include "sys/unique_fd.h"

namespace rcs {

static_assert(sizeof(timex::freq) == sizeof(std::int64_t),
              "timex::freq must be 64 bits (build with -D_TIME_BITS=64 on 32-bit targets)");

namespace {

// 2^63: the first value beyond the signed 64-bit range, exactly representable.
constexpr double INT64_LIMIT = 9223372036854775808.0;

}  // namespace

DriftDecision decide_drift(const DriftBuffer& buffer, std::size_t bytes_read) {
    const std::size_t length = bytes_read < DRIFT_READ_MAX ? bytes_read : DRIFT_READ_MAX;
    DriftBuffer text = buffer;
    text[length] = '\0';

    errno = 0;
    char* end = nullptr;
    const double drift_ppm = std::strtod(text.data(), &end);
    const int parse_err = errno;

    if (parse_err == ERANGE) {
        return {DriftAction::refuse, drift_ppm, ERANGE};
    }
    if (length > 0) {
        if (end == text.data()) {
            return {DriftAction::refuse, drift_ppm, EINVAL};
        }
        return {DriftAction::apply, drift_ppm, 0};
    }
    if (parse_err != 0) {
        return {DriftAction::refuse, drift_ppm, parse_err};
    }
    return {DriftAction::short_read, drift_ppm, 0};
}

std::int64_t drift_freq_from_ppm(double correction_ppm) {
    const double product = correction_ppm * FREQ_SCALE;
    if (std::isnan(product)) {
        return 0;
    }
    if (product >= INT64_LIMIT) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (product < -INT64_LIMIT) {
        return std::numeric_limits<std::int64_t>::min();
    }
    // In range now: the conversion truncates toward zero.
    return static_cast<std::int64_t>(product);
}

void apply_drift_correction(Sys& sys) {
    // 1. Open the drift file.
    const SysResult opened = sys.open(DRIFT_FILE_PATH, O_RDONLY);
    if (opened.value < 0) {
        if (opened.err == ENOENT) {
            log_line(sys, LOG_INFO_LEVEL, "No drift file exists, will not adjust the rate in which time progresses");
            return;
        }
        log_line(sys, LOG_ERR_LEVEL, "Failed to open /var/lib/chrony/drift: %s", std::strerror(opened.err));
        return;
    }
    UniqueFd drift(sys, static_cast<int>(opened.value));

    // 2. One read; a short read is not retried.
    DriftBuffer buffer{};
    const SysResult got = sys.read(drift.get(), buffer.data(), DRIFT_READ_MAX);
    if (got.value < 0) {
        log_line(sys, LOG_ERR_LEVEL, "Failed to read /var/lib/chrony/drift: %s", std::strerror(got.err));
        drift.reset();
        return;
    }

    // 3. and 4. Terminate the text, parse its leading number and decide.
    const DriftDecision decision = decide_drift(buffer, static_cast<std::size_t>(got.value));
    if (decision.action == DriftAction::apply) {
        // 5. Apply the negated drift; the line comes before the kernel call.
        const double correction_ppm = -decision.drift_ppm;
        log_line(sys, LOG_INFO_LEVEL, "Adjusting clock frequency by %fppm", correction_ppm);
        timex request{};
        request.modes = ADJ_FREQUENCY;
        request.freq = drift_freq_from_ppm(correction_ppm);
        const SysResult adjusted = sys.adjtimex(&request);
        if (adjusted.value < 0) {
            log_line(sys, LOG_ERR_LEVEL, "Failed to adjust frequency: %s", std::strerror(adjusted.err));
        }
    } else {
        const char* reason = decision.action == DriftAction::short_read ? "short read" : std::strerror(decision.err);
        log_line(sys, LOG_INFO_LEVEL, "Failed to get drift number from /var/lib/chrony/drift: %s", reason);
    }

    // 6. Close; for a file that was only read the result is of no interest.
    drift.reset();
}

}  // namespace rcs
