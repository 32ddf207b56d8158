#!/usr/bin/env bash
# wine_check.sh -- the Windows build, checked under wine.
#
# Cross-builds quombax.exe and the Windows unit tests with the mingw-w64
# toolchain, checks that the .exe needs no DLL but the system's, runs the
# unit tests under wine (its version resource among them), and then runs
# the real quombax.exe under wine, each run whole in a few seconds. Named
# checks, in order:
#  - killed runs: two runs killed mid-run leave the previous dagoma0.g as
#    it was, and hold no instance of the pipe afterwards;
#  - whole runs, output redirected: two runs at once, with piped numbers,
#    each write their whole dagoma0.g, exact (the reference input's SHA-256;
#    the native build's whole file for -12.5, 170, 080);
#  - a third run at once: while those two are held stopped mid-run
#    (kill -STOP, each holding its server end), a third is refused the pipe
#    ("Cannot create named pipe.", status 1), and a second run in one
#    folder is refused the file, both leaving the previous dagoma0.g;
#  - files that cannot be made or written end the run with a message and
#    status 1;
#  - the finished screen on wine's console in tmux: the form is typed, the
#    run goes to its end, the finished screen is read (the full bar, 100 %,
#    the last line, the line of the created file), a key ends the program
#    with status 0, and dagoma0.g is the exact reference file.
#
# Arguments: $1 the source folder, $2 a build folder for this script.
# Exits 77 (skipped) when the cross compiler or wine is missing.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/windows_build.sh"
windows_setup "$@"
if [ ! -f "$googletest/CMakeLists.txt" ]; then
    echo "FAIL: GoogleTest's sources are not in $googletest (Debian package googletest)"
    exit 1
fi

# The reference input's whole dagoma0.g (10, 210, 200).
source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"
# Only a stuck run reaches these (seconds); a whole run takes a few.
GUARD_SECONDS=300

started_pids=()
stopped_pids=()
cleanup() {
    local pid
    for pid in "${stopped_pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
    for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

cross_build
exe="$build/cross/quombax/quombax.exe"
tests_exe="$build/cross/windows_tests.exe"

echo "== the .exe"
header=$(x86_64-w64-mingw32-objdump -f "$exe")
if grep -q 'file format pei-x86-64' <<<"$header"; then pass "64-bit PE"; else fail "not a 64-bit PE: $header"; fi
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "size $(stat -c %s "$exe") bytes; imports: $(tr '\n' ' ' <<<"$dlls")"
while read -r dll; do
    case "$(tr '[:upper:]' '[:lower:]' <<<"$dll")" in
        kernel32.dll | user32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
        *) fail "imports $dll, which a bare Windows does not have" ;;
    esac
done <<<"$dlls"
grep -qi '^kernel32.dll$' <<<"$dlls" && pass "only system DLLs" || fail "no KERNEL32 import"

native_build quombax
native="$build/host/quombax/quombax"

start_wine

echo "== unit tests under wine"
# A pseudo-terminal gives wine a console, so the screen read-back runs too.
log="$build/windows_tests.log"
rm -f "$log"
status=0
if command -v script >/dev/null; then
    script -qec "wine '$tests_exe' >'$log' 2>&1" /dev/null </dev/null >/dev/null || status=$?
fi
if [ ! -f "$log" ]; then
    status=0
    wine "$tests_exe" >"$log" 2>&1 || status=$?
fi
cat "$log"
if [ "$status" -eq 0 ] && grep -q '^\[  PASSED  \]' "$log"; then pass "unit tests"; else fail "unit tests (status $status)"; fi

# start_run <program> <dir> <numbers>: starts the program in a fresh dir
# with the numbers, one a line, on its standard input.
start_run() {
    local program=$1 dir=$2 numbers=$3
    rm -rf "$dir"
    mkdir -p "$dir"
    printf '%s\n' $numbers >"$dir/input"
    (cd "$dir" && exec "$program" <input >output 2>errors) &
    started_pids+=($!)
    last_pid=$!
}

