# arm-linux-gnueabihf.cmake -- cross-compiles quombax for 32-bit ARM Linux
# (Debian armhf, ARMv7 with hardware floating point) with Debian's cross
# compiler (package g++-arm-linux-gnueabihf); the tests built with it run
# under qemu-user (package qemu-user).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUOMBAX_CROSS_TRIPLET arm-linux-gnueabihf)
set(QUOMBAX_QEMU qemu-arm)
# The .deb's architecture, and where its dependencies are looked up.
set(QUOMBAX_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
