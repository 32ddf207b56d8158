#!/usr/bin/env bash
# write_signals.sh -- the real binary and the two signals the kernel sends
# for a refused write, SIGPIPE and SIGXFSZ, which the program ignores: a
# dagoma0.g that is a FIFO (or the user's link to one) whose reader reads
# a little and goes away fails the write, one line, status 1; either
# signal sent by kill, during the form or while the file is written,
# changes nothing: status 0 and the reference file.
# Usage: write_signals.sh path/to/quombax
set -u
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=$(mktemp -d /tmp/quombax-write-signals-XXXXXX)
reader=""
trap '[ -z "$reader" ] || kill "$reader" 2>/dev/null; rm -rf "$dir"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
mkdir -m 0700 "$dir/run"
export XDG_RUNTIME_DIR=$dir/run
source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"

# 1. A FIFO whose reader goes away. Each case: a name, and how the FIFO is
#    planted in the folder (its path given back in fifo).
plant_fifo() { mkfifo "$1/dagoma0.g" && fifo=$1/dagoma0.g; }
plant_linked_fifo() { mkdir "$1/out" && mkfifo "$1/out/print.g" && ln -s out/print.g "$1/dagoma0.g" && fifo=$1/out/print.g; }
cases=(
    "dagoma0.g a FIFO|plant_fifo"
    "dagoma0.g the user's link to a FIFO|plant_linked_fifo"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name plant <<<"$entry"
    folder=$dir/case
    rm -rf "$folder" && mkdir "$folder"
    $plant "$folder"
    # Reads 100 kB, then goes away: the next write finds no reader.
    head -c 100000 "$fifo" >"$dir/read" &
    reader=$!
    out=$(cd "$folder" && printf '10\n210\n200\n' | timeout 120 "$binary")
    status=$?
    kill "$reader" 2>/dev/null # still waiting for a writer if the run never opened it
    wait "$reader" 2>/dev/null
    reader=""
    left=$(find "$folder" -name '*.part')
    [ $status = 1 ] && [ "$out" = "Cannot write dagoma0.g: Broken pipe" ] && [ -p "$fifo" ] && [ -z "$left" ] &&
        [ "$(stat -c %s "$dir/read")" = 100000 ] &&
        pass "$name, its reader gone after 100 kB: '$out', status 1" ||
        fail "$name, its reader gone after 100 kB: status $status, '$out', read $(stat -c %s "$dir/read"), left '$left'"
done

# 2. SIGPIPE and SIGXFSZ sent by kill. Each case: a name, and when they
#    are sent: "form" (the program waits for its numbers, its handlers in
#    place), "writing" (dagoma0.g.part has its first bytes).
handlers_in_place() { # pid: the program, with SIGTERM caught (bit 14 of SigCgt)
    local mask
    [ "$(cat "/proc/$1/comm" 2>/dev/null)" = quombax ] || return 1
    mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null)
    [ -n "$mask" ] && (((0x$mask >> 14) & 1))
}
writing() { [ -s "$folder/dagoma0.g.part" ]; }
cases=(
    "during the form|form|handlers_in_place"
    "while the file is written|writing|writing"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name when ready <<<"$entry"
    folder=$dir/case
    rm -rf "$folder" && mkdir "$folder"
    echo "an older dagoma0.g" >"$folder/dagoma0.g"
    mkfifo "$folder/in"
    (cd "$folder" && exec "$binary" <in >out.txt) &
    pid=$!
    # a run that hangs is ended after 120 s; the watch itself ends with the run
    (for ((t = 0; t < 1200; t++)); do kill -0 "$pid" || exit 0; sleep 0.1; done; kill -KILL "$pid") >/dev/null 2>&1 &
    exec 3>"$folder/in"
    [ "$when" = writing ] && printf '10\n210\n200\n' >&3
    for ((i = 0; i < 400; i++)); do
        $ready "$pid" && break
        sleep 0.025
    done
    if $ready "$pid"; then
        kill -XFSZ "$pid"
        kill -PIPE "$pid"
    else
        fail "$name: the program never got there"
    fi
    [ "$when" = form ] && printf '10\n210\n200\n' >&3
    exec 3>&-
    wait "$pid"
    status=$?
    out=$(cat "$folder/out.txt")
    [ $status = 0 ] && [ -z "$out" ] && [ ! -e "$folder/dagoma0.g.part" ] &&
        [ "$(sha256sum <"$folder/dagoma0.g" | cut -d' ' -f1)" = "$REFERENCE_SHA256" ] &&
        pass "$name: SIGPIPE and SIGXFSZ ignored, status 0, the reference file" ||
        fail "$name: status $status, '$out', $(ls -la "$folder")"
done

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "write signals: all cases passed"
