# aarch64-linux-gnu.cmake -- cross-compiles quombax for 64-bit ARM Linux
# (Debian arm64) with Debian's cross compiler (package
# g++-aarch64-linux-gnu); the tests built with it run under qemu-user
# (package qemu-user).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUOMBAX_CROSS_TRIPLET aarch64-linux-gnu)
set(QUOMBAX_QEMU qemu-aarch64)
# The .deb's architecture, and where its dependencies are looked up.
set(QUOMBAX_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
