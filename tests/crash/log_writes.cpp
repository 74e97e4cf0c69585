// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "log_writes.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace rcs::crash {
namespace {

constexpr std::uint32_t MIN_SECTOR = 512;
constexpr std::uint32_t MAX_SECTOR = 65536;
constexpr std::size_t COPY_CHUNK = 1 << 20;

std::uint64_t le64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string format(const char* fmt, auto... args) {
    char text[256];
    (void)std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

bool read_exact(int fd, void* buffer, std::size_t size, std::uint64_t offset, std::string* error) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            *error = format("read at byte %" PRIu64 ": %s", offset + done, std::strerror(errno));
            return false;
        }
        if (got == 0) {
            *error = format("the log ends at byte %" PRIu64 ", inside the entries it announces", offset + done);
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool write_exact(int fd, const void* buffer, std::size_t size, std::uint64_t offset, std::string* error) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (put <= 0) {
            *error = format("write at byte %" PRIu64 " of the device: %s", offset + done,
                            put < 0 ? std::strerror(errno) : "nothing written");
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// splitmix64: a small, well-mixed generator, so that a printed seed names the
// same subset on every machine.
std::uint64_t next_random(std::uint64_t* state) {
    std::uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace

bool read_log(int fd, Log* log, std::string* error) {
    unsigned char super[MIN_SECTOR];
    if (!read_exact(fd, super, sizeof super, 0, error)) {
        return false;
    }
    const std::uint64_t magic = le64(super);
    const std::uint64_t version = le64(super + 8);
    const std::uint64_t count = le64(super + 16);
    const std::uint32_t sectorsize = le32(super + 24);
    if (magic != LOG_MAGIC) {
        *error = format("no log-writes super block (magic %#" PRIx64 ")", magic);
        return false;
    }
    if (version != LOG_VERSION) {
        *error = format("log version %" PRIu64 ", only %" PRIu64 " is known", version, LOG_VERSION);
        return false;
    }
    if (sectorsize < MIN_SECTOR || sectorsize > MAX_SECTOR || (sectorsize & (sectorsize - 1)) != 0) {
        *error = format("sector size %" PRIu32 " is not a power of two from 512 to 65536", sectorsize);
        return false;
    }
    struct stat st {};
    std::uint64_t limit = UINT64_MAX;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        limit = static_cast<std::uint64_t>(st.st_size);
    }
    // Each entry takes at least one sector: a count beyond the file's size is
    // a damaged super block, not a reason to reserve memory for it.
    if (count > limit / sectorsize) {
        *error = format("the super block announces %" PRIu64 " entries, more than the log can hold", count);
        return false;
    }

    log->sectorsize = sectorsize;
    log->entries.clear();
    log->entries.reserve(count);
    std::vector<unsigned char> header(sectorsize);
    std::uint64_t offset = sectorsize;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!read_exact(fd, header.data(), sectorsize, offset, error)) {
            *error = format("entry %" PRIu64 ": ", i) + *error;
            return false;
        }
        offset += sectorsize;
        Entry entry;
        entry.sector = le64(header.data());
        entry.nr_sectors = le64(header.data() + 8);
        entry.flags = le64(header.data() + 16);
        const std::uint64_t data_len = le64(header.data() + 24);
        if (entry.is_mark()) {
            if (data_len > sectorsize - ENTRY_HEADER_BYTES) {
                *error = format("entry %" PRIu64 ": a mark of %" PRIu64 " bytes does not fit its sector", i, data_len);
                return false;
            }
            entry.mark.assign(reinterpret_cast<const char*>(header.data() + ENTRY_HEADER_BYTES), data_len);
            entry.nr_sectors = 0;
        } else if (!entry.is_discard() && entry.nr_sectors > 0) {
            if (entry.nr_sectors > (limit - offset) / sectorsize) {
                *error = format("entry %" PRIu64 ": %" PRIu64 " sectors of data run past the log's end", i,
                                entry.nr_sectors);
                return false;
            }
            entry.data_offset = offset;
            offset += entry.nr_sectors * sectorsize;
        }
        log->entries.push_back(entry);
    }
    return true;
}

std::string flags_text(std::uint64_t flags) {
    static constexpr struct {
        std::uint64_t bit;
        const char* name;
    } NAMES[] = {{FLAG_FLUSH, "flush"},
                 {FLAG_FUA, "fua"},
                 {FLAG_DISCARD, "discard"},
                 {FLAG_MARK, "mark"},
                 {FLAG_METADATA, "meta"}};
    std::string text;
    for (const auto& name : NAMES) {
        if ((flags & name.bit) != 0) {
            text += text.empty() ? "" : "+";
            text += name.name;
        }
    }
    return text.empty() ? "write" : text;
}

bool apply_entry(int log_fd, int dev_fd, const Log& log, std::size_t index, std::string* error) {
    const Entry& entry = log.entries.at(index);
    if (!entry.is_write()) {
        return true;
    }
    std::vector<unsigned char> buffer(COPY_CHUNK);
    std::uint64_t remaining = entry.nr_sectors * log.sectorsize;
    std::uint64_t from = entry.data_offset;
    std::uint64_t to = entry.sector * log.sectorsize;
    while (remaining > 0) {
        const std::size_t size = remaining < buffer.size() ? static_cast<std::size_t>(remaining) : buffer.size();
        if (entry.is_discard()) {
            std::memset(buffer.data(), 0, size);
        } else if (!read_exact(log_fd, buffer.data(), size, from, error)) {
            *error = format("entry %zu: ", index) + *error;
            return false;
        }
        if (!write_exact(dev_fd, buffer.data(), size, to, error)) {
            *error = format("entry %zu: ", index) + *error;
            return false;
        }
        remaining -= size;
        from += size;
        to += size;
    }
    return true;
}

bool restore_entries(int dev_fd, int pristine_fd, const Log& log, std::string* error) {
    // The changed places in bytes, [begin, end), sorted and merged.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> places;
    for (const Entry& entry : log.entries) {
        if (entry.is_write()) {
            places.emplace_back(entry.sector * log.sectorsize, (entry.sector + entry.nr_sectors) * log.sectorsize);
        }
    }
    std::sort(places.begin(), places.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const auto& place : places) {
        if (!merged.empty() && place.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, place.second);
        } else {
            merged.push_back(place);
        }
    }
    const off_t pristine_end = lseek(pristine_fd, 0, SEEK_END);
    if (pristine_end < 0) {
        *error = format("size of the pristine copy: %s", std::strerror(errno));
        return false;
    }
    std::vector<unsigned char> buffer(COPY_CHUNK);
    for (const auto& [begin, end] : merged) {
        if (end > static_cast<std::uint64_t>(pristine_end)) {
            *error = format("bytes %" PRIu64 "..%" PRIu64 " lie past the pristine copy's end at %lld", begin, end,
                            static_cast<long long>(pristine_end));
            return false;
        }
        for (std::uint64_t at = begin; at < end; at += buffer.size()) {
            const std::size_t size = end - at < buffer.size() ? static_cast<std::size_t>(end - at) : buffer.size();
            if (!read_exact(pristine_fd, buffer.data(), size, at, error) ||
                !write_exact(dev_fd, buffer.data(), size, at, error)) {
                return false;
            }
        }
    }
    return true;
}

