#!/bin/sh
# cross_depends.sh -- the Depends field of a .deb that holds a binary built
# with one of Debian's cross compilers, as dpkg-shlibdeps gives it for a
# native one: each shared library the binary needs, named by the target's
# package (from the shlibs file of the cross package that holds the
# library), with the least version that has every symbol version the binary
# takes from it.
#
# Debian's cross packages (libc6-arm64-cross and the like) carry shlibs
# files, but no symbols files for the C library and the C++ runtime; so a
# symbol version's first release is looked up in the cross package's own
# symbols file, else in the native package's (libc6:amd64 for libc6): a
# version node (GLIBC_2.34, GLIBCXX_3.4.29) comes with the same release on
# every architecture. The nodes an architecture starts with (GLIBC_2.17 on
# arm64) are in neither, and ask for no more than the release they started
# with. A library none of whose nodes is found keeps its shlibs bound.
#
# Usage: cross_depends.sh <triplet> <binary>   (e.g. aarch64-linux-gnu)
set -eu
if [ $# -ne 2 ]; then
    echo "usage: $0 <triplet> <binary>" >&2
    exit 2
fi
triplet=$1
binary=$2
readelf=$triplet-readelf
info=/var/lib/dpkg/info
native_arch=$(dpkg --print-architecture)

# "<library> <version node>" for every symbol version the binary needs.
needed_nodes=$("$readelf" -V "$binary" | awk '
    / File: / { for (i = 1; i < NF; i++) if ($i == "File:") file = $(i + 1); next }
    / Name: / && file != "" { for (i = 1; i < NF; i++) if ($i == "Name:") print file, $(i + 1) }
    /^$/ { file = "" }')

# first_release <symbols file> <node>: the release its symbols file gives
# for the node, nothing when the file has no such line.
first_release() {
    [ -f "$1" ] || return 0
    awk -v node="$2@$2" '$1 == node { print $2; exit }' "$1"
}

depends=""
for library in $("$readelf" -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
    path=/usr/$triplet/lib/$library
    owner=$(dpkg-query -S "$path" 2>/dev/null | sed -n '1s/: .*//p')
    if [ -z "$owner" ]; then
        echo "$0: no package holds $path" >&2
        exit 1
    fi
    # The shlibs line of the library: "<name> <soname version> <package> [(>= <release>)]".
    name=${library%%.so*}
    soversion=${library#*.so.}
    line=$(awk -v name="$name" -v version="$soversion" '$1 == name && $2 == version { $1 = ""; $2 = ""; print; exit }' \
        "$info/$owner.shlibs" 2>/dev/null || true)
    package=$(echo "$line" | awk '{ print $1 }' | sed 's/:.*//')
    bound=$(echo "$line" | sed -n 's/.*(>= *\([^)]*\)).*/\1/p')
    if [ -z "$package" ]; then
        echo "$0: no shlibs line for $library in $info/$owner.shlibs" >&2
        exit 1
    fi
    least=""
    for node in $(echo "$needed_nodes" | awk -v library="$library" '$1 == library { print $2 }'); do
        release=$(first_release "$info/$owner.symbols" "$node")
        [ -n "$release" ] || release=$(first_release "$info/$package:$native_arch.symbols" "$node")
        [ -n "$release" ] || release=$(first_release "$info/$package.symbols" "$node")
        if [ -n "$release" ] && { [ -z "$least" ] || dpkg --compare-versions "$release" gt "$least"; }; then
            least=$release
        fi
    done
    [ -n "$least" ] || least=$bound
    if [ -n "$least" ]; then entry="$package (>= $least)"; else entry=$package; fi
    depends="$depends$entry
"
done
printf '%s' "$depends" | sort -u | paste -sd ',' - | sed 's/,/, /g'
