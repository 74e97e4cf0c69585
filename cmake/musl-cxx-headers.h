// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// Read before every source of a musl build. g++'s C++ headers ask for glibc
// features by version through __GLIBC_PREREQ, which only glibc defines; musl
// has none of them.
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
