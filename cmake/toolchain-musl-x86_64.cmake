# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# x86-64 against musl (Debian's musl-dev), static:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-musl-x86_64.cmake
set(RCS_CROSS_TRIPLET x86_64-linux-gnu)
set(RCS_MUSL_TRIPLET x86_64-linux-musl)
set(RCS_CROSS_PROCESSOR x86_64)
set(RCS_KERNEL_HEADERS /usr/include)
set(RCS_KERNEL_ASM_HEADERS /usr/include/x86_64-linux-gnu/asm)
set(RCS_MUSL_STATIC_PIE ON)
include(${CMAKE_CURRENT_LIST_DIR}/musl-linux.cmake)
