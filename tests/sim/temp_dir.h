// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// The unit tests' own directories, made and removed through the C library
// alone. A 32-bit libstdc++ was built with 32-bit time, and its
// std::filesystem fails with EOVERFLOW on a directory whose times are past
// 2038; these calls take this project's 64-bit stat.
#pragma once

#include <string>
#include <vector>

namespace rcs::test {

// A new directory PREFIX.XXXXXX under the temporary directory the
// environment names (TMPDIR), else /tmp; empty when it could not be made.
[[nodiscard]] std::string make_temp_dir(const char* prefix);

// Removes PATH and everything under it without following a symlink; true
// when nothing is left of it.
bool remove_tree(const std::string& path);

// The names in the directory PATH (without "." and ".."), in no order; empty
// when it cannot be read.
[[nodiscard]] std::vector<std::string> dir_names(const std::string& path);

}  // namespace rcs::test