# prepare_wine_dir <dir> <numbers> [previous]: a fresh dir with a copy of
# quombax.exe, to be started from there as a user would, the numbers one a
# line in dir/input, and a dagoma0.g holding the text previous if given.
prepare_wine_dir() {
    local dir=$1 numbers=$2
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$exe" "$dir/quombax.exe"
    printf '%s\n' $numbers >"$dir/input"
    if [ $# -gt 2 ]; then echo "$3" >"$dir/dagoma0.g"; fi
}
# start_wine_run <dir> [input] [output]: the .exe under wine in dir, its
# standard input and output redirected (to the files named, input and
# output by default); sets last_pid.
start_wine_run() {
    local dir=$1 input=${2:-input} output=${3:-output}
    (cd "$dir" && exec wine quombax.exe <"$input" >"$output" 2>"errors-$output") &
    started_pids+=($!)
    last_pid=$!
}

# wait_for_end <pid>: the program's exit status, or 124 when it is stuck.
wait_for_end() {
    local pid=$1 waited=0
    while kill -0 "$pid" 2>/dev/null; do
        sleep 0.1
        waited=$((waited + 1))
        if [ "$waited" -gt $((GUARD_SECONDS * 10)) ]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            return 124
        fi
    done
    local status=0
    wait "$pid" || status=$?
    return "$status"
}

# wait_for_bytes <pid> <file>: until the file has bytes (1) or the
# program ended (0); 0 too after the guard.
wait_for_bytes() {
    local pid=$1 file=$2 waited=0
    until [ -s "$file" ]; do
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.05
        waited=$((waited + 1))
        if [ "$waited" -gt $((GUARD_SECONDS * 20)) ]; then return 1; fi
    done
}

# exe_process <pid> <file>: the process that runs quombax.exe, <pid> or
# one of its descendants (the wine script may start the loader as its
# child), told by its command line and by its having <file> open.
exe_process() {
    local file=$1 candidate fd
    shift
    local queue=("$@")
    while [ ${#queue[@]} -gt 0 ]; do
        candidate=${queue[0]}
        queue=("${queue[@]:1}")
        if tr '\0' ' ' <"/proc/$candidate/cmdline" 2>/dev/null | grep -q 'quombax\.exe'; then
            for fd in /proc/"$candidate"/fd/*; do
                if [ "$(readlink "$fd" 2>/dev/null)" = "$file" ]; then
                    echo "$candidate"
                    return 0
                fi
            done
        fi
        queue+=($(pgrep -P "$candidate" || true))
    done
    return 1
}

# process_state <pid>: its state letter (T when stopped).
process_state() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1; }

# hold_mid_run <pid> <dir>: once the run's dagoma0.g.part has bytes, stops
# the process running the .exe (kill -STOP), which keeps its server end
# and its partial file; sets held_pid, or fails and returns 1.
hold_mid_run() {
    local pid=$1 dir=$2
    held_pid=
    if ! wait_for_bytes "$pid" "$dir/dagoma0.g.part"; then
        fail "$dir: the run ended before its dagoma0.g.part had bytes: $(cat "$dir/output")"
        return 1
    fi
    if ! held_pid=$(exe_process "$dir/dagoma0.g.part" "$pid"); then
        fail "$dir: no process of the run has quombax.exe's dagoma0.g.part open"
        return 1
    fi
    kill -STOP "$held_pid"
    stopped_pids+=("$held_pid")
    local waited=0
    until [ "$(process_state "$held_pid")" = T ]; do
        sleep 0.05
        waited=$((waited + 1))
        if [ "$waited" -gt 200 ]; then
            fail "$dir: the run's process $held_pid did not stop"
            return 1
        fi
    done
}

# elapsed <start>: seconds since date +%s.%N gave start.
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

runs="$build/runs"
rm -rf "$runs"
mkdir -p "$runs"

echo "== native run for the second input's whole file"
start_run "$native" "$runs/native-b" "-12.5 170 080"
status=0
wait_for_end "$last_pid" || status=$?
if [ "$status" -eq 0 ] && [ -f "$runs/native-b/dagoma0.g" ]; then
    echo "native dagoma0.g for -12.5 170 080: $(wc -l <"$runs/native-b/dagoma0.g") lines"
else
    fail "the native run for -12.5 170 080: status $status, output: $(cat "$runs/native-b/output")"
fi

echo "== killed runs"
# Two runs, killed outright mid-run: nothing can remove their partial
# files, but the previous dagoma0.g stays, and the system drops their
# server ends (the two whole runs below need both instances).
for name in k1 k2; do prepare_wine_dir "$runs/wine-$name" "10 210 200" previous; done
start_wine_run "$runs/wine-k1"
pid_k1=$last_pid
start_wine_run "$runs/wine-k2"
pid_k2=$last_pid
for name in k1 k2; do
    pid_var=pid_$name
    pid=${!pid_var}
    dir="$runs/wine-$name"
    if wait_for_bytes "$pid" "$dir/dagoma0.g.part" && victim=$(exe_process "$dir/dagoma0.g.part" "$pid"); then
        kill -KILL "$victim"
    else
        fail "killed run $name: no process of the run was writing dagoma0.g.part: $(cat "$dir/output")"
    fi
    wait "$pid" 2>/dev/null || true
    if [ "$(cat "$dir/dagoma0.g")" = previous ]; then
        pass "killed run $name: the previous dagoma0.g intact"
    else
        fail "killed run $name changed dagoma0.g: $(head -c 40 "$dir/dagoma0.g")"
    fi
done

echo "== whole runs under wine, output redirected, and a third run at once"
prepare_wine_dir "$runs/wine-a" "10 210 200" previous
prepare_wine_dir "$runs/wine-b" "-12.5 170 080"
prepare_wine_dir "$runs/wine-c" "10 210 200" stale
cp "$runs/wine-a/input" "$runs/wine-a/input-second"
started=$(date +%s.%N)
start_wine_run "$runs/wine-a"
pid_a=$last_pid
start_wine_run "$runs/wine-b"
pid_b=$last_pid
# Each run is held mid-run, with its server end and its partial file.
held=1
hold_mid_run "$pid_a" "$runs/wine-a" && held_a=$held_pid || held=0
hold_mid_run "$pid_b" "$runs/wine-b" && held_b=$held_pid || held=0
if [ "$held" -eq 1 ]; then
    # (each run got an instance: the killed runs hold none)
    pass "two runs at once, after the killed ones, held stopped mid-run (processes $held_a and $held_b run quombax.exe)"
    start_wine_run "$runs/wine-c"
    status=0
    wait_for_end "$last_pid" || status=$?
    # Standard output is in text mode on Windows: each "\n" arrives as "\r\n".
    if [ "$status" -eq 1 ] && tr -d '\r' <"$runs/wine-c/output" | grep -qx 'Cannot create named pipe.' &&
        [ "$(cat "$runs/wine-c/dagoma0.g")" = stale ] && [ ! -e "$runs/wine-c/dagoma0.g.part" ]; then
        pass "a third run at once: \"Cannot create named pipe.\", status 1, the previous dagoma0.g intact, no partial file"
    else
        fail "a third run at once: status $status, output: $(cat "$runs/wine-c/output"), dagoma0.g: $(head -c 40 "$runs/wine-c/dagoma0.g" 2>&1)"
    fi
    # A second run in the folder of a run that is writing: refused the file.
    start_wine_run "$runs/wine-a" input-second output-second
    status=0
    wait_for_end "$last_pid" || status=$?
    if [ "$status" -eq 1 ] &&
        tr -d '\r' <"$runs/wine-a/output-second" | grep -qx 'Cannot create dagoma0.g: another run is writing it in this folder.' &&
        [ "$(cat "$runs/wine-a/dagoma0.g")" = previous ]; then
        pass "a second run in one folder: refused, status 1, the previous dagoma0.g intact"
    else
        fail "a second run in one folder: status $status, output: $(cat "$runs/wine-a/output-second")"
    fi
fi
for pid in "${stopped_pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
stopped_pids=()
for name in a b; do
    pid_var=pid_$name
    status=0
    wait_for_end "${!pid_var}" || status=$?
    dir="$runs/wine-$name"
    if [ "$status" -ne 0 ] || [ ! -f "$dir/dagoma0.g" ]; then
        fail "whole run $name: status $status, output: $(cat "$dir/output")"
    fi
done
echo "both whole runs ended $(elapsed "$started") s after they started (held stopped meanwhile)"
sha_a=$(sha256sum <"$runs/wine-a/dagoma0.g" | cut -d' ' -f1)
if [ "$sha_a" = "$REFERENCE_SHA256" ]; then
    pass "whole run a (10, 210, 200), output redirected: dagoma0.g exact, SHA-256 $sha_a"
else
    fail "whole run a (10, 210, 200): dagoma0.g has SHA-256 $sha_a, $(wc -l <"$runs/wine-a/dagoma0.g") lines"
fi
if cmp -s "$runs/wine-b/dagoma0.g" "$runs/native-b/dagoma0.g"; then
    pass "whole run b (-12.5, 170, 080), output redirected: dagoma0.g equals the native build's whole file ($(wc -l <"$runs/wine-b/dagoma0.g") lines)"
else
    fail "whole run b (-12.5, 170, 080): dagoma0.g differs from the native build's:"
    cmp "$runs/wine-b/dagoma0.g" "$runs/native-b/dagoma0.g" | head -n 3 || true
fi
for name in a b; do
    if [ -e "$runs/wine-$name/dagoma0.g.part" ]; then fail "whole run $name left dagoma0.g.part"; fi
done
# Lines the reference input must give, whatever both builds agree on.
expect_line() {
    local file=$1 number=$2 text=$3
    local got
    got=$(sed -n "${number}p" "$file")
    if [ "$got" = "$text" ]; then pass "line $number: $text"; else fail "line $number is \"$got\", not \"$text\""; fi
}
expect_line "$runs/wine-a/dagoma0.g" 1 "G90"
expect_line "$runs/wine-a/dagoma0.g" 2 "G1 F200 X70.000 Y-64.000 Z10"
expect_line "$runs/wine-a/dagoma0.g" 5 "G1 F200 E0.000"
expect_line "$runs/wine-a/dagoma0.g" 4831 "G1 F200 X-0.000"
expect_line "$runs/wine-a/dagoma0.g" 6296730 "G28"
expect_line "$runs/wine-b/dagoma0.g" 2 "G1 F080 X70.000 Y-64.000 Z-12.5"
if grep -q $'\r' "$runs/wine-a/dagoma0.g"; then fail "a carriage return in dagoma0.g"; fi
# One more whole run, alone and not held: how long a run takes under wine.
prepare_wine_dir "$runs/wine-alone" "10 210 200"
started=$(date +%s.%N)
start_wine_run "$runs/wine-alone"
status=0
wait_for_end "$last_pid" || status=$?
took=$(elapsed "$started")
if [ "$status" -eq 0 ] && [ "$(sha256sum <"$runs/wine-alone/dagoma0.g" | cut -d' ' -f1)" = "$REFERENCE_SHA256" ]; then
    pass "a whole run alone, output redirected: status 0, dagoma0.g exact ($took s)"
else
    fail "a whole run alone: status $status, output: $(cat "$runs/wine-alone/output")"
fi
# (110 MB each)
for name in wine-k1 wine-k2 wine-a wine-b wine-alone native-b; do rm -f "$runs/$name/dagoma0.g"; done

echo "== an output file that cannot be made or written"
check_file_failure() {
    local name=$1 expected=$2
    local dir="$runs/wine-$name"
    status=0
    (cd "$dir" && exec wine quombax.exe <input >output 2>errors) &
    started_pids+=($!)
    wait_for_end $! || status=$?
    if [ "$status" -eq 1 ] && grep -q "^$expected" "$dir/output"; then
        pass "$name: status 1, \"$(head -n 1 "$dir/output")\""
    else
        fail "$name: status $status, output: $(cat "$dir/output")"
    fi
}
rm -rf "$runs/wine-directory" "$runs/wine-full"
mkdir -p "$runs/wine-directory/dagoma0.g" "$runs/wine-full"
ln -s /dev/full "$runs/wine-full/dagoma0.g"
for name in directory full; do
    cp "$exe" "$runs/wine-$name/quombax.exe"
    printf '10\n210\n200\n' >"$runs/wine-$name/input"
done
check_file_failure directory "Cannot create dagoma0.g: "
check_file_failure full "Cannot write dagoma0.g: "

echo "== the finished screen on wine's console, in tmux"
# Nothing is typed before the first prompt shows: until wine's console has
# taken the terminal, the terminal itself echoes what is typed, and the
# echo may stay on the screen the form then draws. The field reads keys
# only once the prompt is drawn, so the first prompt needs no key.
# wine's console may then hand over a key's press and release in one read;
# then the field's last read after an accepted Enter waits for one more key
# (a resize does not give one). So after each Enter an "x", which the field
# ignores and wine's console does not echo, is typed every second until the
# next prompt shows, or after the last one until the run shows (the run
# drops the keys typed before it); digits go one at a time, each once the
# one before it is echoed (a burst would be taken as one key). The patterns
# look only at what the form writes: a prompt's row may hold more after a
# space. The run then goes to its end, a few seconds, and the finished
# screen stays until a key ends the final pause.
if command -v tmux >/dev/null; then
    tmux_socket="quombax-wine-$$"
    tmux_run() { tmux -L "$tmux_socket" "$@"; }
    screen_text() { tmux_run capture-pane -p -t form 2>/dev/null || true; }
    # wait_for_screen <extended regex> [key]: until the screen shows it,
    # typing the key (if any) every second meanwhile.
    wait_for_screen() {
        local waited=0
        until screen_text | grep -Eq -- "$1"; do
            if [ $# -gt 1 ] && [ $((waited % 5)) -eq 0 ]; then tmux_run send-keys -t form "$2"; fi
            sleep 0.2
            waited=$((waited + 1))
            if [ "$waited" -gt $((GUARD_SECONDS * 5)) ]; then
                fail "the screen never showed /$1/:"
                screen_text
                return 1
            fi
        done
    }
    # The rows after the form are matched from their fifth column, and the
    # bar may be past its first mark when looked at.
    # type_number <prompt regex> <digits> [nudge key]: once the prompt shows
    # (typing the nudge key meanwhile) and its field has had time to discard
    # pending keys, the digits, then Enter.
    type_number() {
        local prompt=$1 digits=$2 typed="" i
        wait_for_screen "^    $prompt( .*)?\$" ${3:+"$3"} || return 1
        sleep 1
        for ((i = 0; i < ${#digits}; i++)); do
            typed+=${digits:i:1}
            tmux_run send-keys -t form "${digits:i:1}"
            wait_for_screen "^    $prompt  $typed( .*)?\$" || return 1
        done
        tmux_run send-keys -t form Enter
    }
    dir="$runs/wine-form"
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$exe" "$dir/quombax.exe"
    tmux_run new-session -d -s form -x 130 -y 32 \
        "cd '$dir' && WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all wine quombax.exe; echo \$? >status.tmp && mv status.tmp status; sleep 600"
    form_ok=1
    {
        wait_for_screen '^ {35}Brindlewoxhaft - 3d quelt dagoma printing$' &&
            type_number 'Enter calibrating point \(number between -40.000 and 200.000\):' 10 &&
            type_number 'Enter heating temperature \(depends on filament number between 170 and 270\):' 210 x &&
            type_number 'Enter speed value \(200 strongly encouraged 600 maximum\):' 200 x &&
            last_enter=$(date +%s.%N) &&
            # the nudge stops once the run has started (or, on a fast
            # machine, ended): a key after that would end the final pause
            wait_for_screen '^.{4}(Writing gcode:    G1 F200 |Created file:     dagoma0\.g)' x &&
            wait_for_screen '^    Created file:     dagoma0\.g \(in current directory\)$'
    } || form_ok=0
    if [ "$form_ok" -eq 1 ]; then
        echo "the finished screen showed $(elapsed "$last_enter") s after the last Enter"
    fi
    finished=$(screen_text)
    sed -n '1,20p' <<<"$finished"
    # wine's console hands the console title to the terminal
    title=$(tmux_run display-message -p -t form '#{pane_title}' 2>/dev/null || true)
    if [ "$title" = "Brindlewoxhaft | Quelt" ]; then pass "the console title"; else fail "the console title is \"$title\""; fi
    # The finished screen, row by row, as the program leaves it for the
    # final pause.
    while IFS='|' read -r what pattern; do
        if [ "$form_ok" -eq 1 ] && grep -Eq -- "$pattern" <<<"$finished"; then
            pass "the finished screen on wine's console: $what"
        else
            fail "the finished screen on wine's console: $what (/$pattern/)"
        fi
    done <<'ROWS'
the full bar and 100 %|^    Progress:         [|]={80}[|]    100 %$
the last line, G28|^    Writing gcode:    G28 *$
the created file|^    Created file:     dagoma0\.g \(in current directory\)$
ROWS
    # A key ends the final pause, and the program with status 0.
    tmux_run send-keys -t form Enter
    waited=0
    until [ -f "$dir/status" ] || [ "$waited" -gt $((GUARD_SECONDS * 10)) ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    status=$(cat "$dir/status" 2>/dev/null || echo "none: still running")
    tmux_run kill-server 2>/dev/null || true
    sha=$(sha256sum <"$dir/dagoma0.g" 2>/dev/null | cut -d' ' -f1 || true)
    if [ "$form_ok" -eq 1 ] && [ "$status" = 0 ] && [ "$sha" = "$REFERENCE_SHA256" ] && [ ! -e "$dir/dagoma0.g.part" ]; then
        pass "the form took 10, 210, 200 on wine's console; a key ended the run with status 0; dagoma0.g exact"
    else
        fail "the form on wine's console: status $status, dagoma0.g SHA-256 ${sha:-none}"
    fi
    rm -f "$dir/dagoma0.g"
else
    echo "tmux is missing: the form on wine's console is not tried"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all Windows checks passed"
