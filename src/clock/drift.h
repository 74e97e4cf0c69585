// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// Frequency correction from the NTP daemon's drift file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sys/sys.h"

namespace rcs {

inline constexpr const char* DRIFT_FILE_PATH = "/var/lib/chrony/drift";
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
// - strtod reports the number out of range: refuse with ERANGE;
// - bytes were read and the text begins with a number (leading white space
//   allowed): apply;
// - bytes were read but the text does not begin with a number: refuse with
//   EINVAL, so that a damaged file does not pass itself off as a correction
//   of 0;
// - nothing was read and strtod left an error number: refuse with it;
// - otherwise: short read.
// Touches nothing but errno.
DriftDecision decide_drift(const DriftBuffer& buffer, std::size_t bytes_read);

// `correction_ppm` in the kernel's unit (ppm x FREQ_SCALE), truncated toward
// zero; a product beyond the signed 64-bit range gives the nearest limit and
// NaN gives 0.
std::int64_t drift_freq_from_ppm(double correction_ppm);

}  // namespace rcs
