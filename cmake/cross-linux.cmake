# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# Shared part of the Linux cross toolchains. The including file sets
# RCS_CROSS_TRIPLET (the Debian cross compiler's prefix), RCS_CROSS_PROCESSOR,
# RCS_CROSS_QEMU (the qemu-user binary that runs the target's programs),
# optionally RCS_CROSS_FLAGS (more compiler flags for the target) and, for a
# 64-bit target, RCS_CROSS_LP64.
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

# 64-bit time_t, timeval and timex fields, and the matching time64 entry points
# of the C library (glibc needs 64-bit file offsets for 64-bit time).
if(RCS_CROSS_LP64)
  set(rcs_cross_time_flags "")
else()
  set(rcs_cross_time_flags "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
endif()
set(CMAKE_C_FLAGS_INIT "${rcs_cross_time_flags} ${RCS_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${rcs_cross_time_flags} ${RCS_CROSS_FLAGS}")

# Test programs (gtest discovery and every CTest case) run under qemu-user,
# with the target's dynamic loader and libraries taken from the same root.
set(CMAKE_CROSSCOMPILING_EMULATOR ${RCS_CROSS_QEMU} -L /usr/${RCS_CROSS_TRIPLET})
