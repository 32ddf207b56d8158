#!/usr/bin/env bash
# reproducible.sh -- builds anyone can repeat bit for bit: the checked-out
# commit built twice, each from a copy of its own in another folder (of
# another depth, with a build folder of another name), one after the other,
# with the umasks 022 and 077, in two time zones, and without
# SOURCE_DATE_EPOCH, so that the time stamps come from the last commit.
# Only the program and its package are built, not the tests. The two
# binaries and the two packages must be equal byte for byte:
#   deb        quombax and quombax_<version>_<arch>.deb of a native build;
#   deb_arm64, deb_armhf
#              the same of the cross builds (the toolchain files in cmake/);
#   zip        quombax.exe and quombax-<version>-win64.zip of the mingw-w64
#              cross build, whose header carries no time stamp.
# A .deb's files must carry the last commit's time.
# Uncommitted changes are not in the copies: the commit is what is built.
#
# Arguments: $1 deb, deb_arm64, deb_armhf or zip, $2 the source folder,
# $3 a scratch folder for this script.
# Exits 77 (skipped) when the cross compiler of the kind is missing.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 deb|deb_arm64|deb_armhf|zip <source dir> <scratch dir>" >&2
    exit 2
fi
kind=$1
src=$(cd "$2" && pwd)
mkdir -p "$3"
scratch=$(cd "$3" && pwd)/$kind
source "$src/tests/support/checks.sh"

toolchain=()
case "$kind" in
deb) targets=(quombax compressed_documents) binary=quombax ;;
deb_arm64 | deb_armhf)
    case "$kind" in
    deb_arm64) triplet=aarch64-linux-gnu ;;
    deb_armhf) triplet=arm-linux-gnueabihf ;;
    esac
    if ! command -v "$triplet-g++" >/dev/null; then
        echo "SKIP: needs $triplet-g++ (package g++-$triplet)"
        exit 77
    fi
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake")
    targets=(quombax compressed_documents) binary=quombax
    ;;
zip)
    if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
        echo "SKIP: needs x86_64-w64-mingw32-g++-posix (package g++-mingw-w64-x86-64-posix)"
        exit 77
    fi
    toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
    targets=(quombax windows_readme) binary=quombax.exe
    ;;
*)
    echo "unknown kind: $kind (deb, deb_arm64, deb_armhf or zip)" >&2
    exit 2
    ;;
esac

# copy_source <folder>: the checked-out commit, or where there is no git,
# the files of the source folder but its build folders.
copy_source() {
    if git -C "$src" rev-parse --verify -q HEAD >/dev/null 2>&1; then
        git clone -q --no-hardlinks "$src" "$1"
        git -C "$1" checkout -q --detach "$(git -C "$src" rev-parse HEAD)"
    else
        mkdir -p "$1"
        (cd "$src" && tar -cf - --exclude='./build*' .) | (cd "$1" && tar -xf -)
    fi
}

# build <name> <source folder> <build folder> <umask> <time zone>: the
# program and its package; the package is left in the build folder.
build() {
    local name=$1 source=$2 build=$3 mask=$4 zone=$5
    echo "== build $name: $source, umask $mask, TZ=$zone"
    (
        umask "$mask"
        export TZ=$zone
        unset SOURCE_DATE_EPOCH
        copy_source "$source"
        cd "$source"
        cmake -S . -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DQUOMBAX_TESTS=OFF \
            -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$scratch/$name-configure.log" 2>&1 ||
            { cat "$scratch/$name-configure.log"; exit 1; }
        cmake --build "$build" -j2 --target "${targets[@]}" >"$scratch/$name-build.log" 2>&1 ||
            { tail -n 50 "$scratch/$name-build.log"; exit 1; }
        cpack --config "$build/CPackConfig.cmake" -B "$build" >"$scratch/$name-cpack.log" 2>&1 ||
            { cat "$scratch/$name-cpack.log"; exit 1; }
        grep 'Time stamps of the package' "$scratch/$name-cpack.log" || true
    )
}

rm -rf "$scratch"
mkdir -p "$scratch"
one=$scratch/one/quombax
two=$scratch/second/copy/of/quombax
build one "$one" "$one/build" 022 UTC
sleep 2 # another time, in the coarsest clock of the packages too (a .zip's, 2 s)
build two "$two" "$two/out/release" 077 Pacific/Kiritimati

case "$kind" in
zip) package_pattern='*.zip' ;;
*) package_pattern='*.deb' ;;
esac
# same <what> <first> <second>
same() {
    if [ ! -f "$2" ] || [ ! -f "$3" ]; then
        fail "$1: missing ($2, $3)"
    elif cmp -s "$2" "$3"; then
        pass "$1 equal byte for byte: $(basename "$2"), $(stat -c %s "$2") bytes, sha256 $(sha256sum <"$2" | cut -d ' ' -f 1)"
    else
        fail "$1 differ: $(cmp "$2" "$3" 2>&1 | head -n 1)"
        if command -v diffoscope >/dev/null; then diffoscope "$2" "$3" | head -n 80 || true; fi
    fi
}
same "the binaries" "$one/build/$binary" "$two/out/release/$binary"
package_one=$(find "$one/build" -maxdepth 1 -name "$package_pattern" | head -n 1)
package_two=$(find "$two/out/release" -maxdepth 1 -name "$package_pattern" | head -n 1)
same "the packages" "$package_one" "$package_two"

case "$kind" in
zip)
    # The PE header's time stamp: none (zero).
    stamp=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$one/build/$binary" | sed -n 's/^Time\/Date[[:space:]]*//p')
    if [[ "$stamp" == "Thu Jan  1 00:00:00 1970" || "$stamp" == 0* ]]; then
        pass "no time stamp in the .exe's header"
    else
        fail "the .exe's header carries a time stamp: $stamp"
    fi
    ;;
*)
    if [ -n "$package_one" ] && git -C "$one" rev-parse HEAD >/dev/null 2>&1; then
        commit_time=$(git -C "$one" log -1 --format=%ct)
        # dpkg-deb -c shows each file's time in the local zone: UTC here.
        expected=$(TZ=UTC date -d "@$commit_time" '+%Y-%m-%d %H:%M')
        times=$(TZ=UTC dpkg-deb -c "$package_one" | awk '{ print $4, $5 }' | sort -u)
        if [ "$times" = "$expected" ]; then
            pass "every file of the .deb carries the last commit's time ($expected)"
        else
            fail "the .deb's times are not the last commit's ($expected): $(tr '\n' ' ' <<<"$times")"
        fi
    fi
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the $kind builds are equal"
