# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# 64-bit RISC-V (Debian riscv64): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-riscv64.cmake
set(RCS_CROSS_TRIPLET riscv64-linux-gnu)
set(RCS_CROSS_PROCESSOR riscv64)
set(RCS_CROSS_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
