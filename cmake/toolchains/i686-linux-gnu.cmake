# 32-bit x86: size_t and pointers of 32 bits. Needs g++-i686-linux-gnu and
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LZSS_CROSS_TRIPLE i686-linux-gnu)
set(LZSS_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-qemu.cmake)
