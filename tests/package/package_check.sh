#!/usr/bin/env bash
# package_check.sh -- the packages, built with cpack into a scratch folder
# and checked as a user gets them:
#   deb        the Debian package of the native build;
#   deb_arm64, deb_armhf
#              the Debian packages of the ARM cross builds (the toolchain
#              files in cmake/), made here;
#              each .deb: its name carries the version that the packaged
#              binary shows on its screen, its Architecture is the
#              target's, its Depends names the C library and the C++
#              runtime with the least versions the binary needs (from
#              dpkg-shlibdeps, or cmake/cross_depends.sh for a cross
#              build), it holds /usr/bin/quombax (stripped), the manual
#              page, the README, the copyright file and the changelog of
#              this version, and lintian finds no error and no warning in
#              it; the native binary unpacked from it (dpkg-deb -x) writes
#              the reference file for the reference input, an ARM one
#              starts under qemu-user and reads its numbers;
#   zip        the Windows package of a mingw-w64 cross build: quombax.exe
#              (a 64-bit PE) and README.txt, plain text with CR LF line
#              ends.
# Arguments: $1 deb, deb_arm64, deb_armhf or zip, $2 the source folder, $3
# the native build folder, $4 a scratch folder for this script.
# Exits 77 (skipped) when the package's tools are missing; without lintian,
# qemu-user or man, only their steps are skipped, each with its reason.
set -euo pipefail

