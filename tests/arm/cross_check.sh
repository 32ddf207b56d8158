#!/usr/bin/env bash
# cross_check.sh -- the ARM builds, checked under qemu-user.
#
# For one architecture (arm64: AArch64, the assembly switch between the
# user-mode threads; armhf: 32-bit ARMv7, the portable switch), cross-builds
# quombax and the unit tests (GoogleTest built from its sources) with the
# toolchain file in cmake/, runs the unit tests under qemu-user through
# ctest in the cross build, then runs the real binary under qemu-user with
# piped numbers, for the reference input and one other, and compares each
# dagoma0.g byte for byte with the native build's for the same numbers.
#
# Unit tests left out here, and why:
#   LinkBreaksDeathTest.GeneratorThreadFindsNoServerEnd  its death test
#       starts the test program anew, and qemu-user does not follow an exec
#       into a program of the target;
#   ExitStatus.ThreadCannotStart  its address space limit leaves qemu-user
#       itself no room for its own threads (qemu aborts instead);
#   ReferenceRun.*, OtherInputs.*  each computes whole outputs in the test
#       program, minutes under the emulator; the whole-file comparisons
#       below prove the same lines, byte for byte, for the reference input
#       and for a negative calibration with a leading-zero speed.
# The end-to-end scripts run with the native build only: the terminal ones
# find the program by its process name, which is qemu's under the
# emulator, or type their keys on a native start's timing, and the piped
# one's cases are the piped runs below and the PipedForm unit tests.
#
# Arguments: $1 arm64 or armhf, $2 the source folder, $3 a build folder for
# this script, $4 the native build's quombax.
# Exits 77 (skipped) when the cross compiler, qemu-user or GoogleTest's
# sources are missing.
set -euo pipefail

if [ $# -ne 4 ]; then
    echo "usage: $0 arm64|armhf <source dir> <build dir> <native quombax>" >&2
    exit 2
fi
arch=$1
case "$arch" in
arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 switch=assembly ;;
armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm switch=portable ;;
*)
    echo "unknown architecture: $arch (arm64 or armhf)" >&2
    exit 2
    ;;
esac
googletest=${GOOGLETEST_SOURCE_DIR:-/usr/src/googletest}
if ! command -v "$triplet-g++" >/dev/null; then
    echo "SKIP: needs $triplet-g++ (package g++-$triplet)"
    exit 77
fi
if ! command -v "$qemu" >/dev/null; then
    echo "SKIP: needs $qemu (package qemu-user)"
    exit 77
fi
if [ ! -f "$googletest/CMakeLists.txt" ]; then
    echo "SKIP: needs GoogleTest's sources in $googletest (package googletest)"
    exit 77
fi

src=$(cd "$2" && pwd)
mkdir -p "$3"
build=$(cd "$3" && pwd)/$arch
native=$(cd "$(dirname "$4")" && pwd)/$(basename "$4")
mkdir -p "$build"

source "$src/tests/support/checks.sh"

echo "== cross build ($triplet)"
cmake -S "$src" -B "$build/cross" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$triplet.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQUOMBAX_GOOGLETEST_SOURCE_DIR="$googletest" >"$build/configure.log" ||
    { cat "$build/configure.log"; exit 1; }
cmake --build "$build/cross" -j2 >"$build/build.log" || { tail -n 50 "$build/build.log"; exit 1; }
binary="$build/cross/quombax"
file -b "$binary" 2>/dev/null || true
# The switch the real runs below take: the assembly one where there is one.
if "$triplet-nm" "$binary" | grep -qw quombax_switch_stacks; then built=assembly; else built=portable; fi
if [ "$built" = "$switch" ]; then pass "the $switch switch"; else fail "the $built switch, not the $switch one"; fi

# Two streams at once, one a processor: the unit tests of driver/ (most of
# them whole runs of the real binary), and the other unit tests followed by
# the whole runs compared here. Each stream keeps its pipe instances in a
# folder of its own, so that neither takes the other's two instances, nor
# do other runs of this user elsewhere.
for stream in driver other; do
    rm -rf "$build/runtime-$stream"
    mkdir -m 700 "$build/runtime-$stream"
done
left_out='^(LinkBreaksDeathTest\.GeneratorThreadFindsNoServerEnd|ExitStatus\.ThreadCannotStart|ReferenceRun\..*|OtherInputs\..*)$'
unit_tests() {
    ctest --test-dir "$build/cross" --output-on-failure --no-tests=error -E "$left_out" "$@"
}

# compare_run <name> <numbers>: the numbers piped, one a line, to the
# native binary and to the ARM one, each in a folder of its own.
compare_run() {
    local name=$1 numbers=$2 status_native=0 status_arm=0
    local dir="$build/runs/$name"
    rm -rf "$dir"
    mkdir -p "$dir/native" "$dir/$arch"
    printf '%s\n' $numbers >"$dir/input"
    (cd "$dir/native" && "$native" <../input >output) || status_native=$?
    local start=$SECONDS
    (cd "$dir/$arch" && "$qemu" -L "/usr/$triplet" "$binary" <../input >output) || status_arm=$?
    local seconds=$((SECONDS - start))
    if [ "$status_native" -ne 0 ] || [ ! -f "$dir/native/dagoma0.g" ]; then
        fail "$name: the native run ended with status $status_native: $(tail -n 2 "$dir/native/output")"
    elif [ "$status_arm" -ne 0 ] || [ ! -f "$dir/$arch/dagoma0.g" ]; then
        fail "$name: the $arch run ended with status $status_arm: $(tail -n 2 "$dir/$arch/output")"
    elif cmp "$dir/native/dagoma0.g" "$dir/$arch/dagoma0.g"; then
        pass "$name ($numbers): dagoma0.g equals the native build's, $(stat -c %s "$dir/$arch/dagoma0.g") bytes, sha256 $(sha256sum <"$dir/$arch/dagoma0.g" | cut -d ' ' -f 1) (${seconds} s under $qemu)"
    else
        fail "$name ($numbers): dagoma0.g differs from the native build's"
    fi
    rm -f "$dir/native/dagoma0.g" "$dir/$arch/dagoma0.g"
}

driver_log="$build/driver-tests.log"
XDG_RUNTIME_DIR="$build/runtime-driver" unit_tests -L '^driver$' >"$driver_log" 2>&1 &
driver_pid=$!
trap 'kill "$driver_pid" 2>/dev/null || true' EXIT
trap 'exit 143' TERM INT HUP

echo "== unit tests under $qemu, but those of driver/"
export XDG_RUNTIME_DIR="$build/runtime-other"
if unit_tests -LE '^driver$'; then
    pass "unit tests under $qemu, but those of driver/"
else
    fail "unit tests under $qemu, but those of driver/"
fi

echo "== whole runs, compared with the native build's"
compare_run reference "10 210 200"
compare_run negative "-12.5 170 080"

echo "== the unit tests of driver/ under $qemu"
driver_status=0
wait "$driver_pid" || driver_status=$?
cat "$driver_log"
if [ "$driver_status" -eq 0 ]; then
    pass "the unit tests of driver/ under $qemu"
else
    fail "the unit tests of driver/ under $qemu"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all $arch checks passed"
