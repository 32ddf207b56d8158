# clang-libc++.cmake -- builds quombax natively with clang and LLVM's C++
# library, libc++ (Debian packages clang, libc++-dev, libc++abi-dev), in
# place of GCC and libstdc++. GoogleTest is then built from its sources
# with the same library (package googletest), since the installed one
# (libgtest-dev) is built against libstdc++. CMake passes the C++ flags to
# every C++ link too, so -stdlib=libc++ takes both.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(QUOMBAX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources, to build it with the program instead of finding an installed one")
