# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# 32-bit ARM (Debian armhf): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(RCS_CROSS_TRIPLET arm-linux-gnueabihf)
set(RCS_CROSS_PROCESSOR arm)
set(RCS_CROSS_QEMU qemu-arm)
# GCC notes that the passing of some aggregates changed in GCC 7.1; everything
# here is built by one compiler, so the note says nothing.
set(RCS_CROSS_FLAGS -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
