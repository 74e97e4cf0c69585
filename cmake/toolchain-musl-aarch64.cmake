# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# 64-bit ARM against musl (Debian's musl-dev:arm64), static:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-musl-aarch64.cmake
set(RCS_CROSS_TRIPLET aarch64-linux-gnu)
set(RCS_MUSL_TRIPLET aarch64-linux-musl)
set(RCS_CROSS_PROCESSOR aarch64)
set(RCS_KERNEL_HEADERS /usr/aarch64-linux-gnu/include)
set(RCS_MUSL_STATIC_PIE ON)
# musl's static PIE start code relocates the program but never makes its RELRO
# segment read-only, so RELRO protects nothing there; without it the file
# saves the padding to the next 64 KiB page boundary, which made up nearly
# half of the stripped program at -Os (its size now: doc/benchmark.md).
set(RCS_MUSL_LINK_FLAGS -Wl,-z,norelro)
include(${CMAKE_CURRENT_LIST_DIR}/musl-linux.cmake)