long long updated_value(const std::string& name) {
    constexpr const char* PREFIX = "updated-";
    const std::size_t prefix_len = std::strlen(PREFIX);
    if (name.compare(0, prefix_len, PREFIX) != 0 || name.size() == prefix_len) {
        return -1;
    }
    long long value = 0;
    for (std::size_t i = prefix_len; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || value > 100000000) {
            return -1;
        }
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

std::vector<std::size_t> subset_entries(const Log& log, long long base, long long through, std::uint64_t seed) {
    std::vector<std::size_t> picked;
    std::uint64_t state = seed;
    for (long long i = base + 1; i <= through; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (log.entries.at(index).is_write() && (next_random(&state) & 1) != 0) {
            picked.push_back(index);
        }
    }
    return picked;
}

std::vector<Check> plan_checks(const Log& log, std::uint64_t seed, int per_interval) {
    std::vector<Check> points;
    std::vector<Check> subsets;
    long long bound = 0;
    long long previous = -1;  // the last flush/FUA point
    int writes = 0;           // since it
    for (std::size_t i = 0; i < log.entries.size(); ++i) {
        const Entry& entry = log.entries[i];
        const auto index = static_cast<long long>(i);
        if (entry.is_mark()) {
            const long long value = updated_value(entry.mark);
            if (value >= 0) {
                bound = value;
                points.push_back({false, -1, index, 0, bound, format("entry %zu, mark %s", i, entry.mark.c_str())});
            }
            continue;
        }
        writes += entry.is_write() ? 1 : 0;
        if (!entry.is_flush_point()) {
            continue;
        }
        points.push_back({false, -1, index, 0, bound, format("entry %zu, %s", i, flags_text(entry.flags).c_str())});
        if (writes >= 2) {
            for (int k = 0; k < per_interval; ++k) {
                std::uint64_t state = seed ^ (static_cast<std::uint64_t>(i) << 8) ^ static_cast<std::uint64_t>(k);
                const std::uint64_t subset_seed = next_random(&state);
                subsets.push_back(
                    {true, previous, index, subset_seed, bound,
                     format("entries %lld..%zu (%d writes), seed %#" PRIx64, previous + 1, i, writes, subset_seed)});
            }
        }
        previous = index;
        writes = 0;
    }
    points.insert(points.end(), subsets.begin(), subsets.end());
    return points;
}

}  // namespace rcs::crash
