// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

#include "sim/temp_dir.h"

#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace rcs::test {

std::string make_temp_dir(const char* prefix) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = (tmpdir != nullptr && tmpdir[0] != '\0') ? tmpdir : "/tmp";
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
