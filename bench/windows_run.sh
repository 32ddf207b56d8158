#!/usr/bin/env bash
# windows_run.sh -- the Windows build's whole run under wine: quombax.exe
# with the reference input piped in and standard output to a file, and the
# one-thread writer built for Windows (bench_baseline.exe, from
# bench/baseline.cpp: the same lines in one thread into a reused 1 MiB
# buffer, one write each time it is full), run in turn, N rounds (3 by
# default); prints the medians and their ratio (program / writer). Then,
# where tmux is installed, the program's whole run with standard output
# wine's console in tmux (120 x 30, the numbers piped in), N rounds, its
# median and its ratio to the same writer. Each run is timed from the shell
# (date), wine's start included, for the program and the writer alike,
# with one wineserver kept running throughout; every dagoma0.g is checked
# byte for byte (sha256).
# Both programs are cross-built with the mingw-w64 toolchain and the
# Release flags of quombax.exe (tests/windows/CMakeLists.txt, as the ctest
# scripts build it) in <build dir>/cross, and run in a private wine prefix
# there. Needs x86_64-w64-mingw32-g++-posix and wine (tools/install_packages.sh extras).
# Usage: bench/windows_run.sh [build dir] [rounds]   (default build/windows-bench)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../tests/support/windows_build.sh"
rounds=${2:-3}
windows_setup "$here/.." "${1:-build/windows-bench}"
source "$here/../tests/support/reference.sh"
expected=$REFERENCE_SHA256
# Only a stuck run reaches it (seconds).
GUARD_SECONDS=300

work=$(mktemp -d)
socket="quombax-windows-bench-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
    tmux_ kill-server 2>/dev/null || true
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

cross_build quombax bench_baseline >"$build/cross-build.log" 2>&1 || { cat "$build/cross-build.log"; exit 1; }
program=$build/cross/quombax/quombax.exe
writer=$build/cross/bench_baseline.exe
start_wine
# one wineserver, kept running, so that no run pays for its start (the
# one wineboot started may still be there)
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
printf '10\n210\n200\n' >"$work/input"

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
check() {
    [ "$(sha256sum <"$work/dagoma0.g" | cut -d' ' -f1)" = $expected ] || { echo "wrong dagoma0.g after $1" >&2; exit 1; }
    rm -f "$work/dagoma0.g"
}

# One run of each, output redirected; prints its wall seconds.
run_writer() {
    local start end
    start=$(now)
    (cd "$work" && wine "$writer" >writer.out) || { echo "the writer failed: $(cat "$work/writer.out")" >&2; exit 1; }
    end=$(now)
    check "the writer"
    seconds "$start" "$end"
}
run_program() {
    local start end
    start=$(now)
    (cd "$work" && wine "$program" <input >program.out) || { echo "quombax.exe failed: $(cat "$work/program.out")" >&2; exit 1; }
    end=$(now)
    check "quombax.exe"
    seconds "$start" "$end"
}
# One run with standard output wine's console in tmux; prints its wall
# seconds.
run_on_console() {
    rm -f "$work/done"
    tmux_ new-session -d -x 120 -y 30 \
        "cd '$work' && s=\$(date +%s.%N) && WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all wine '$program' <input; st=\$?; e=\$(date +%s.%N); echo \"\$s \$e \$st\" >done.tmp && mv done.tmp done; sleep 60"
    local waited=0
    until [ -f "$work/done" ]; do
        sleep 0.05
        waited=$((waited + 1))
        [ "$waited" -le $((GUARD_SECONDS * 20)) ] || { echo "the run on wine's console is stuck" >&2; exit 1; }
    done
    tmux_ kill-server 2>/dev/null || true
    local s e st
    read -r s e st <"$work/done"
    [ "$st" = 0 ] || { echo "quombax.exe on wine's console ended with status $st" >&2; exit 1; }
    check "quombax.exe on wine's console"
    seconds "$s" "$e"
}

have_tmux=0
command -v tmux >/dev/null && have_tmux=1
programs=() writers=() consoles=()
for ((i = 0; i < rounds; i++)); do
    writers+=("$(run_writer)")
    programs+=("$(run_program)")
    if [ $have_tmux = 1 ]; then consoles+=("$(run_on_console)"); fi
done

p=$(printf '%s\n' "${programs[@]}" | median)
w=$(printf '%s\n' "${writers[@]}" | median)
echo "medians of $rounds rounds (s), wine's start included; every dagoma0.g exact (sha256)"
printf '%-52s %8s\n' "quombax.exe, output redirected" "$p"
printf '%-52s %8s\n' "one-thread writer (bench_baseline.exe)" "$w"
printf '%-52s %8s\n' "ratio program / writer" "$(ratio "$p" "$w")"
if [ $have_tmux = 1 ]; then
    c=$(printf '%s\n' "${consoles[@]}" | median)
    printf '%-52s %8s\n' "quombax.exe, on wine's console in tmux" "$c"
    printf '%-52s %8s\n' "ratio program on the console / writer" "$(ratio "$c" "$w")"
fi
echo "all: program ${programs[*]} | writer ${writers[*]}${consoles[*]:+ | console ${consoles[*]}}"
