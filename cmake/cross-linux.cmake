# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# Shared part of the Linux cross toolchains. The including file sets
# RCS_CROSS_TRIPLET (the Debian cross compiler's prefix), RCS_CROSS_PROCESSOR,
# RCS_CROSS_QEMU (the qemu-user binary that runs the target's programs),
# and optionally RCS_CROSS_FLAGS (more compiler flags for the target).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${RCS_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${RCS_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RCS_CROSS_TRIPLET}-g++)

# Debian installs the target's C library and libstdc++ under /usr/<triplet>.
set(CMAKE_FIND_ROOT_PATH /usr/${RCS_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian has no GoogleTest built for the target, but its sources: the tests
# build them for it (a 32-bit target's 64-bit time is the project's own).
set(RCS_GTEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from RCS_GTEST_SOURCE_DIR instead of finding it")
set(CMAKE_C_FLAGS_INIT "${RCS_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${RCS_CROSS_FLAGS}")

# Test programs (gtest discovery and every CTest case) run under qemu-user,
# with the target's dynamic loader and libraries taken from the same root.
set(CMAKE_CROSSCOMPILING_EMULATOR ${RCS_CROSS_QEMU} -L /usr/${RCS_CROSS_TRIPLET})
