// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "failrecord/fail_count.h"

#include <array>
#include <charconv>
#include <cinttypes>
#include <cstring>
#include <limits>

#include <fcntl.h>

#include "clock/log.h"

namespace rcs {

namespace {

constexpr std::int64_t FAIL_COUNT_LIMIT = std::numeric_limits<std::int64_t>::max();
// The value stored when there is no usable count yet.
constexpr std::int64_t FIRST_FAIL_COUNT = 1;
// Room for the decimal text of any signed 64-bit value, without a terminator.
constexpr std::size_t FAIL_COUNT_TEXT_MAX = std::numeric_limits<std::int64_t>::digits10 + 2;

// White space as the C locale's isspace() knows it.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The value of `c` as a digit of any base up to 16, or -1.
int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads the first line of the counter file (at most 63 characters) and
// converts it. False when the file cannot be opened or read, is empty, or does
// not hold a usable count.
bool read_fail_count(Sys& sys, std::int64_t* stored) {
    const SysResult opened = sys.open(FAIL_COUNT_PATH, O_RDONLY);
    if (opened.value < 0) {
        return false;
    }
    UniqueFd file(sys, static_cast<int>(opened.value));
    std::array<char, FAIL_COUNT_LINE_MAX> line{};
    const SysResult got = sys.read(file.get(), line.data(), line.size() - 1);
    // The file was only read: how its close went is of no interest.
    file.reset();
    if (got.value <= 0) {
        return false;
    }
    const auto length = static_cast<std::size_t>(got.value);
    line.at(length) = '\0';
    if (auto* line_end = static_cast<char*>(std::memchr(line.data(), '\n', length)); line_end != nullptr) {
        *line_end = '\0';
    }
    return parse_fail_count(line.data(), stored);
}

// Step 1: the value to store. A missing counter (or one whose status cannot be
// had) starts at 1 without a word; an unreadable one is reset to 1.
std::int64_t next_fail_count(Sys& sys) {
    struct stat status {};
    if (sys.stat(FAIL_COUNT_PATH, &status).value < 0) {
        return FIRST_FAIL_COUNT;
    }
    std::int64_t stored = 0;
    if (!read_fail_count(sys, &stored)) {
        log_line(sys, LOG_WARNING_LEVEL, "Could not read rtc-sync-fail counter, resetting to %" PRId64,
                 FIRST_FAIL_COUNT);
        return FIRST_FAIL_COUNT;
    }
    // The count saturates: wrapping would store a negative number, which the
    // next run would throw away as unreadable.
    return stored < FAIL_COUNT_LIMIT ? stored + 1 : FAIL_COUNT_LIMIT;
}

// Where a failed update picks up; each stage falls through to the next.
enum class CleanupStage { close_temp, remove_temp, release };

void clean_up(Sys& sys, CleanupStage stage, UniqueFd& slot, const char* temp_path) {
    switch (stage) {
        case CleanupStage::close_temp:
            // The temporary file is being abandoned: how its close went is of
            // no interest.
            slot.reset();
            [[fallthrough]];
        case CleanupStage::remove_temp:
            if (const SysResult removed = sys.unlink(temp_path); removed.value < 0) {
                log_line(sys, LOG_WARNING_LEVEL, "Failed to unlink() temporary file: %s", std::strerror(removed.err));
            }
            [[fallthrough]];
        case CleanupStage::release:
            // The counter text lives on the caller's stack: nothing to free.
            break;
    }
}

}  // namespace

bool parse_fail_count(const char* line, std::int64_t* value) {
    const char* cursor = line;
    while (is_c_space(*cursor)) {
        ++cursor;
    }

    bool negative = false;
    if (*cursor == '+' || *cursor == '-') {
        negative = *cursor == '-';
        ++cursor;
    }

    // The 0 of a prefix is itself a converted digit.
    bool converted = false;
    int base = 10;
    if (*cursor == '0') {
        converted = true;
        ++cursor;
        if (*cursor == 'x' || *cursor == 'X') {
            base = 16;
            ++cursor;
        } else if (*cursor == 'b' || *cursor == 'B') {
            base = 2;
            ++cursor;
        } else {
            base = 8;
        }
    }

    // The magnitude stops at the limit; further digits are still consumed.
    std::int64_t magnitude = 0;
    for (int digit = digit_value(*cursor); digit >= 0 && digit < base; digit = digit_value(*++cursor)) {
        converted = true;
        if (magnitude > (FAIL_COUNT_LIMIT - digit) / base) {
            magnitude = FAIL_COUNT_LIMIT;
        } else {
            magnitude = magnitude * base + digit;
        }
    }

    if (!converted || (negative && magnitude != 0)) {
        return false;
    }
    *value = magnitude;
    return true;
}

int fsync_and_close(Sys& sys, UniqueFd& slot, const char* label) {
    const SysResult synced = sys.fsync(slot.get());
    if (synced.value < 0) {
        log_line(sys, LOG_WARNING_LEVEL, "Could not sync() %s: %s", label, std::strerror(synced.err));
        return 1;
    }
    const SysResult closed = slot.close();
    if (closed.value < 0) {
        log_line(sys, LOG_WARNING_LEVEL, "Could not close() %s: %s", label, std::strerror(closed.err));
        return 1;
    }
    return 0;
}

void increment_rtc_fail_count(Sys& sys) {
    // 1. The new value.
    const std::int64_t new_value = next_fail_count(sys);

    // 2. The temporary file is created with no permission bits at all until
    // fchmod gives it its own. The mask is not restored; the old one is of no
    // interest.
    (void)sys.umask(FAIL_COUNT_MODE);

    // 3. The temporary file, next to the counter so that the rename is atomic.
    std::array<char, sizeof(FAIL_COUNT_TEMPLATE)> temp_path{};
    std::memcpy(temp_path.data(), FAIL_COUNT_TEMPLATE, sizeof(FAIL_COUNT_TEMPLATE));
    const SysResult created = sys.mkstemp(temp_path.data());
    if (created.value < 0) {
        log_line(sys, LOG_WARNING_LEVEL, "Could not create temporary file: %s", std::strerror(created.err));
        return;
    }
    // Holds the temporary file's descriptor, later the directory's.
    UniqueFd slot(sys, static_cast<int>(created.value));

    // 4. The text, in a buffer that always fits it: this step cannot fail.
    std::array<char, FAIL_COUNT_TEXT_MAX> text{};
    const std::to_chars_result formatted = std::to_chars(text.data(), text.data() + text.size(), new_value);
    const std::int64_t text_length = formatted.ptr - text.data();

    // 5. One write; a short one is not retried.
    const SysResult written = sys.write(slot.get(), text.data(), static_cast<std::size_t>(text_length));
    if (written.value != text_length) {
        log_line(sys, LOG_WARNING_LEVEL, "Could not write temporary file: %s",
                 written.value < 0 ? std::strerror(written.err) : "short write");
        clean_up(sys, CleanupStage::close_temp, slot, temp_path.data());
        return;
    }

    // 6. Its permissions, now that its content is written.
    const SysResult chmodded = sys.fchmod(slot.get(), FAIL_COUNT_MODE);
    if (chmodded.value < 0) {
        log_line(sys, LOG_WARNING_LEVEL, "Could not write chmod() temporary file: %s", std::strerror(chmodded.err));
        clean_up(sys, CleanupStage::close_temp, slot, temp_path.data());
        return;
    }

    // 7. After a failed flush the slot still holds the descriptor.
    if (fsync_and_close(sys, slot, "temporary file") != 0) {
        clean_up(sys, slot.is_open() ? CleanupStage::close_temp : CleanupStage::remove_temp, slot, temp_path.data());
        return;
    }

    // 8. Once renamed, the temporary name is gone and the new count is in
    // place: a later failure leaves it there.
    const SysResult renamed = sys.rename(temp_path.data(), FAIL_COUNT_PATH);
    if (renamed.value < 0) {
        log_line(sys, LOG_WARNING_LEVEL, "Failed to rename() temporary file: %s", std::strerror(renamed.err));
        clean_up(sys, CleanupStage::remove_temp, slot, temp_path.data());
        return;
    }

    // 9. The directory entry is durable only once the directory is flushed.
    const SysResult dir_opened = sys.open(FAIL_COUNT_DIR, O_RDONLY);
    if (dir_opened.value < 0) {
        log_line(sys, LOG_WARNING_LEVEL, "Failed to open directory: %s", std::strerror(dir_opened.err));
        clean_up(sys, CleanupStage::release, slot, temp_path.data());
        return;
    }
    slot = UniqueFd(sys, static_cast<int>(dir_opened.value));

    // 10. After a failed flush the directory is closed here.
    if (fsync_and_close(sys, slot, "persistent directory") != 0) {
        slot.reset();
        clean_up(sys, CleanupStage::release, slot, temp_path.data());
        return;
    }

    // 11. Reported only once the new count is durable.
    log_line(sys, LOG_INFO_LEVEL, "Updated rtc-fail-count to '%" PRId64 "'", new_value);
    clean_up(sys, CleanupStage::release, slot, temp_path.data());
}

}  // namespace rcs
