# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# 32-bit ARM against musl (Debian's musl-dev:armhf), static:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-musl-armhf.cmake
# musl's time_t is 64 bits wide here; its timex fields other than the time
# are 32-bit longs, as the 32-bit kernel's are.
set(RCS_CROSS_TRIPLET arm-linux-gnueabihf)
set(RCS_MUSL_TRIPLET arm-linux-musleabihf)
set(RCS_CROSS_PROCESSOR arm)
set(RCS_KERNEL_HEADERS /usr/arm-linux-gnueabihf/include)
# The armhf compiler links no static PIE.
set(RCS_MUSL_STATIC_PIE OFF)
# GCC notes that the passing of some aggregates changed in GCC 7.1; everything
# here is built by one compiler, so the note says nothing.
set(RCS_CROSS_FLAGS -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/musl-linux.cmake)
