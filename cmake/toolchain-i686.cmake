# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# 32-bit x86 (Debian i386): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686.cmake
set(RCS_CROSS_TRIPLET i686-linux-gnu)
set(RCS_CROSS_PROCESSOR i686)
set(RCS_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