if [ $# -ne 4 ]; then
    echo "usage: $0 deb|deb_arm64|deb_armhf|zip <source dir> <build dir> <scratch dir>" >&2
    exit 2
fi
kind=$1
src=$(cd "$2" && pwd)
build=$(cd "$3" && pwd)
mkdir -p "$4"
scratch=$(cd "$4" && pwd)/$kind
rm -rf "$scratch"
mkdir -p "$scratch"

# sha256 of dagoma0.g for the numbers 10, 210, 200
source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"

source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
# need <tool> <package>...: skips the check when a tool is missing.
need() {
    while [ $# -gt 0 ]; do
        if ! command -v "$1" >/dev/null; then
            echo "SKIP: needs $1 (package $2)"
            exit 77
        fi
        shift 2
    done
}
# shown_version <binary>: the version that the binary writes on its screen.
shown_version() {
    grep -aoE 'Version: +[0-9][0-9.]* - ' "$1" | head -n 1 | sed -E 's/Version: +([0-9.]*) - /\1/'
}

# check_deb <deb> <version> <architecture> <file's words for the binary>:
# the checks every .deb gets; the binary unpacked from it is left in
# $scratch/root/usr/bin/quombax.
check_deb() {
    local deb=$1 version=$2 arch=$3 machine=$4
    if [ ! -f "$deb" ]; then
        fail "no $(basename "$deb"); cpack made: $(cd "$(dirname "$deb")" && ls ./*.deb 2>/dev/null | tr '\n' ' ')"
        exit 1
    fi
    pass "$(basename "$deb")"

    local fields
    fields=$(dpkg-deb -f "$deb" Package Version Architecture Depends)
    echo "$fields"
    grep -qx "Version: $version" <<<"$fields" || fail "the package's version is not $version"
    grep -qx "Architecture: $arch" <<<"$fields" && pass "Architecture: $arch" || fail "the package's architecture is not $arch"
    # The C library and the C++ runtime with the least versions the binary
    # needs, named as the target's packages are (no architecture after them).
    if grep -Eq '^Depends: (.*, )?libc6 \(>= [0-9]' <<<"$fields" && grep -q 'libstdc++6 (>= [0-9]' <<<"$fields" &&
        ! grep -q '^Depends:.*:' <<<"$fields"; then
        pass "dependencies computed from the binary"
    else
        fail "Depends does not name libc6 and libstdc++6 with versions"
    fi

    local contents path
    contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
    for path in ./usr/bin/quombax ./usr/share/man/man1/quombax.1.gz ./usr/share/doc/quombax/README.md \
        ./usr/share/doc/quombax/copyright ./usr/share/doc/quombax/changelog.gz; do
        grep -qx "$path" <<<"$contents" && pass "holds $path" || fail "does not hold $path"
    done
    local owners
    owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
    [ "$owners" = root/root ] && pass "every file is root's" || fail "owners in the package: $owners"

    rm -rf "$scratch/root"
    dpkg-deb -x "$deb" "$scratch/root"
    local binary=$scratch/root/usr/bin/quombax description
    description=$(file -b "$binary")
    if [[ "$description" == *"$machine"* && "$description" == *", stripped"* ]]; then
        pass "the binary: $description"
    else
        fail "the binary is not a stripped $machine: $description"
    fi
    [ "$(shown_version "$binary")" = "$version" ] || fail "the packaged binary shows another version"
    local doc=$scratch/root/usr/share/doc/quombax
    [ "$(zcat "$doc/changelog.gz" | head -n 1 | cut -d ' ' -f 1-2)" = "quombax ($version)" ] &&
        pass "the changelog's last entry is for $version" || fail "the changelog starts with \"$(zcat "$doc/changelog.gz" | head -n 1)\""
    head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
        pass "the copyright file is machine-readable" || fail "the copyright file has no Format line"
    local page=$scratch/root/usr/share/man/man1/quombax.1.gz
    if command -v man >/dev/null; then
        local warnings
        warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] && man -l "$page" 2>/dev/null | grep -q '^NAME' &&
            pass "the manual page renders without warnings" || fail "the manual page: $warnings"
    else
        echo "SKIP: the manual page's rendering: needs man (package man-db)"
    fi

    if command -v lintian >/dev/null; then
        local report
        report=$(lintian --display-info "$deb" 2>/dev/null) || true
        [ -n "$report" ] && echo "$report"
        if grep -Eq '^[EW]: ' <<<"$report"; then
            fail "lintian: $(grep -Ec '^E: ' <<<"$report") error(s), $(grep -Ec '^W: ' <<<"$report") warning(s)"
        else
            pass "lintian: no error, no warning ($(grep -c . <<<"$report") other note(s))"
        fi
    else
        echo "SKIP: lintian's check: needs lintian (package lintian)"
    fi
}

case "$kind" in
deb)
    need dpkg-deb dpkg dpkg-shlibdeps dpkg-dev file file
    cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" ||
        { cat "$scratch/cpack.log"; exit 1; }
    version=$(shown_version "$build/quombax")
    [ -n "$version" ] || fail "no version text in $build/quombax"
    arch=$(dpkg --print-architecture)
    check_deb "$scratch/quombax_${version}_$arch.deb" "$version" "$arch" "$(file -b "$build/quombax" | cut -d , -f 2 | sed 's/^ //')"

    binary=$scratch/root/usr/bin/quombax
    mkdir "$scratch/run"
    status=0
    (cd "$scratch/run" && printf '10\n210\n200\n' | "$binary" >output) || status=$?
    sum=$(sha256sum "$scratch/run/dagoma0.g" 2>/dev/null | cut -d ' ' -f 1 || true)
    if [ "$status" -eq 0 ] && [ "$sum" = "$REFERENCE_SHA256" ]; then
        pass "the packaged binary writes the reference file"
    else
        fail "the packaged binary: status $status, sha256 ${sum:-none}, output: $(cat "$scratch/run/output")"
    fi
    rm -f "$scratch/run/dagoma0.g"
    ;;
