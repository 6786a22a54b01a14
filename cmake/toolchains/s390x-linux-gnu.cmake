# IBM Z: big-endian, 64-bit. Needs g++-s390x-linux-gnu and qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LZSS_CROSS_TRIPLE s390x-linux-gnu)
set(LZSS_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-qemu.cmake)
