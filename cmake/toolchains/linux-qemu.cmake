# Shared part of the Linux cross toolchains: Debian's cross compilers for
# LZSS_CROSS_TRIPLE, their target libraries under /usr/<triple>, and qemu-user
# (LZSS_CROSS_QEMU) to run what is built, tests and tool alike.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${LZSS_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LZSS_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${LZSS_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L points qemu at the target's dynamic loader. The loader still reads the
# host's /etc/ld.so.cache, which can name the host's own copies of the
# target's libraries (libc6-i386 in /lib32, of another glibc release): the
# library path keeps it on the cross toolchain's.
set(CMAKE_CROSSCOMPILING_EMULATOR ${LZSS_CROSS_QEMU} -L /usr/${LZSS_CROSS_TRIPLE}
    -E LD_LIBRARY_PATH=/usr/${LZSS_CROSS_TRIPLE}/lib)
