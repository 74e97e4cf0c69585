// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "sim/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace rcs::test {

std::string make_temp_dir(const char* prefix) {
#ifdef RCS_UNIT_TMPDIR
    // Dated anew for every directory made under it: making one sets its
    // modification time back to now (its access time stays), and touch sets
    // a file's times, not the clock.
    const char* base = RCS_UNIT_TMPDIR;
    constexpr time_t year_2100 = 4102444800;  // 2100-01-01T00:00:00Z
    const struct timespec dated[2] = {{.tv_sec = year_2100, .tv_nsec = 0}, {.tv_sec = year_2100, .tv_nsec = 0}};
    struct stat status {};
    if ((::mkdir(base, 0755) != 0 && errno != EEXIST) || ::utimensat(AT_FDCWD, base, dated, 0) != 0 ||
        ::stat(base, &status) != 0 || status.st_atim.tv_sec != year_2100) {
        return {};
    }
    std::string pattern = base;
#else
    std::string pattern = "/tmp";
#endif
    pattern += "/";
    pattern += prefix;
    pattern += ".XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

namespace {

int remove_entry(const char* path, const struct stat* /*status*/, int /*type*/, struct FTW* /*where*/) {
    return std::remove(path) == 0 ? 0 : -1;
}

}  // namespace

bool remove_tree(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    // Depth first, so that a directory is empty when its turn comes.
    const int result = ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return result == 0 || (result == -1 && errno == ENOENT);
}

std::vector<std::string> dir_names(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return names;
    }
    for (const dirent* entry = nullptr; (entry = ::readdir(dir)) != nullptr;) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    (void)::closedir(dir);
    return names;
}

}  // namespace rcs::test
