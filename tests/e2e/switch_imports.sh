#!/usr/bin/env bash
# switch_imports.sh -- the binary's stack switch: where the native switch
# serves (x86-64, AArch64), the program imports no ucontext call
# (getcontext, makecontext, swapcontext; musl has none), only the portable
# switch of other processors does.
# Usage: switch_imports.sh path/to/quombax   (exits 77, skipped, without nm and readelf)
set -u
binary=$1
for tool in nm readelf; do
    command -v $tool > /dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
machine=$(readelf -h "$binary" | sed -n 's/^ *Machine: *//p')
case $machine in
*X86-64* | *AArch64*) ;;
*)
    echo "no native switch for '$machine': the portable switch may use ucontext; skipped"
    exit 77
    ;;
esac
imported=$(nm -D --undefined-only "$binary" | grep -wE 'getcontext|makecontext|swapcontext|setcontext')
if [ -n "$imported" ]; then
    echo "FAIL: the $machine binary imports ucontext calls:"
    echo "$imported"
    exit 1
fi
echo "switch imports: the $machine binary imports no ucontext call"
