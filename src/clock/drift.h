// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// Frequency correction from the NTP daemon's drift file.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <fcntl.h>

#include "sys/sys.h"

namespace rcs {

inline constexpr const char* DRIFT_FILE_PATH = "/var/lib/chrony/drift";
// The directory belongs to the NTP daemon's user: the open neither blocks (a
// FIFO), nor follows a symlink at the last component, nor makes a terminal
// there the controlling one.
inline constexpr int DRIFT_OPEN_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
// Most bytes taken from the file, in one read; the buffer keeps room for the
// terminating zero.
inline constexpr std::size_t DRIFT_READ_MAX = 31;
// The kernel's frequency unit is 2^-16 ppm.
inline constexpr double FREQ_SCALE = 65536.0;

using DriftBuffer = std::array<char, DRIFT_READ_MAX + 1>;

enum class DriftAction {
    apply,       // hand the negated drift value to the kernel
    refuse,      // no change; the reason is the error number `err`
    short_read,  // no change; the file was empty
};

struct DriftDecision {
    DriftAction action;
    double drift_ppm;  // the leading number of the file; meaningful for apply
    int err;           // meaningful for refuse
};

// Sets the kernel clock's frequency offset from the drift file. Advisory:
// every outcome is only reported.
void apply_drift_correction(Sys& sys);

// Reads the leading number of the first `bytes_read` bytes of `buffer` (the
// rest of the buffer is ignored, whatever it holds; a count beyond
// DRIFT_READ_MAX counts as DRIFT_READ_MAX) as strtod does, and decides:
// - strtod reports the number out of range, or it is below the smallest
//   normal double (a subnormal; C libraries differ on reporting those):
//   refuse with ERANGE;
// - bytes were read and the text begins with a number (leading white space
//   allowed): apply;
// - bytes were read but the text does not begin with a number: refuse with
//   EINVAL, so that a damaged file does not pass itself off as a correction
//   of 0;
// - nothing was read: short read, whatever strtod left in errno for the empty
//   text (C libraries differ there).
// Touches nothing but errno. `parse` is strtod; a test may hand in a parser
// that treats errno as another C library's does.
using NumberParser = double (*)(const char* text, char** end);
DriftDecision decide_drift(const DriftBuffer& buffer, std::size_t bytes_read, NumberParser parse = std::strtod);

// `correction_ppm` in the kernel's unit (ppm x FREQ_SCALE) as a `Field`,
// truncated toward zero; a product beyond the field's range gives the nearest
// limit and NaN gives 0.
template <typename Field>
Field drift_freq_as(double correction_ppm) {
    static_assert(std::numeric_limits<Field>::is_signed && std::numeric_limits<Field>::digits <= 63);
    // 2^(bits-1): the first value beyond the range, exactly representable.
    constexpr double FIELD_LIMIT = -static_cast<double>(std::numeric_limits<Field>::min());
    const double product = correction_ppm * FREQ_SCALE;
    if (std::isnan(product)) {
        return 0;
    }
    if (product >= FIELD_LIMIT) {
        return std::numeric_limits<Field>::max();
    }
    if (product < -FIELD_LIMIT) {
        return std::numeric_limits<Field>::min();
    }
    // In range now: the conversion truncates toward zero.
    return static_cast<Field>(product);
}

// The correction for the frequency field of a kernel request, `timex` unless
// another is named: that field is 64 bits wide on 64-bit targets and with
// glibc's 64-bit time on 32-bit ones, but a 32-bit long with musl on a 32-bit
// target (musl widened only the time fields of `timex`), as the 32-bit
// kernel's own field is.
template <typename Request = timex>
decltype(Request::freq) drift_freq_from_ppm(double correction_ppm) {
    return drift_freq_as<decltype(Request::freq)>(correction_ppm);
}

}  // namespace rcs
