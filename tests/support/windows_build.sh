# windows_build.sh -- what the Windows test scripts share: the tools they
# need, the builds of tests/windows/CMakeLists.txt in one build folder (the
# mingw-w64 cross build, and the native build of the same programs), and a
# private wine prefix there. Sourced by the scripts in windows/, which
# ctest runs one at a time since they share that folder.

# windows_setup <source dir> <build dir>: sets src and build (absolute), or
# exits 77 (skipped) when the cross compiler or wine is missing.
windows_setup() {
    if [ $# -ne 2 ]; then
        echo "usage: $0 <source dir> <build dir>" >&2
        exit 2
    fi
    if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
        echo "SKIP: needs x86_64-w64-mingw32-g++-posix (g++-mingw-w64-x86-64-posix) and wine (wine64)"
        exit 77
    fi
    src=$(cd "$1" && pwd)
    mkdir -p "$2"
    build=$(cd "$2" && pwd)
    googletest=${GOOGLETEST_SOURCE_DIR:-/usr/src/googletest}
}

# cross_build [target...]: the Windows programs, with the toolchain file and
# the Release flags quombax.exe is built with, in $build/cross (every
# target when none is named).
cross_build() {
    echo "== cross build"
    cmake -S "$src/tests/windows" -B "$build/cross" \
        -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DGOOGLETEST_SOURCE_DIR="$googletest" >"$build/cross-configure.log" ||
        { cat "$build/cross-configure.log"; exit 1; }
    cmake --build "$build/cross" -j2 ${1:+--target "$@"}
}

# native_build <target...>: the same programs built natively, in $build/host;
# the native quombax is $build/host/quombax/quombax.
native_build() {
    echo "== native build"
    cmake -S "$src/tests/windows" -B "$build/host" -DCMAKE_BUILD_TYPE=Release >"$build/host-configure.log" ||
        { cat "$build/host-configure.log"; exit 1; }
    cmake --build "$build/host" -j2 --target "$@"
}

# start_wine: a private wine prefix in the build folder, made on first use;
# no display. The caller's exit trap ends its wineserver (wineserver -k).
start_wine() {
    echo "== wine"
    export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEARCH=win64
    unset DISPLAY WAYLAND_DISPLAY
    if [ ! -f "$WINEPREFIX/system.reg" ]; then wineboot -i >/dev/null 2>&1; fi
    wine --version
}
