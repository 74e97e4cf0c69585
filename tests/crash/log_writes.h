// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT
//
// A reader of the device-mapper log-writes format and the replay of its
// entries onto a device, for the crash-consistency tests.
//
// The log (all fields little-endian; one "sector" is the data device's
// logical block size, given in the super block):
//   sector 0     super block: u64 magic, u64 version (1), u64 nr_entries,
//                u32 sectorsize
//   then         nr_entries entries, each one header sector: u64 sector,
//                u64 nr_sectors, u64 flags, u64 data_len; a mark's name
//                (data_len bytes) follows inside the header; a write's data
//                fills the next nr_sectors sectors; a discard and a bare
//                flush carry no data.
// Writes are logged once a flush or FUA made them durable, so the entries
// before a flush or FUA entry are what that point left on the disk.

#ifndef RCS_TESTS_CRASH_LOG_WRITES_H
#define RCS_TESTS_CRASH_LOG_WRITES_H

#include <cstdint>
#include <string>
#include <vector>

namespace rcs::crash {

constexpr std::uint64_t LOG_MAGIC = 0x6a736677736872ULL;
constexpr std::uint64_t LOG_VERSION = 1;
constexpr std::uint64_t FLAG_FLUSH = 1;
constexpr std::uint64_t FLAG_FUA = 2;
constexpr std::uint64_t FLAG_DISCARD = 4;
constexpr std::uint64_t FLAG_MARK = 8;
constexpr std::uint64_t FLAG_METADATA = 16;
constexpr std::size_t ENTRY_HEADER_BYTES = 32;
constexpr std::size_t SUPER_BYTES = 28;

struct Entry {
    std::uint64_t sector = 0;      // on the data device, in log sectors
    std::uint64_t nr_sectors = 0;  // likewise
    std::uint64_t flags = 0;
    std::uint64_t data_offset = 0;  // byte offset of the data in the log (writes only)
    std::string mark;               // a mark's name

    bool is_mark() const { return (flags & FLAG_MARK) != 0; }
    bool is_discard() const { return (flags & FLAG_DISCARD) != 0; }
    // Changes the data device: a write with data or a discard.
    bool is_write() const { return !is_mark() && nr_sectors > 0; }
    // A point at which the disk may have stopped with exactly the entries
    // before it (and this one) on it.
    bool is_flush_point() const { return !is_mark() && (flags & (FLAG_FLUSH | FLAG_FUA)) != 0; }
};

struct Log {
    std::uint32_t sectorsize = 0;
    std::vector<Entry> entries;
};

// Reads the super block and every entry's header from the log on `fd`.
// On failure returns false with the reason in *error.
bool read_log(int fd, Log* log, std::string* error);

// The flags as text, e.g. "flush+fua+meta", "mark", "write".
std::string flags_text(std::uint64_t flags);

// Writes entry `index` onto the device `dev_fd` (a discard as zeros). A mark
// or a bare flush changes nothing.
bool apply_entry(int log_fd, int dev_fd, const Log& log, std::size_t index, std::string* error);

// Writes back onto `dev_fd`, from the same places on `pristine_fd`, every
// sector that the log's writes and discards changed, so that a device that
// was a copy of the pristine one before the logged writes is one again.
// Overlapping places are copied once.
bool restore_entries(int dev_fd, int pristine_fd, const Log& log, std::string* error);

// The value that mark `name` reports: N for "updated-N", else -1.
long long updated_value(const std::string& name);

// One state of the disk to check: every entry up to and including `through`
// (none when `through` is -1), and, for a subset, the write entries after
// `base` up to `through` that the seed picks on top of the entries up to
// `base`.
struct Check {
    bool subset = false;
    long long base = -1;
    long long through = -1;
    std::uint64_t seed = 0;
    long long bound = 0;  // the last "updated-N" mark before this state: N (0 if none)
    std::string what;     // how the state came about, for the report
};

// Every flush/FUA point and every "updated-N" mark, in log order, followed
// by `per_interval` seeded subsets of each interval between consecutive
// points that holds at least two writes.
std::vector<Check> plan_checks(const Log& log, std::uint64_t seed, int per_interval);

// The write entries after `base` up to `through` that `seed` picks (each with
// probability one half).
std::vector<std::size_t> subset_entries(const Log& log, long long base, long long through, std::uint64_t seed);

}  // namespace rcs::crash

#endif
