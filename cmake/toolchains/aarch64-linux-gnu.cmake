# 64-bit ARM: little-endian, char is unsigned. Needs g++-aarch64-linux-gnu and
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LZSS_CROSS_TRIPLE aarch64-linux-gnu)
set(LZSS_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-qemu.cmake)
