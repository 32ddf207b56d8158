#!/usr/bin/env bash
# swapped_midrun.sh -- what others change under a running run, the real
# binary stopped by gdb at the flush of its data while the script changes
# the folder: a folder on the way swapped for a link to another folder
# redirects neither the rename nor the clean-up of a signal; a partial file
# that another user put in place of the run's, or that a second run made
# after a clean-up job removed the first's, is never renamed as the run's
# own: the run fails with one line and leaves what is there.
# Usage: swapped_midrun.sh path/to/quombax
set -u
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
if ! command -v gdb >/dev/null; then
    echo "SKIP: needs gdb (Debian package gdb) to stop the run"
    exit 77
fi
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
    echo "SKIP: needs root and setpriv (util-linux) to act as another user"
    exit 77
fi
if ! gdb -q -batch -nx -ex run --args /bin/true 2>&1 | grep -q 'exited normally'; then
    echo "SKIP: gdb cannot run a program here (ptrace not permitted)"
    exit 77
fi
dir=$(mktemp -d /tmp/quombax-swapped-XXXXXX)
trap 'rm -rf "$dir"' EXIT
chmod 0755 "$dir"
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
mkdir -m 0700 "$dir/run"
export XDG_RUNTIME_DIR=$dir/run
OTHER=4011
REFERENCE_SHA256=7dbde1216c652c13a1e3606570c7c1138d485ec113f5ac5948fbe61f2a74a5e0
OLDER="an older file"
is_reference() { [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$REFERENCE_SHA256" ]; }

# stopped_run <folder> <shell command> <end>: runs the binary in folder
# under gdb, stops it at the flush of its data (fdatasync, or fsync on the
# portable path), runs the command, then lets it go on ("continue") or
# sends it SIGTERM ("term"); sets status and out.
stopped_run() {
    printf '10\n210\n200\n' >"$dir/in"
    local ending=(-ex continue -ex 'printf "exit code %d\n", $_exitcode')
    [ "$3" = term ] && ending=(-ex 'signal SIGTERM' -ex 'printf "ended by signal %d\n", $_exitsignal')
    local log
    log=$(cd "$1" && timeout 300 gdb -q -batch -nx -ex 'set pagination off' -ex 'set breakpoint pending on' \
        -ex 'handle SIGTERM nostop noprint pass' -ex 'break fdatasync' -ex 'break fsync' \
        -ex "run <$dir/in >$dir/out" -ex "shell $2" -ex 'delete' "${ending[@]}" "$binary" 2>&1)
    status=$(sed -n 's/^exit code \(-\?[0-9]*\)$/\1/p; s/^ended by signal \([0-9]*\)$/signal \1/p' <<<"$log" | tail -n 1)
    out=$(cat "$dir/out")
}

# 1. The user's link dagoma0.g -> sub/out.g; while the run writes, sub is
#    renamed and a link to another folder put in its place, which holds a
#    file named like the partial file. The run finishes in the folder it
#    checked; a SIGTERM removes only its own partial file there.
for ending in continue term; do
    work=$dir/work
    rm -rf "$work" && mkdir -p "$work/sub" "$work/other"
    echo "$OLDER" >"$work/sub/out.g"
    echo "the other folder's file" >"$work/other/out.g.part"
    ln -s sub/out.g "$work/dagoma0.g"
    stopped_run "$work" "mv '$work/sub' '$work/sub_old' && ln -s other '$work/sub'" $ending
    intact=$([ "$(cat "$work/other/out.g.part")" = "the other folder's file" ] && [ ! -e "$work/other/out.g" ] && echo yes)
    if [ $ending = continue ]; then
        [ "$status" = 0 ] && is_reference "$work/sub_old/out.g" && [ "$intact" = yes ] && [ ! -e "$work/sub_old/out.g.part" ] &&
            pass "a folder on the way swapped during the run: renamed where it was checked, the other folder untouched" ||
            fail "a folder on the way swapped during the run: status $status, '$out', $(ls -la "$work/sub_old" "$work/other")"
    else
        [ "$status" = "signal 15" ] && [ "$(cat "$work/sub_old/out.g")" = "$OLDER" ] && [ ! -e "$work/sub_old/out.g.part" ] &&
            [ "$intact" = yes ] &&
            pass "the same, then SIGTERM: its own partial file removed, the other folder's file left" ||
            fail "the same, then SIGTERM: $status, $(ls -la "$work/sub_old" "$work/other")"
    fi
done

# 2. Whatever stands under the partial name at the end is not the run's
#    file: nothing is renamed, the run fails with one line, what is there
#    stays.
NOT_OURS="Cannot replace dagoma0.g: dagoma0.g.part is not the file this run wrote any more; nothing was renamed."
#    Another user, in a folder all may write (not sticky), removes the
#    run's partial file and puts her own there.
work=$dir/open
rm -rf "$work" && mkdir -m 0777 "$work"
echo "$OLDER" >"$work/dagoma0.g"
stopped_run "$work" "rm -f '$work/dagoma0.g.part' && setpriv --reuid=$OTHER --regid=$OTHER --clear-groups sh -c 'echo her file > $work/dagoma0.g.part'" continue
[ "$status" = 1 ] && [ "$out" = "$NOT_OURS" ] && [ "$(cat "$work/dagoma0.g")" = "$OLDER" ] &&
    [ "$(stat -c '%u %s' "$work/dagoma0.g.part")" = "$OTHER 9" ] &&
    pass "another user's file put in place of the partial file: '$out', hers left, dagoma0.g as it was" ||
    fail "another user's file put in place of the partial file: status $status, '$out', $(ls -la "$work")"
#    The same with the user's link dagoma0.g -> out/print.g, whose target
#    does not stand yet: the line names the partial file by its own path.
work=$dir/linked
rm -rf "$work" && mkdir -m 0777 "$work" && mkdir -m 0777 "$work/out"
ln -s out/print.g "$work/dagoma0.g"
stopped_run "$work" "rm -f '$work/out/print.g.part' && setpriv --reuid=$OTHER --regid=$OTHER --clear-groups sh -c 'echo her file > $work/out/print.g.part'" continue
[ "$status" = 1 ] &&
    [ "$out" = "Cannot replace dagoma0.g: out/print.g.part is not the file this run wrote any more; nothing was renamed." ] &&
    [ ! -e "$work/out/print.g" ] && [ "$(stat -c '%u %s' "$work/out/print.g.part")" = "$OTHER 9" ] &&
    pass "the same beside a link's absent target: '$out'" ||
    fail "the same beside a link's absent target: status $status, '$out', $(ls -la "$work/out")"
#    A clean-up job removes the running run's partial file, and a second
#    run in the same folder starts and finishes: the first renames nothing.
work=$dir/twice
rm -rf "$work" && mkdir "$work"
echo "$OLDER" >"$work/dagoma0.g"
stopped_run "$work" "rm -f '$work/dagoma0.g.part' && cd '$work' && '$binary' < '$dir/in' > '$dir/second'; echo \$? >> '$dir/second'" continue
[ "$status" = 1 ] && [ "$out" = "$NOT_OURS" ] && [ "$(cat "$dir/second")" = 0 ] && is_reference "$work/dagoma0.g" &&
    [ ! -e "$work/dagoma0.g.part" ] &&
    pass "a second run after a clean-up job: the second's file in place, the first fails: '$out'" ||
    fail "a second run after a clean-up job: status $status, '$out', second: $(cat "$dir/second"), $(ls -la "$work")"

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "swapped during a run: all cases passed"
