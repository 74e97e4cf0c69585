# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# 32-bit ARM for ARMv6 and older (the Raspberry Pi Zero and Pi 1) against musl
# (Debian's musl-dev:armel), static:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-musl-armel.cmake
# Debian's armel compiler targets ARMv5TE with software floating point, so the
# program runs on any 32-bit ARM system of ARMv5TE or later whatever its
# userland: static, it needs neither armel's loader nor its C library. musl's
# time_t is 64 bits wide here; its timex fields other than the time are 32-bit
# longs, as the 32-bit kernel's are.
set(RCS_CROSS_TRIPLET arm-linux-gnueabi)
set(RCS_MUSL_TRIPLET arm-linux-musleabi)
set(RCS_CROSS_PROCESSOR arm)
set(RCS_KERNEL_HEADERS /usr/arm-linux-gnueabi/include)
set(RCS_MUSL_STATIC_PIE OFF)
# GCC notes that the passing of some aggregates changed in GCC 7.1; everything
# here is built by one compiler, so the note says nothing.
set(RCS_CROSS_FLAGS -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/musl-linux.cmake)