deb_arm64 | deb_armhf)
    arch=${kind#deb_}
    case "$arch" in
    arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 machine="ARM aarch64" ;;
    armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm machine="ARM, EABI5" ;;
    esac
    need "$triplet-g++" "g++-$triplet" dpkg-deb dpkg file file
    cross=$scratch/build-$arch
    cmake -S "$src" -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$triplet.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DQUOMBAX_TESTS=OFF >"$scratch/configure.log" || { cat "$scratch/configure.log"; exit 1; }
    cmake --build "$cross" -j2 >"$scratch/build.log" || { tail -n 50 "$scratch/build.log"; exit 1; }
    cpack --config "$cross/CPackConfig.cmake" -B "$cross" >"$scratch/cpack.log" ||
        { cat "$scratch/cpack.log"; exit 1; }
    version=$(shown_version "$cross/quombax")
    [ -n "$version" ] || fail "no version text in the $arch quombax"
    check_deb "$cross/quombax_${version}_$arch.deb" "$version" "$arch" "$machine"

    # The packaged binary starts on the target's libraries and reads its
    # numbers: input that ends after one number ends it with status 1.
    if command -v "$qemu" >/dev/null; then
        status=0
        output=$(printf '10\n' | "$qemu" -L "/usr/$triplet" "$scratch/root/usr/bin/quombax") || status=$?
        if [ "$status" -eq 1 ] && [ "$output" = "Input ended before three numbers were accepted; dagoma0.g was not written." ]; then
            pass "the packaged binary runs under $qemu"
        else
            fail "the packaged binary under $qemu: status $status, output: $output"
        fi
    else
        echo "SKIP: the packaged binary's run: needs $qemu (package qemu-user)"
    fi
    ;;
zip)
    need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
    cross=$scratch/build-windows
    cmake -S "$src" -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release >"$scratch/configure.log" || { cat "$scratch/configure.log"; exit 1; }
    cmake --build "$cross" -j2
    cpack --config "$cross/CPackConfig.cmake" -B "$cross" >"$scratch/cpack.log" ||
        { cat "$scratch/cpack.log"; exit 1; }
    version=$(shown_version "$cross/quombax.exe")
    [ -n "$version" ] || fail "no version text in quombax.exe"
    name=quombax-$version-win64
    zip=$cross/$name.zip
    if [ ! -f "$zip" ]; then
        fail "no $name.zip; cpack made: $(cd "$cross" && ls ./*.zip 2>/dev/null | tr '\n' ' ')"
        exit 1
    fi
    pass "$name.zip"

    listing=$(cmake -E tar tf "$zip" | sort)
    echo "$listing"
    expected=$(printf '%s\n' "$name/README.txt" "$name/quombax.exe")
    [ "$listing" = "$expected" ] && pass "holds quombax.exe and README.txt" || fail "the .zip holds other files"

    mkdir "$scratch/unpacked"
    (cd "$scratch/unpacked" && cmake -E tar xf "$zip")
    exe=$scratch/unpacked/$name/quombax.exe
    text=$scratch/unpacked/$name/README.txt
    if [ -f "$exe" ] && x86_64-w64-mingw32-objdump -f "$exe" | grep -q 'file format pei-x86-64'; then
        pass "quombax.exe is a 64-bit PE"
    else
        fail "quombax.exe is missing or not a 64-bit PE"
    fi
    if [ -f "$text" ]; then
        lines=$(wc -l <"$text")
        crlf_lines=$(grep -c $'\r$' "$text" || true)
        [ "$lines" -gt 10 ] && [ "$crlf_lines" = "$lines" ] && [ "$(tail -c 2 "$text" | od -An -c | tr -d ' ')" = '\r\n' ] &&
            pass "README.txt: $lines lines, each ending in CR LF" ||
            fail "README.txt: $crlf_lines of $lines lines end in CR LF"
        [ "$(head -n 1 "$text" | tr -d '\r')" = "quombax $version on Windows" ] &&
            pass "README.txt's title" || fail "README.txt's first line is \"$(head -n 1 "$text")\""
        grep -qx $'    quombax.exe\r' "$text" && pass "README.txt tells how to start it" ||
            fail "README.txt has no \"quombax.exe\" command line"
        if grep -q '[`#]' "$text"; then fail "README.txt keeps Markdown marks"; else pass "README.txt is plain text"; fi
    else
        fail "no README.txt"
    fi
    ;;
*)
    echo "unknown package kind: $kind (deb, deb_arm64, deb_armhf or zip)" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all $kind package checks passed"
