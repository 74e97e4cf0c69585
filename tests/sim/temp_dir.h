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

// A new directory PREFIX.XXXXXX under the build tree's directory for the
// unit tests (RCS_UNIT_TMPDIR), whose access and modification times are set
// to 2100-01-01 first, so that a 32-bit stat of it fails there as it would on
// a machine whose clock is past 2038; under /tmp where none is compiled in.
// Empty when it could not be made, or when the file system did not keep the
// time. The directory is compiled in, not taken from the environment or from
// a CTest setup test: in one CTest run over several build trees, properties
// that a tree sets by a test's name reach every earlier tree's test of that
// name, so that the last tree's TMPDIR and fixtures would be everyone's.
[[nodiscard]] std::string make_temp_dir(const char* prefix);

// Removes PATH and everything under it without following a symlink; true
// when nothing is left of it.
bool remove_tree(const std::string& path);

// The names in the directory PATH (without "." and ".."), in no order; empty
// when it cannot be read.
[[nodiscard]] std::vector<std::string> dir_names(const std::string& path);

}  // namespace rcs::test
