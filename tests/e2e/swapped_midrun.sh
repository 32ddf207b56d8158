#!/usr/bin/env bash
# swapped_midrun.sh -- what others change under a running run, the real
# binary stopped by gdb at the flush of its data while the script changes
# the folder: a folder on the way swapped for a link to another folder
# redirects neither the rename nor the clean-up of a signal; a partial file
# that another user put in place of the run's, or that a second run made
# after a clean-up job removed the first's, is never renamed as the run's
# own: the run fails with one line and leaves what is there. Then another
# user who may write in a group folder exchanges names at the worst
# moments (stopped at the rename, right after it, at the removal of a
# signal's clean-up and at that of a stale partial file): status 0 never
# with another file as dagoma0.g, and her file never removed.
# The last of those also on a disk that is full at that moment (a small
# ext4 image on a loop device, in a private mount namespace).
# Usage: swapped_midrun.sh path/to/quombax (QUOMBAX_EXCHANGE_NAMES: the
# exchange_names tool; by default next to the binary in tests/)
set -u
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
exchanger_built=${QUOMBAX_EXCHANGE_NAMES:-$(dirname "$1")/tests/exchange_names}
# Mounts made here go with the namespace, whatever happens.
if [ -z "${QUOMBAX_PRIVATE_MOUNTS:-}" ] && unshare -m true 2>/dev/null; then
    QUOMBAX_PRIVATE_MOUNTS=1 QUOMBAX_EXCHANGE_NAMES=$exchanger_built exec unshare -m bash "$0" "$binary"
