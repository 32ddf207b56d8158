#!/usr/bin/env bash
# whole_output.sh -- the Windows build's whole output, proven under wine.
#
# whole_output.exe (tests/windows/whole_output.cpp) runs the real generator
# of quombax_core, cross-built with the toolchain file and Release flags of
# quombax.exe, for the reference input and the unit tests' edge inputs,
# with every line hashed where quombax sends it through the named pipe:
# it prints the lines, the bytes and the SHA-256 of each whole output. The
# same program built natively must print the very same figures; and for the
# inputs the form takes, so must the native quombax's own dagoma0.g, each
# whole, through the pipe into the file.
#
# Arguments: $1 the source folder, $2 the build folder it shares with
# wine_check.sh. Exits 77 (skipped) when the cross compiler or wine is missing.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/windows_build.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"
windows_setup "$@"
cleanup() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

cross_build whole_output
native_build whole_output quombax
start_wine

out="$build/whole-output"
rm -rf "$out"
mkdir -p "$out"

echo "== under wine"
status=0
wine "$build/cross/whole_output.exe" >"$out/wine.txt" 2>"$out/wine-errors.txt" || status=$?
# Standard output is in text mode on Windows: each "\n" arrives as "\r\n".
tr -d '\r' <"$out/wine.txt" >"$out/windows.txt"
cat "$out/windows.txt"
[ "$status" -eq 0 ] || fail "whole_output.exe under wine ended with status $status: $(cat "$out/wine-errors.txt")"

echo "== native"
status=0
"$build/host/whole_output" >"$out/native.txt" || status=$?
cat "$out/native.txt"
[ "$status" -eq 0 ] || fail "the native whole_output ended with status $status"

if [ "$(grep -c 'sha256 [0-9a-f]\{64\}$' "$out/native.txt")" -lt 5 ]; then
    fail "the native whole_output gave too few outputs"
elif cmp -s "$out/windows.txt" "$out/native.txt"; then
    pass "the Windows build's whole outputs equal the native build's ($(wc -l <"$out/native.txt") inputs)"
else
    fail "the Windows build's whole outputs differ from the native build's:"
    diff "$out/windows.txt" "$out/native.txt" || true
fi
reference="\"10\" \"210\" \"200\": $REFERENCE_LINES lines, $REFERENCE_BYTES bytes, sha256 $REFERENCE_SHA256"
if grep -qF "$reference" "$out/windows.txt"; then
    pass "the reference output: $REFERENCE_LINES lines, $REFERENCE_BYTES bytes, sha256 $REFERENCE_SHA256"
else
    fail "the reference output is not $REFERENCE_LINES lines, $REFERENCE_BYTES bytes, sha256 $REFERENCE_SHA256"
fi

echo "== the native quombax's own files"
# figures <calibration> <temperature> <speed>: the whole_output line for them
figures() { grep -F "\"$1\" \"$2\" \"$3\": " "$out/native.txt" | sed 's/.*: //'; }
for numbers in "10 210 200" "-12.5 170 080" "0.0625 210 200" "-40 170 80" "200 270 600"; do
    set -- $numbers
    dir="$out/run-$1-$2-$3"
    mkdir -p "$dir"
    status=0
    (cd "$dir" && printf '%s\n' "$@" | "$build/host/quombax/quombax" >output) || status=$?
    expected=$(figures "$@")
    if [ "$status" -ne 0 ] || [ ! -f "$dir/dagoma0.g" ]; then
        fail "quombax $*: status $status, no dagoma0.g"
    else
        got="$(wc -l <"$dir/dagoma0.g") lines, $(stat -c %s "$dir/dagoma0.g") bytes, sha256 $(sha256sum "$dir/dagoma0.g" | cut -d' ' -f1)"
        if [ -n "$expected" ] && [ "$got" = "$expected" ]; then
            pass "quombax $*: dagoma0.g is $got"
        else
            fail "quombax $*: dagoma0.g is $got, whole_output gave \"$expected\""
        fi
    fi
    rm -rf "$dir"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the Windows build's whole outputs are proven"
