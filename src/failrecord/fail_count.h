// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// The persistent count of failed runs.
//
// The counter file is never changed in place: the new value goes to a
// temporary file in the same directory, which is flushed, renamed over the old
// file, and then the directory is flushed, so that a power cut at any instant
// leaves either the old count or the new one.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "sys/sys.h"
#include "sys/unique_fd.h"

namespace rcs {

// The directory must exist; it is never created here.
inline constexpr const char* FAIL_COUNT_DIR = "/lib/persistent/var/lib/system/system-status";
inline constexpr const char* FAIL_COUNT_PATH = "/lib/persistent/var/lib/system/system-status/rtc-fail-count";
// The six trailing X are replaced by mkstemp in a writable copy.
inline constexpr char FAIL_COUNT_TEMPLATE[] = "/lib/persistent/var/lib/system/system-status/rtc-fail-count.tmpXXXXXX";
// Buffer for the counter's first line: at most 63 characters are read.
inline constexpr std::size_t FAIL_COUNT_LINE_MAX = 64;
// The creation mask set before mkstemp, and the permissions of the new file.
inline constexpr mode_t FAIL_COUNT_MODE = 0644;

// Adds one to the counter file, replacing it atomically. Every failure is a
// warning; nothing here changes the outcome of the run.
void increment_rtc_fail_count(Sys& sys);

// Flushes the descriptor in `slot` to storage, then closes it. Returns 0 on
// success and 1 on failure, with a warning naming `label`. A failed flush
// leaves the descriptor open in `slot`; once the close has been tried the slot
// is empty, whether or not the close succeeded.
int fsync_and_close(Sys& sys, UniqueFd& slot, const char* label);

// Reads the counter's first line as the scanf family's "%zi" does (the C23
// form, which knows 0b): leading white space skipped, an optional sign, then
// 0x or 0X for hexadecimal, 0b or 0B for binary, a leading 0 for octal and
// decimal otherwise; whatever follows the number is ignored. As in the C
// library, a prefix with no digit after it reads as the 0 it starts with
// ("0x" is 0). A number too large for 64 bits reads as INT64_MAX.
//
// Returns true and stores the number in `value` only when a number was
// converted and it is not negative; otherwise `value` is left alone.
bool parse_fail_count(const char* line, std::int64_t* value);

}  // namespace rcs