fi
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
source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"
OLDER="an older file"
is_reference() { [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$REFERENCE_SHA256" ]; }

# stopped_run <folder> <shell command> <end> [<stops>]: runs the binary in
# folder under gdb, stops it at the flush of its data (fdatasync, or fsync
# on the portable path) or with the given gdb commands (separated by ";",
# "run" among them), runs the command, then lets it go on ("continue"),
# sends it SIGTERM ("term"), or lets it end by the SIGTERM that the stops
# gave it ("signalled"); sets status and out.
stopped_run() {
    printf '10\n210\n200\n' >"$dir/in"
    local ending=(-ex continue -ex 'printf "exit code %d\n", $_exitcode')
    [ "$3" = term ] && ending=(-ex 'signal SIGTERM' -ex 'printf "ended by signal %d\n", $_exitsignal')
    [ "$3" = signalled ] && ending=(-ex continue -ex 'printf "ended by signal %d\n", $_exitsignal')
    local stops=() command
    IFS=';' read -ra commands <<<"${4:-break fdatasync;break fsync;run}"
    for command in "${commands[@]}"; do
        [ "$command" = run ] && command="run <$dir/in >$dir/out"
        stops+=(-ex "$command")
    done
    local log
    log=$(cd "$1" && timeout 300 gdb -q -batch -nx -ex 'set pagination off' -ex 'set breakpoint pending on' \
        -ex 'handle SIGTERM nostop noprint pass' "${stops[@]}" -ex "shell $2" -ex 'delete' "${ending[@]}" "$binary" 2>&1)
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

# 3. Another user who may write in a group folder (mode 2775, not sticky)
#    exchanges dagoma0.g.part, or dagoma0.g, with a file of hers (one
#    renameat2 with RENAME_EXCHANGE) while the run is stopped at the worst
#    moments. Each case: a name, the stops, the names she exchanges, how
#    the run ends, and the line it must print. Her file is never removed
#    nor changed, whatever the run's status, and status 0 never comes with
#    another file as dagoma0.g.
AFTER_RENAME="Cannot replace dagoma0.g: right after the rename, dagoma0.g was not the file this run wrote (names in its folder were changed at that moment); they are left as they are."
HER=4012
GROUP=4013
HERS="her 17-byte file"
if [ -x "$exchanger_built" ]; then
    exchanger=$dir/exchange_names
    cp "$exchanger_built" "$exchanger" && chmod 0755 "$exchanger"
    plant_stale() { printf 'G90\nG1 F200 X70.000 Y-64.000 Z10\nM10' >"$1/dagoma0.g.part"; }
    exchange_cases=(
        "at the rename|break renameat;run|dagoma0.g.part|continue|1|$AFTER_RENAME"
        "right after the rename|break renameat;run;finish|dagoma0.g|continue|1|$AFTER_RENAME"
        "at the removal of a signal's clean-up|break fdatasync;break fsync;run;delete;break unlinkat;signal SIGTERM|dagoma0.g.part|signalled|signal 15|"
        "at the removal of a stale partial file|break unlinkat;run|dagoma0.g.part|continue|0|"
    )
    # The disk filled while the clean-up makes its folder aside: the run's
    # own file is emptied to make room for it, and the name still goes
    # aside. (dd by megabytes, then by kilobytes: ext4 has room for a few
    # folders left after the first.)
    disk=$dir/disk
    if [ -n "${QUOMBAX_PRIVATE_MOUNTS:-}" ] && command -v mkfs.ext4 >/dev/null && mkdir "$disk" &&
        truncate -s 200M "$dir/disk.img" && mkfs.ext4 -q -F -m 0 "$dir/disk.img" &&
        mount -o loop "$dir/disk.img" "$disk" 2>/dev/null; then
        printf 'dd if=/dev/zero of=%s/filler bs=1M 2>/dev/null\ndd if=/dev/zero of=%s/filler-2 bs=1k 2>/dev/null\n' \
            "$disk" "$disk" >"$dir/fill.sh"
        exchange_cases+=("at the removal of a signal's clean-up, the disk filled at its folder aside|break fdatasync;break fsync;run;delete;break mkdirat;signal SIGTERM;shell bash $dir/fill.sh;delete;break unlinkat;continue|dagoma0.g.part|signalled|signal 15|")
    else
        echo "skipped: the clean-up on a full disk (needs mkfs.ext4 and a loop device in a private mount namespace)"
    fi
    for entry in "${exchange_cases[@]}"; do
        IFS='|' read -r name stops exchanged ending expected_status expected <<<"$entry"
        work=$dir/group
        [[ $name == *disk* ]] && work=$disk/group
        rm -rf "$work" && mkdir "$work" && chown 0:$GROUP "$work" && chmod 2775 "$work"
        echo "$OLDER" >"$work/dagoma0.g"
        [[ $name == *stale* ]] && plant_stale "$work"
        setpriv --reuid=$HER --regid=$HER --groups=$GROUP sh -c "umask 022; printf '%s\n' '$HERS' > '$work/hers'"
        stopped_run "$work" "setpriv --reuid=$HER --regid=$HER --groups=$GROUP '$exchanger' '$work' hers $exchanged 1 >'$dir/exchanged'" \
            $ending "$stops"
        hers=$(find "$work" -user $HER -type f)
        her_file_kept=$([ -n "$hers" ] && [ "$(wc -l <<<"$hers")" = 1 ] && [ "$(cat "$hers")" = "$HERS" ] &&
            [ "$(stat -c %a "$hers")" = 644 ] && echo yes)
        nothing_left=$([ -z "$(find "$work" -mindepth 1 -maxdepth 1 -name '.*')" ] && echo yes)
        in_place=yes
        [ "$status" != 0 ] || { [ "$(stat -c %u "$work/dagoma0.g")" = 0 ] && is_reference "$work/dagoma0.g"; } || in_place=no
        [ "$status" = "$expected_status" ] && [ "$out" = "$expected" ] && [ "$her_file_kept" = yes ] &&
            [ "$nothing_left" = yes ] && [ $in_place = yes ] &&
            pass "her exchange $name ($(cat "$dir/exchanged")): status $status${out:+, '$out'}, her file kept" ||
            fail "her exchange $name ($(cat "$dir/exchanged")): status $status, '$out', her file: '$hers', $(ls -la "$work")"
    done
    umount "$disk" 2>/dev/null
    # She exchanges the names just before the clean-up takes the partial
    # name aside: what went aside is hers, and it is put back under its
    # name. And if she then puts yet another file under that name before
    # it is put back, hers is put back beside it, under the folder aside's
    # name with ".kept": nothing of hers is removed or left out of reach.
    for kept in no yes; do
        work=$dir/group
        rm -rf "$work" && mkdir "$work" && chown 0:$GROUP "$work" && chmod 2775 "$work"
        echo "$OLDER" >"$work/dagoma0.g"
        as_her="setpriv --reuid=$HER --regid=$HER --groups=$GROUP"
        $as_her sh -c "umask 022; printf '%s\n' '$HERS' > '$work/hers'"
        stops="break fdatasync;break fsync;run;delete;break renameat;signal SIGTERM"
        stops+=";shell $as_her '$exchanger' '$work' hers dagoma0.g.part 1 >'$dir/exchanged'"
        second="true"
        if [ $kept = yes ]; then
            stops+=";delete;break renameat2;break linkat;continue"
            second="$as_her sh -c 'echo her second file > $work/dagoma0.g.part'"
        fi
        stopped_run "$work" "$second" signalled "$stops"
        put_back=$([ "$(cat "$work/dagoma0.g.part" 2>/dev/null)" = "$HERS" ] && echo yes)
        [ $kept = yes ] && put_back=$([ "$(cat "$work/dagoma0.g.part")" = "her second file" ] &&
            [ "$(cat "$work"/.quombax-removal-*.kept)" = "$HERS" ] && echo yes)
        others=$(find "$work" -mindepth 1 -name '.*' ! -name '*.kept')
        [ "$status" = "signal 15" ] && [ "$put_back" = yes ] && [ -z "$others" ] &&
            [ "$(stat -c '%u %s' "$work/hers")" = "0 $REFERENCE_BYTES" ] &&
            pass "her exchange just before the clean-up's move aside$([ $kept = yes ] && echo ', the name taken again'): hers put back, the run's file left under her name" ||
            fail "her exchange just before the clean-up's move aside (kept: $kept): status $status, $(ls -la "$work")"
    done
else
    fail "no exchange_names tool at $exchanger_built (tests/tools/exchange_names.cpp, built on Linux)"
fi

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "swapped during a run: all cases passed"
