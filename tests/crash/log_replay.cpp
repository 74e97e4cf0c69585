// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT
//
// rcs-log-replay: reads a log-writes log and replays its entries onto a
// device, for the crash-consistency tests (run in the guest).
//
//   rcs-log-replay list LOG
//       every entry: its number, flags, place and size, or a mark's name
//   rcs-log-replay plan LOG SEED PER_INTERVAL
//       the states to check, one a line:
//       "KIND BASE THROUGH SEED BOUND WHAT", KIND "prefix" (every entry up to
//       THROUGH) or "subset" (every entry up to BASE, then the writes after it
//       up to THROUGH that SEED picks); BOUND is the last "updated-N" mark's N
//   rcs-log-replay replay LOG DEV THROUGH [BASE SEED]
//       writes that state onto DEV; a subset prints the entries it took
//   rcs-log-replay restore LOG DEV PRISTINE
//       writes back onto DEV, from PRISTINE, every sector that LOG's writes
//       changed (LOG: a log of DEV's writes since it was a copy of PRISTINE)

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log_writes.h"

namespace {

using rcs::crash::Log;

int usage() {
    (void)std::fprintf(stderr,
                       "usage: rcs-log-replay list LOG\n"
                       "       rcs-log-replay plan LOG SEED PER_INTERVAL\n"
                       "       rcs-log-replay replay LOG DEV THROUGH [BASE SEED]\n"
                       "       rcs-log-replay restore LOG DEV PRISTINE\n");
    return 2;
}

bool parse_number(const char* text, long long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0') {
        (void)std::fprintf(stderr, "rcs-log-replay: not a number: %s\n", text);
        return false;
    }
    return true;
}

bool parse_seed(const char* text, std::uint64_t* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0') {
        (void)std::fprintf(stderr, "rcs-log-replay: not a seed: %s\n", text);
        return false;
    }
    return true;
}

// Drops what the page cache holds of a block device: device-mapper targets
// write to the disks below them past that cache, so what it holds of them may
// be stale. Other files keep their cache.
bool drop_cache(int fd, const char* path) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || ioctl(fd, BLKFLSBUF, 0) == 0) {
        return true;
    }
    (void)std::fprintf(stderr, "rcs-log-replay: %s: dropping its cache: %s\n", path, std::strerror(errno));
    return false;
}

