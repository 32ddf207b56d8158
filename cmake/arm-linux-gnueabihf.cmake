# arm-linux-gnueabihf.cmake -- cross-compiles quombax for 32-bit ARM Linux
# (Debian armhf, ARMv7 with hardware floating point) with Debian's cross compiler (package
# g++-arm-linux-gnueabihf); the tests built with it run under qemu-user
# (package qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(QUOMBAX_CROSS_TRIPLET arm-linux-gnueabihf)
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
set(QUOMBAX_DEBIAN_ARCHITECTURE armhf)

# Programs built for the target run under qemu-user, with the cross
# packages' loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${QUOMBAX_CROSS_TRIPLET})
