# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# 32-bit ARM, ARMv5TE with software floating point (Debian armel, which runs
# on the Raspberry Pi Zero and Pi 1):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armel.cmake
set(RCS_CROSS_TRIPLET arm-linux-gnueabi)
set(RCS_CROSS_PROCESSOR arm)
set(RCS_CROSS_QEMU qemu-arm)
# GCC notes that the passing of some aggregates changed in GCC 7.1; everything
# here is built by one compiler, so the note says nothing.
set(RCS_CROSS_FLAGS -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