// Opens and reads the log; the descriptor stays open for the replay.
int open_log(const char* path, Log* log) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        (void)std::fprintf(stderr, "rcs-log-replay: %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    if (!drop_cache(fd, path)) {
        close(fd);
        return -1;
    }
    std::string error;
    if (!rcs::crash::read_log(fd, log, &error)) {
        (void)std::fprintf(stderr, "rcs-log-replay: %s: %s\n", path, error.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

int list(const Log& log) {
    std::size_t points = 0;
    std::size_t marks = 0;
    for (std::size_t i = 0; i < log.entries.size(); ++i) {
        const auto& entry = log.entries[i];
        if (entry.is_mark()) {
            ++marks;
            (void)std::printf("%zu mark %s\n", i, entry.mark.c_str());
            continue;
        }
        points += entry.is_flush_point() ? 1 : 0;
        (void)std::printf("%zu %s sector %" PRIu64 " sectors %" PRIu64 "\n", i,
                          rcs::crash::flags_text(entry.flags).c_str(), entry.sector, entry.nr_sectors);
    }
    (void)std::printf("%zu entries, %zu flush/FUA points, %zu marks, sector size %" PRIu32 "\n", log.entries.size(),
                      points, marks, log.sectorsize);
    return 0;
}

int plan(const Log& log, std::uint64_t seed, long long per_interval) {
    for (const auto& check : rcs::crash::plan_checks(log, seed, static_cast<int>(per_interval))) {
        (void)std::printf("%s %lld %lld %#" PRIx64 " %lld %s\n", check.subset ? "subset" : "prefix", check.base,
                          check.through, check.seed, check.bound, check.what.c_str());
    }
    return 0;
}

int replay(int log_fd, const Log& log, const char* device, long long through, long long base, bool subset,
           std::uint64_t seed) {
    const auto count = static_cast<long long>(log.entries.size());
    if (through < -1 || through >= count || base < -1 || base > through) {
        (void)std::fprintf(stderr, "rcs-log-replay: entries %lld..%lld are not in a log of %lld\n", base, through,
                           count);
        return 1;
    }
    const int dev_fd = open(device, O_WRONLY | O_CLOEXEC);
    if (dev_fd < 0) {
        (void)std::fprintf(stderr, "rcs-log-replay: %s: %s\n", device, std::strerror(errno));
        return 1;
    }
    std::string error;
    bool ok = true;
    const long long prefix_end = subset ? base : through;
    for (long long i = 0; ok && i <= prefix_end; ++i) {
        ok = rcs::crash::apply_entry(log_fd, dev_fd, log, static_cast<std::size_t>(i), &error);
    }
    if (ok && subset) {
        std::string taken;
        for (const std::size_t i : rcs::crash::subset_entries(log, base, through, seed)) {
            ok = ok && rcs::crash::apply_entry(log_fd, dev_fd, log, i, &error);
            // Appended in two steps: g++ 12 at -O3 warns (-Wrestrict) about the
            // prepend to a temporary string, a false positive inside its own library.
            taken += ' ';
            taken += std::to_string(i);
        }
        (void)std::printf("took:%s\n", taken.empty() ? " none" : taken.c_str());
    }
    if (ok && fsync(dev_fd) != 0) {
        error = std::string("flush of ") + device + ": " + std::strerror(errno);
        ok = false;
    }
    if (close(dev_fd) != 0 && ok) {
        error = std::string("close of ") + device + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        (void)std::fprintf(stderr, "rcs-log-replay: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int restore(const Log& log, const char* device, const char* pristine) {
    const int pristine_fd = open(pristine, O_RDONLY | O_CLOEXEC);
    if (pristine_fd < 0) {
        (void)std::fprintf(stderr, "rcs-log-replay: %s: %s\n", pristine, std::strerror(errno));
        return 1;
    }
    const int dev_fd = open(device, O_WRONLY | O_CLOEXEC);
    if (dev_fd < 0) {
        (void)std::fprintf(stderr, "rcs-log-replay: %s: %s\n", device, std::strerror(errno));
        close(pristine_fd);
        return 1;
    }
    // The device's cache is dropped before the writes (a write of part of a
    // page reads the rest through it) and after them, for the next reader.
    std::string error;
    bool ok = drop_cache(dev_fd, device);
    if (ok && !rcs::crash::restore_entries(dev_fd, pristine_fd, log, &error)) {
        (void)std::fprintf(stderr, "rcs-log-replay: restore of %s from %s: %s\n", device, pristine, error.c_str());
        ok = false;
    }
    if (ok && fsync(dev_fd) != 0) {
        (void)std::fprintf(stderr, "rcs-log-replay: flush of %s: %s\n", device, std::strerror(errno));
        ok = false;
    }
    ok = ok && drop_cache(dev_fd, device);
    if (close(dev_fd) != 0 && ok) {
        (void)std::fprintf(stderr, "rcs-log-replay: close of %s: %s\n", device, std::strerror(errno));
        ok = false;
    }
    close(pristine_fd);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    const std::string command = argv[1];
    Log log;
    const int log_fd = open_log(argv[2], &log);
    if (log_fd < 0) {
        return 1;
    }
    int status = 2;
    if (command == "list" && argc == 3) {
        status = list(log);
    } else if (command == "plan" && argc == 5) {
        std::uint64_t seed = 0;
        long long per_interval = 0;
        status = parse_seed(argv[3], &seed) && parse_number(argv[4], &per_interval) ? plan(log, seed, per_interval) : 2;
    } else if (command == "replay" && (argc == 5 || argc == 7)) {
        long long through = 0;
        long long base = -1;
        std::uint64_t seed = 0;
        const bool subset = argc == 7;
        if (parse_number(argv[4], &through) &&
            (!subset || (parse_number(argv[5], &base) && parse_seed(argv[6], &seed)))) {
            status = replay(log_fd, log, argv[3], through, base, subset, seed);
        }
    } else if (command == "restore" && argc == 5) {
        status = restore(log, argv[3], argv[4]);
    } else {
        (void)usage();
    }
    close(log_fd);
    return status;
}
