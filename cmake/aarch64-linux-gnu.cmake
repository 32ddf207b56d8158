# aarch64-linux-gnu.cmake -- cross-compiles quombax for 64-bit ARM Linux
# (Debian arm64) with Debian's cross compiler (package
# g++-aarch64-linux-gnu); the tests built with it run under qemu-user
# (package qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QUOMBAX_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${QUOMBAX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUOMBAX_CROSS_TRIPLET}-g++)
set(CMAKE_AR ${QUOMBAX_CROSS_TRIPLET}-gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUOMBAX_CROSS_TRIPLET}-gcc-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${QUOMBAX_CROSS_TRIPLET}-strip CACHE FILEPATH "")
set(CMAKE_LIBRARY_ARCHITECTURE ${QUOMBAX_CROSS_TRIPLET})

# The target's libraries and headers: the cross packages' folder.
set(CMAKE_FIND_ROOT_PATH /usr/${QUOMBAX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The .deb's architecture, and where its dependencies are looked up.
set(QUOMBAX_DEBIAN_ARCHITECTURE arm64)

# Programs built for the target run under qemu-user, with the cross
# packages' loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${QUOMBAX_CROSS_TRIPLET})
