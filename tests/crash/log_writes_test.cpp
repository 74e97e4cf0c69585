// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT
//
// The log reader and replay on a small log that the test writes itself in the
// kernel's log-writes layout.

#include "log_writes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace rcs::crash {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint32_t SECTOR = 512;

void put64(std::vector<unsigned char>* out, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        (*out)[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Builds a log the way the kernel lays it out.
class LogBuilder {
public:
    LogBuilder() : bytes_(SECTOR) {}

    // A write of `sectors` sectors at `sector`, each sector filled with `fill`.
    LogBuilder& write(std::uint64_t sector, std::uint64_t sectors, unsigned char fill, std::uint64_t flags = 0) {
        header(sector, sectors, flags, 0);
        bytes_.resize(bytes_.size() + sectors * SECTOR, fill);
        return *this;
    }
    LogBuilder& flush() { return header(0, 0, FLAG_FLUSH, 0); }
    LogBuilder& discard(std::uint64_t sector, std::uint64_t sectors) {
        return header(sector, sectors, FLAG_DISCARD, 0);
    }
    LogBuilder& mark(const std::string& name) {
        const std::size_t at = bytes_.size();
        header(0, 0, FLAG_MARK, name.size());
        std::copy(name.begin(), name.end(), bytes_.begin() + static_cast<long>(at + ENTRY_HEADER_BYTES));
        return *this;
    }

    // The log in a temporary file; `entries` overrides the count in the super
    // block and `magic` the magic.
    int file(long long entries = -1, std::uint64_t magic = LOG_MAGIC) {
        std::vector<unsigned char> out = bytes_;
        put64(&out, 0, magic);
        put64(&out, 8, LOG_VERSION);
        put64(&out, 16, entries < 0 ? count_ : static_cast<std::uint64_t>(entries));
        put64(&out, 24, SECTOR);  // u32 sectorsize, then padding
        return temp_file(out);
    }

    static int temp_file(const std::vector<unsigned char>& content) {
        char name[] = "/tmp/rcs-log-test.XXXXXX";
        const int fd = mkstemp(name);
        unlink(name);
        if (fd >= 0 && !content.empty()) {
            EXPECT_EQ(pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
        }
        return fd;
    }

private:
    LogBuilder& header(std::uint64_t sector, std::uint64_t sectors, std::uint64_t flags, std::uint64_t data_len) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + SECTOR, 0);
        put64(&bytes_, at, sector);
        put64(&bytes_, at + 8, sectors);
        put64(&bytes_, at + 16, flags);
        put64(&bytes_, at + 24, data_len);
        ++count_;
        return *this;
    }

    std::vector<unsigned char> bytes_;
    std::uint64_t count_ = 0;
};

// Entries 0..8: two writes and a flush; a mark; a FUA write; a discard, a
// write and a flush that carries data; the mark the target ends with.
LogBuilder sample() {
    LogBuilder log;
    log.write(0, 1, 'a').write(2, 2, 'b').flush();
    log.mark("updated-1");
    log.write(4, 1, 'c', FLAG_FUA | FLAG_METADATA);
    log.discard(0, 1).write(1, 1, 'd').write(3, 1, 'e', FLAG_FLUSH | FLAG_FUA);
    log.mark("dm-log-writes-end");
    return log;
}

// The device's sectors 0..5, one letter each ('.' for zeros).
std::string replayed(int log_fd, const Log& log, const std::vector<std::size_t>& entries) {
    const int dev = LogBuilder::temp_file({});
    std::string error;
    for (const std::size_t i : entries) {
        EXPECT_TRUE(apply_entry(log_fd, dev, log, i, &error)) << error;
    }
    std::string sectors;
    for (int s = 0; s < 6; ++s) {
        unsigned char first = 0;
        unsigned char last = 0;
        const bool got = pread(dev, &first, 1, s * SECTOR) == 1 && pread(dev, &last, 1, s * SECTOR + SECTOR - 1) == 1;
        EXPECT_EQ(first, last) << "sector " << s << " is torn";
        sectors += got && first != 0 ? static_cast<char>(first) : '.';
    }
    close(dev);
    return sectors;
}

std::vector<std::size_t> upto(std::size_t last) {
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i <= last; ++i) {
        all.push_back(i);
    }
    return all;
}

TEST(LogWritesTest, ReadsEveryEntryWithItsFlagsPlaceAndMark) {
    const int fd = sample().file();
    Log log;
    std::string error;
    ASSERT_TRUE(read_log(fd, &log, &error)) << error;
    EXPECT_EQ(log.sectorsize, SECTOR);
    ASSERT_EQ(log.entries.size(), 9U);
    std::vector<std::string> seen;
    for (const auto& entry : log.entries) {
        seen.push_back(flags_text(entry.flags) + " " + std::to_string(entry.sector) + "+" +
                       std::to_string(entry.nr_sectors) + (entry.is_flush_point() ? " point" : "") +
                       (entry.is_mark() ? " " + entry.mark : ""));
    }
    EXPECT_THAT(seen,
                ElementsAre("write 0+1", "write 2+2", "flush 0+0 point", "mark 0+0 updated-1", "fua+meta 4+1 point",
                            "discard 0+1", "write 1+1", "flush+fua 3+1 point", "mark 0+0 dm-log-writes-end"));
    close(fd);
}

