# 32-bit ARM (Debian armhf): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(RCS_CROSS_TRIPLET arm-linux-gnueabihf)
set(RCS_CROSS_PROCESSOR arm)
set(RCS_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
