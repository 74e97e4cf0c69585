// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "clock/drift.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

#include "clock/log.h"
#include "sys/unique_fd.h"

namespace rcs {

// A 32-bit time in the C library's records would end in 2038 (glibc: build with
// -D_TIME_BITS=64 on 32-bit targets).
static_assert(sizeof(std::time_t) == sizeof(std::int64_t), "time_t must be 64 bits");

DriftDecision decide_drift(const DriftBuffer& buffer, std::size_t bytes_read, NumberParser parse) {
    const std::size_t length = bytes_read < DRIFT_READ_MAX ? bytes_read : DRIFT_READ_MAX;
    DriftBuffer text = buffer;
    text[length] = '\0';

    errno = 0;
    char* end = nullptr;
    const double drift_ppm = parse(text.data(), &end);
    const int parse_err = errno;

    // A result below the smallest normal double has underflowed: whether the
    // parser says so is the C library's choice (glibc does for every inexact
    // one, musl not for all), so it is taken as out of range on every one.
    if (parse_err == ERANGE || std::fpclassify(drift_ppm) == FP_SUBNORMAL) {
        return {DriftAction::refuse, drift_ppm, ERANGE};
    }
    if (length > 0) {
        if (end == text.data()) {
            return {DriftAction::refuse, drift_ppm, EINVAL};
        }
        return {DriftAction::apply, drift_ppm, 0};
    }
    // Nothing was read: whatever the parser left in errno for an empty text
    // (glibc nothing, musl EINVAL), the file was short.
    return {DriftAction::short_read, drift_ppm, 0};
}

void apply_drift_correction(Sys& sys) {
    // 1. Open the drift file; only a regular file is read.
    const SysResult opened = sys.open(DRIFT_FILE_PATH, DRIFT_OPEN_FLAGS);
    if (opened.value < 0) {
        if (opened.err == ENOENT) {
            log_line(sys, LOG_INFO_LEVEL, "No drift file exists, will not adjust the rate in which time progresses");
            return;
        }
        log_line(sys, LOG_ERR_LEVEL, "Failed to open %s: %s", DRIFT_FILE_PATH, std::strerror(opened.err));
        return;
    }
    UniqueFd drift(sys, static_cast<int>(opened.value));
    struct stat status {};
    const SysResult examined = sys.fstat(drift.get(), &status);
    if (examined.value < 0) {
        log_line(sys, LOG_ERR_LEVEL, "Failed to open %s: %s", DRIFT_FILE_PATH, std::strerror(examined.err));
        drift.reset();
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        log_line(sys, LOG_ERR_LEVEL, "Failed to open %s: not a regular file", DRIFT_FILE_PATH);
        drift.reset();
        return;
    }

    // 2. One read; a short read is not retried.
    DriftBuffer buffer{};
    const SysResult got = sys.read(drift.get(), buffer.data(), DRIFT_READ_MAX);
    if (got.value < 0) {
        log_line(sys, LOG_ERR_LEVEL, "Failed to read %s: %s", DRIFT_FILE_PATH, std::strerror(got.err));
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
        log_line(sys, LOG_INFO_LEVEL, "Failed to get drift number from %s: %s", DRIFT_FILE_PATH, reason);
    }

    // 6. Close; for a file that was only read the result is of no interest.
    drift.reset();
}

}  // namespace rcs