TEST(LogWritesTest, ReplaysEachPrefixOntoTheDevice) {
    const int fd = sample().file();
    Log log;
    std::string error;
    ASSERT_TRUE(read_log(fd, &log, &error)) << error;
    EXPECT_EQ(replayed(fd, log, {}), "......");
    EXPECT_EQ(replayed(fd, log, upto(2)), "a.bb..");
    EXPECT_EQ(replayed(fd, log, upto(4)), "a.bbc.");
    EXPECT_EQ(replayed(fd, log, upto(5)), "..bbc.");  // the discard reads back as zeros
    EXPECT_EQ(replayed(fd, log, upto(8)), ".dbec.");
    close(fd);
}

TEST(LogWritesTest, RestoresFromThePristineCopyEverySectorTheLogChangedAndNoOther) {
    const int fd = sample().file();
    Log log;
    std::string error;
    ASSERT_TRUE(read_log(fd, &log, &error)) << error;
    // Sectors 0..5 of the pristine copy read "pqrstu"; the device is a copy
    // that the whole log was replayed onto, and sector 5, which no entry
    // touches, was changed by something else.
    std::vector<unsigned char> pristine_bytes;
    for (const char letter : std::string("pqrstu")) {
        pristine_bytes.resize(pristine_bytes.size() + SECTOR, static_cast<unsigned char>(letter));
    }
    const int pristine = LogBuilder::temp_file(pristine_bytes);
    std::vector<unsigned char> dev_bytes = pristine_bytes;
    std::fill(dev_bytes.begin() + 5 * SECTOR, dev_bytes.end(), 'x');
    const int dev = LogBuilder::temp_file(dev_bytes);
    for (const std::size_t i : upto(8)) {
        ASSERT_TRUE(apply_entry(fd, dev, log, i, &error)) << error;
    }
    ASSERT_TRUE(restore_entries(dev, pristine, log, &error)) << error;
    std::string sectors;
    for (int s = 0; s < 6; ++s) {
        unsigned char first = 0;
        unsigned char last = 0;
        EXPECT_EQ(pread(dev, &first, 1, s * SECTOR), 1);
        EXPECT_EQ(pread(dev, &last, 1, s * SECTOR + SECTOR - 1), 1);
        EXPECT_EQ(first, last) << "sector " << s << " is torn";
        sectors += static_cast<char>(first);
    }
    EXPECT_EQ(sectors, "pqrstx");

    // A pristine copy that ends before a changed place restores nothing of it.
    const int short_pristine = LogBuilder::temp_file({pristine_bytes.begin(), pristine_bytes.begin() + 4 * SECTOR});
    EXPECT_FALSE(restore_entries(dev, short_pristine, log, &error));
    EXPECT_THAT(error, HasSubstr("past the pristine copy's end"));
    close(short_pristine);
    close(dev);
    close(pristine);
    close(fd);
}

TEST(LogWritesTest, RefusesADamagedLog) {
    struct Case {
        const char* what;
        int fd;
        const char* message;
    };
    const Case cases[] = {
        {"wrong magic", sample().file(-1, 0x1234), "no log-writes super block"},
        {"more entries than written", sample().file(10), "announces"},
        {"entries beyond the file", sample().file(1000000), "more than the log can hold"},
        {"empty file", LogBuilder::temp_file({}), "ends at byte 0"},
    };
    for (const auto& c : cases) {
        Log log;
        std::string error;
        EXPECT_FALSE(read_log(c.fd, &log, &error)) << c.what;
        EXPECT_THAT(error, HasSubstr(c.message)) << c.what;
        close(c.fd);
    }
}

TEST(LogWritesTest, PlansEveryPointEveryUpdatedMarkAndSeededSubsets) {
    const int fd = sample().file();
    Log log;
    std::string error;
    ASSERT_TRUE(read_log(fd, &log, &error)) << error;
    std::vector<std::string> plan;
    for (const auto& check : plan_checks(log, 7, 3)) {
        plan.push_back((check.subset ? "subset " + std::to_string(check.base) + ".." : "prefix ") +
                       std::to_string(check.through) + " bound " + std::to_string(check.bound));
    }
    // Subsets only where an interval has two writes or more: (-1, 2] and (4, 7].
    EXPECT_THAT(plan, ElementsAre("prefix 2 bound 0", "prefix 3 bound 1", "prefix 4 bound 1", "prefix 7 bound 1",
                                  "subset -1..2 bound 0", "subset -1..2 bound 0", "subset -1..2 bound 0",
                                  "subset 4..7 bound 1", "subset 4..7 bound 1", "subset 4..7 bound 1"));
    EXPECT_EQ(updated_value("updated-12"), 12);
    EXPECT_EQ(updated_value("updated-"), -1);
    EXPECT_EQ(updated_value("setup"), -1);
    close(fd);
}

TEST(LogWritesTest, ASeedPicksTheSameWritesOfItsIntervalEveryTime) {
    const int fd = sample().file();
    Log log;
    std::string error;
    ASSERT_TRUE(read_log(fd, &log, &error)) << error;
    bool differ = false;
    for (std::uint64_t seed = 1; seed <= 16; ++seed) {
        const auto picked = subset_entries(log, 4, 8, seed);
        EXPECT_EQ(picked, subset_entries(log, 4, 8, seed));
        for (const std::size_t i : picked) {
            EXPECT_TRUE(i >= 5 && i <= 7) << i;  // the writes of the interval, never the mark
        }
        differ = differ || picked != subset_entries(log, 4, 8, 1);
    }
    EXPECT_TRUE(differ) << "every seed picked the same writes";
    close(fd);
}

}  // namespace
}  // namespace rcs::crash
