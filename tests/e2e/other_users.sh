#!/usr/bin/env bash
# other_users.sh -- the real binary among other users, simulated as root
# with setpriv: links on the way to dagoma0.g are followed only when they
# are the running user's or root's, whatever stands under
# dagoma0.g.part is made anew or refused, another user's dagoma0.g in a
# sticky folder is refused before anything is written, and a replaced file
# keeps its permission bits and, where the user may set it, its group. A
# refused run prints one line, ends with status 1 and changes nothing; the
# victim's file keeps its content and mode.
# Usage: other_users.sh path/to/quombax
set -u
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
    echo "SKIP: needs root and setpriv (util-linux) to act as other users"
    exit 77
fi
dir=$(mktemp -d /tmp/quombax-users-XXXXXX)
holder=""
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$dir"' EXIT
chmod 0755 "$dir"
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
# A copy that every user may run.
binary=$dir/quombax
cp "$1" "$binary" && chmod 0755 "$binary"

source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"
OTHER=4001   # plants links and files
RUNNER=4002  # runs the program
GROUP=4003   # a group of the runner's
FOREIGN_GROUP=4004
# Each user's home and private runtime folder (the instance locks of this
# script's runs stay apart from any other runs on the machine).
for id in 0 $OTHER $RUNNER; do
    mkdir -m 0700 "$dir/home-$id" "$dir/run-$id" && chown "$id:$id" "$dir/home-$id" "$dir/run-$id"
done

# as <uid|root> <command...>: run as that user, in their own environment.
# "runner+group" is the runner with GROUP as well.
as() {
    local who=$1
    shift
    case $who in
    root) env -u XDG_CACHE_HOME HOME="$dir/home-0" XDG_RUNTIME_DIR="$dir/run-0" "$@" ;;
    runner+group)
        setpriv --reuid=$RUNNER --regid=$RUNNER --groups=$GROUP \
            env -u XDG_CACHE_HOME HOME="$dir/home-$RUNNER" XDG_RUNTIME_DIR="$dir/run-$RUNNER" "$@"
        ;;
    *) setpriv --reuid="$who" --regid="$who" --clear-groups \
        env -u XDG_CACHE_HOME HOME="$dir/home-$who" XDG_RUNTIME_DIR="$dir/run-$who" "$@" ;;
    esac
}

# run_as <who> <folder>: the reference input piped in; sets status and out.
run_as() {
    out=$(cd "$2" && umask 022 && printf '10\n210\n200\n' | as "$1" "$binary")
    status=$?
}

is_reference() { [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$REFERENCE_SHA256" ]; }
# describe <path>: owner, group, mode and the first bytes.
describe() { echo "$(stat -c '%u:%g %a' "$1" 2>&1) $(head -c 24 "$1" 2>&1 | tr '\n' ' ')"; }

# The runner's private file, which other users' links point at.
victim=$dir/home-$RUNNER/private.g
fresh_victim() {
    rm -f "$victim" "$victim.part"
    as $RUNNER sh -c "echo 'the runner s private file' > '$victim' && chmod 0600 '$victim'"
}
victim_intact() { [ "$(describe "$victim")" = "$RUNNER:$RUNNER 600 the runner s private fil" ]; }

# 1. Links named dagoma0.g. A link is followed only when it is the running
#    user's or root's: another user's link, in whatever folder (sticky or
#    not, open to all, a group's, her own), never decides where the run
#    writes. Each case: a name, the folder's mode and owner, the link's
#    owner, who runs, whose file the link names (the runner's private file,
#    or root's), and whether the link is followed. Where it is followed,
#    that file is replaced (its mode kept, the link stays); where not, the
#    run is refused with one line that names the link and its owner, and
#    nothing changes.
root_file=$dir/home-0/private.g
fresh_root_file() {
    rm -f "$root_file" "$root_file.part"
    echo "root s private file" >"$root_file" && chmod 0600 "$root_file"
}
root_file_intact() { [ "$(describe "$root_file")" = "0:0 600 root s private file " ]; }
NOT_FOLLOWED="is a symbolic link of another user, uid $OTHER; only the running user's links and root's are followed."
link_cases=(
    "another user's link in a shared sticky folder|1777|0|$OTHER|$RUNNER|runner|no"
    "the same, run by root|1777|0|$OTHER|root|runner|no"
    "the runner's own link in a shared sticky folder|1777|0|$RUNNER|$RUNNER|runner|yes"
    "a link of the folder's owner in their sticky folder|1777|$OTHER|$OTHER|$RUNNER|runner|no"
    "another user's link in a folder all may write, not sticky|0777|0|$OTHER|$RUNNER|runner|no"
    "another user's link in a sticky folder not all may write|1775|0:$OTHER|$OTHER|$RUNNER|runner|no"
    "another user's link in a group folder (2775, not sticky)|2775|0:$OTHER|$OTHER|$RUNNER|runner|no"
    "her link in her own folder to root's file, run by root|0755|$OTHER|$OTHER|root|root|no"
    "her link in a group folder to root's file, run by root|2775|0:$OTHER|$OTHER|root|root|no"
    "root's link in a folder all may write, run by the runner|0777|$OTHER|root|$RUNNER|runner|yes"
    "the runner's own link in another user's folder open to all|0777|$OTHER|$RUNNER|$RUNNER|runner|yes"
)
for entry in "${link_cases[@]}"; do
    IFS='|' read -r name mode owner link_owner runner whose followed <<<"$entry"
    shared=$dir/shared
    rm -rf "$shared"
    mkdir "$shared" && chown "$owner" "$shared" && chmod "$mode" "$shared"
    fresh_victim
    fresh_root_file
    target=$victim
    target_owner=$RUNNER
    [ "$whose" = root ] && target=$root_file && target_owner=0
    as "$link_owner" ln -s "$target" "$shared/dagoma0.g"
    run_as "$runner" "$shared"
    if [ "$followed" = yes ]; then
        [ $status = 0 ] && [ -z "$out" ] && is_reference "$target" && [ -L "$shared/dagoma0.g" ] &&
            [ "$(stat -c '%u %a' "$target")" = "$target_owner 600" ] &&
            pass "$name: followed, the file replaced, mode 600 kept, the link stays" ||
            fail "$name: status $status, '$out', the file: $(describe "$target")"
    else
        [ $status = 1 ] && [ "$out" = "Cannot create dagoma0.g: dagoma0.g $NOT_FOLLOWED" ] &&
            victim_intact && root_file_intact && [ -L "$shared/dagoma0.g" ] && [ ! -e "$target.part" ] &&
            pass "$name: '$out', status 1, the files intact" ||
            fail "$name: status $status, '$out', the runner's file: $(describe "$victim"), root's: $(describe "$root_file")"
    fi
done

# The rule holds at every link of a chain: the runner's own link, in the
# runner's folder, to another user's link in a sticky folder open to all,
# and in a group folder she may write in.
for mode in 1777 2775; do
    shared=$dir/shared
    rm -rf "$shared"
    mkdir "$shared" && chown "0:$OTHER" "$shared" && chmod "$mode" "$shared"
    fresh_victim
    as $OTHER ln -s "$victim" "$shared/printer.g"
    mine=$dir/home-$RUNNER/work
    as $RUNNER mkdir "$mine"
    as $RUNNER ln -s "$shared/printer.g" "$mine/dagoma0.g"
    run_as $RUNNER "$mine"
    [ $status = 1 ] && [ "$out" = "Cannot create dagoma0.g: $shared/printer.g $NOT_FOLLOWED" ] &&
        victim_intact && pass "a chain through another user's link in a $mode folder: '$out'" ||
        fail "a chain through another user's link in a $mode folder: status $status, '$out', $(describe "$victim")"
    rm -rf "$mine"
done

# 2. Under dagoma0.g.part in a shared sticky folder. Each case: a name, how
#    the other user (or the runner) plants it, who runs, the line the run
#    must print ("" when it writes), and a check of what was planted.
plant_link() { as $OTHER ln -s "$victim" "$1"; }
plant_open_file() { as $OTHER sh -c "umask 0; : > '$1'"; }
plant_directory() { as $OTHER mkdir "$1"; }
plant_fifo() { as $OTHER mkfifo "$1"; }
plant_own_stale_mode_000() { plant_own_stale "$1" && as $RUNNER chmod 000 "$1"; }
plant_own_notes_mode_000() { plant_own_unrelated "$1" && as $RUNNER chmod 000 "$1"; }
# a file of the runner's elsewhere that he closed to himself (mode 000),
# hard-linked under the name
closed=$dir/home-$RUNNER/closed.g
plant_hard_link_to_closed() {
    rm -f "$closed" && as $RUNNER sh -c "echo 'the runner s closed file' > '$closed' && chmod 000 '$closed'" &&
        as $RUNNER ln "$closed" "$1"
}
is_own_stale_mode_000() { [ "$(describe "$1")" = "$RUNNER:$RUNNER 0 G90 G1 F2" ]; }
is_own_notes_mode_000() { [ "$(describe "$1")" = "$RUNNER:$RUNNER 0 the runner s notes " ]; }
is_closed_file() { [ "$(describe "$closed")" = "$RUNNER:$RUNNER 0 the runner s closed file" ] && [ "$1" -ef "$closed" ]; }
plant_own_unrelated() { as $RUNNER sh -c "echo 'the runner s notes' > '$1'"; }
is_own_unrelated() { [ "$(describe "$1")" = "$RUNNER:$RUNNER 644 the runner s notes " ]; }
plant_own_stale() { as $RUNNER sh -c "printf 'G90\\nG1 F2' > '$1'"; }
is_other_link() { [ -L "$1" ] && [ "$(stat -c %u "$1")" = $OTHER ]; }
is_open_file() { [ "$(describe "$1")" = "$OTHER:$OTHER 666 " ]; }
is_other_directory() { [ -d "$1" ] && [ ! -L "$1" ] && [ "$(stat -c %u "$1")" = $OTHER ]; }
is_other_fifo() { [ -p "$1" ]; }
is_gone() { [ ! -e "$1" ] && [ ! -L "$1" ]; }
# A file of the runner's that he may not read is never made readable to
# be looked at: nothing but the run's own file is changed.
UNREADABLE="dagoma0.g.part is not readable by its owner, so it cannot be told a partial file that this program left; it is left as it is."
part_cases=(
    "another user's link to the runner's file|plant_link|$RUNNER|Cannot create dagoma0.g: dagoma0.g.part is a symbolic link.|is_other_link"
    "another user's empty file, writable by all|plant_open_file|$RUNNER|Cannot create dagoma0.g: dagoma0.g.part belongs to another user.|is_open_file"
    "the same, run by root|plant_open_file|root|Cannot create dagoma0.g: dagoma0.g.part belongs to another user.|is_open_file"
    "another user's file, locked by them|plant_open_file|$RUNNER|Cannot create dagoma0.g: dagoma0.g.part belongs to another user.|is_open_file"
    "another user's directory|plant_directory|$RUNNER|Cannot create dagoma0.g: dagoma0.g.part is a directory.|is_other_directory"
    "another user's FIFO|plant_fifo|$RUNNER|Cannot create dagoma0.g: dagoma0.g.part is not a regular file.|is_other_fifo"
    "the runner's own stale file|plant_own_stale|$RUNNER||is_gone"
    "the runner's own stale file of mode 000|plant_own_stale_mode_000|$RUNNER|Cannot create dagoma0.g: $UNREADABLE|is_own_stale_mode_000"
    "the runner's notes of mode 000|plant_own_notes_mode_000|$RUNNER|Cannot create dagoma0.g: $UNREADABLE|is_own_notes_mode_000"
    "a hard link to a file of the runner's elsewhere, of mode 000|plant_hard_link_to_closed|$RUNNER|Cannot create dagoma0.g: $UNREADABLE|is_closed_file"
    "a file of the runner's that no run left|plant_own_unrelated|$RUNNER|Cannot create dagoma0.g: dagoma0.g.part is not a partial file that this program left; it is left as it is.|is_own_unrelated"
)
for entry in "${part_cases[@]}"; do
    IFS='|' read -r name plant runner expected check <<<"$entry"
    shared=$dir/shared
    rm -rf "$shared"
    mkdir -m 1777 "$shared"
    fresh_victim
    owner_id=$RUNNER
    [ "$runner" = root ] && owner_id=0
    old="the previous dagoma0.g"
    as "$runner" sh -c "echo '$old' > '$shared/dagoma0.g'"
    $plant "$shared/dagoma0.g.part"
    holder=""
    if [[ $name == *locked* ]]; then
        # the other user holds the same kind of lock that a run takes, in
        # one process that the kill below ends
        as $OTHER sh -c 'echo $$ > "$1" && exec 9<"$0" && flock -x 9 && exec sleep 600' \
            "$shared/dagoma0.g.part" "$dir/home-$OTHER/holder.pid" >/dev/null 2>&1 &
        for _ in $(seq 100); do
            [ -s "$dir/home-$OTHER/holder.pid" ] && holder=$(cat "$dir/home-$OTHER/holder.pid") && break
            sleep 0.05
        done
        for _ in $(seq 100); do
            flock -n -x "$shared/dagoma0.g.part" true 2>/dev/null || break
            sleep 0.05
        done
        flock -n -x "$shared/dagoma0.g.part" true 2>/dev/null && fail "$name: the other user never held the lock"
    fi
    run_as "$runner" "$shared"
    [ -z "$holder" ] || { kill "$holder" 2>/dev/null; wait; }
    $check "$shared/dagoma0.g.part" || fail "$name: what was planted changed: $(ls -la "$shared")"
    victim_intact || fail "$name: the runner's private file changed: $(describe "$victim")"
    if [ -z "$expected" ]; then
        [ $status = 0 ] && is_reference "$shared/dagoma0.g" &&
            [ "$(stat -c %u "$shared/dagoma0.g")" = "$owner_id" ] &&
            pass "$name: made anew, the finished file is the runner's" ||
            fail "$name: status $status, '$out', $(describe "$shared/dagoma0.g")"
    else
        [ $status = 1 ] && [ "$out" = "$expected" ] && [ "$(cat "$shared/dagoma0.g")" = "$old" ] &&
            pass "$name: '$out', status 1, nothing changed" ||
            fail "$name: status $status, '$out', dagoma0.g: $(describe "$shared/dagoma0.g")"
    fi
done

# 3. Another user's dagoma0.g in a shared sticky folder: only they (or
#    root) may replace it, so the run is refused before it writes; root's
#    run replaces it with a file of root's own, with the umask's mode, not
#    the other user's 0666.
shared=$dir/shared
rm -rf "$shared"
mkdir -m 1777 "$shared"
as $OTHER sh -c "umask 0; echo 'the other user s file' > '$shared/dagoma0.g'"
run_as $RUNNER "$shared"
[ $status = 1 ] &&
    [ "$out" = "Cannot create dagoma0.g: dagoma0.g belongs to another user, who alone may replace it in this folder (sticky)." ] &&
    [ "$(describe "$shared/dagoma0.g")" = "$OTHER:$OTHER 666 the other user s file " ] &&
    [ ! -e "$shared/dagoma0.g.part" ] &&
    pass "another user's dagoma0.g in a sticky folder: '$out', nothing written" ||
    fail "another user's dagoma0.g in a sticky folder: status $status, '$out', $(describe "$shared/dagoma0.g")"
run_as root "$shared"
[ $status = 0 ] && is_reference "$shared/dagoma0.g" && [ "$(stat -c '%u %a' "$shared/dagoma0.g")" = "0 644" ] &&
    pass "root replaces it: root's file, mode 644 from the umask" ||
    fail "root replaces it: status $status, '$out', $(stat -c '%u %a' "$shared/dagoma0.g")"

# 4. A replaced file of the runner's keeps its mode, and its group where
#    the runner belongs to it; else the runner's own group.
group_cases=(
    "a group of the runner's|$GROUP|640|$GROUP"
    "a group the runner is not in|$FOREIGN_GROUP|660|$RUNNER"
)
for entry in "${group_cases[@]}"; do
    IFS='|' read -r name group mode expected_group <<<"$entry"
    mine=$dir/home-$RUNNER/work
    rm -rf "$mine"
    as $RUNNER mkdir "$mine"
    as $RUNNER sh -c "echo old > '$mine/dagoma0.g'"
    chown ":$group" "$mine/dagoma0.g" && chmod "$mode" "$mine/dagoma0.g"
    run_as runner+group "$mine"
    got=$(stat -c '%u:%g %a' "$mine/dagoma0.g")
    [ $status = 0 ] && is_reference "$mine/dagoma0.g" && [ "$got" = "$RUNNER:$expected_group $mode" ] &&
        pass "replaced file of $name: $got" ||
        fail "replaced file of $name: status $status, '$out', $got, not $RUNNER:$expected_group $mode"
done

# 5. FIFOs and devices named dagoma0.g are written in place: another
#    user's in a sticky folder is refused at once (root too), a FIFO that
#    no program reads ends the run at once, and what is written in place
#    keeps its permissions, whatever the umask.
FOREIGN_FILE="belongs to another user, who alone may replace it in this folder (sticky)."
shared=$dir/shared
for runner in $RUNNER root; do
    rm -rf "$shared" && mkdir -m 1777 "$shared"
    as $OTHER mkfifo -m 0666 "$shared/dagoma0.g"
    out=$(cd "$shared" && printf '10\n210\n200\n' | as "$runner" timeout 20 "$binary")
    status=$?
    [ $status = 1 ] && [ "$out" = "Cannot create dagoma0.g: dagoma0.g $FOREIGN_FILE" ] &&
        [ "$(stat -c '%u %a' "$shared/dagoma0.g")" = "$OTHER 666" ] && [ ! -e "$shared/dagoma0.g.part" ] &&
        pass "another user's FIFO in a sticky folder, run by $runner: '$out'" ||
        fail "another user's FIFO in a sticky folder, run by $runner: status $status, '$out'"
done
mine=$dir/home-$RUNNER/fifo
rm -rf "$mine" && as $RUNNER mkdir "$mine" && as $RUNNER mkfifo -m 0600 "$mine/dagoma0.g"
out=$(cd "$mine" && printf '10\n210\n200\n' | as $RUNNER timeout 20 "$binary")
status=$?
[ $status = 1 ] && [ "$out" = "Cannot create dagoma0.g: dagoma0.g is a FIFO that no program reads." ] &&
    pass "the runner's own FIFO with no reader: '$out', at once" || fail "the runner's own FIFO with no reader: status $status, '$out'"
# A character device of mode 0600 and /dev/null itself, through root's own
# link, with umask 0: written, their modes kept.
rm -rf "$shared" && mkdir -m 0700 "$shared"
mknod -m 0600 "$shared/null" c 1 3
for target in "$shared/null" /dev/null; do
    before=$(stat -c '%a %u' "$target")
    ln -sfn "$target" "$shared/dagoma0.g"
    out=$(cd "$shared" && umask 0 && printf '10\n210\n200\n' | as root "$binary")
    status=$?
    [ $status = 0 ] && [ -z "$out" ] && [ "$(stat -c '%a %u' "$target")" = "$before" ] &&
        pass "root's link to the device $target, umask 0: written, mode $before kept" ||
        fail "root's link to the device $target: status $status, '$out', mode $(stat -c '%a %u' "$target"), was $before"
done
mine=$dir/home-$RUNNER/device
rm -rf "$mine" && as $RUNNER mkdir "$mine" && as $RUNNER ln -s /dev/null "$mine/dagoma0.g"
run_as $RUNNER "$mine"
[ $status = 0 ] && [ -z "$out" ] && [ "$(stat -c %a /dev/null)" = 666 ] &&
    pass "the runner's link to /dev/null: written, status 0" || fail "the runner's link to /dev/null: status $status, '$out'"

# 6. Every link on the way is under the rule, not only the last: root's own
#    dagoma0.g -> <folder>/drop/out.g, where drop is another user's link,
#    in a sticky folder open to all or in a group folder she may write in,
#    to a folder of root's.
mkdir -m 0700 "$dir/roots"
for mode in 1777 2775; do
    rm -rf "$shared" && mkdir "$shared" && chown "0:$OTHER" "$shared" && chmod "$mode" "$shared"
    echo "root's file" >"$dir/roots/out.g"
    as $OTHER ln -s "$dir/roots" "$shared/drop"
    mine=$dir/home-0/work
    rm -rf "$mine" && mkdir "$mine" && ln -s "$shared/drop/out.g" "$mine/dagoma0.g"
    run_as root "$mine"
    [ $status = 1 ] && [ "$out" = "Cannot create dagoma0.g: $shared/drop $NOT_FOLLOWED" ] &&
        [ "$(cat "$dir/roots/out.g")" = "root's file" ] && [ ! -e "$dir/roots/out.g.part" ] &&
        pass "another user's link in the middle of root's path, in a $mode folder: '$out'" ||
        fail "another user's link in the middle of root's path, in a $mode folder: status $status, '$out', $(describe "$dir/roots/out.g")"
done
rm -rf "$dir/roots"

# 7. Permissions another user could arrange: in a folder all may write,
#    the other user links a file of the runner's that is open to all (0666)
#    under the name; the new file has no more than the umask gives. The
#    runner's own private file there stays private.
pub=$dir/pub-$RUNNER
rm -rf "$pub" && mkdir -m 0755 "$pub" && chown $RUNNER:$RUNNER "$pub"
as $RUNNER sh -c "umask 0; echo 'shared notes' > '$pub/open.g'"
rm -rf "$shared" && mkdir -m 0777 "$shared"
as $OTHER ln "$pub/open.g" "$shared/dagoma0.g"
run_as $RUNNER "$shared"
[ $status = 0 ] && is_reference "$shared/dagoma0.g" && [ "$(stat -c '%u %a' "$shared/dagoma0.g")" = "$RUNNER 644" ] &&
    [ "$(cat "$pub/open.g")" = "shared notes" ] &&
    pass "a 0666 file of the runner's linked under the name by another user: the new file 644, the umask's" ||
    fail "a 0666 file linked under the name by another user: status $status, '$out', $(stat -c '%u %a' "$shared/dagoma0.g")"
rm -rf "$shared" && mkdir -m 0777 "$shared"
as $RUNNER sh -c "echo mine > '$shared/dagoma0.g' && chmod 0600 '$shared/dagoma0.g'"
run_as $RUNNER "$shared"
[ $status = 0 ] && [ "$(stat -c '%u %a' "$shared/dagoma0.g")" = "$RUNNER 600" ] &&
    pass "the runner's own 0600 file in a folder all may write: stays 600" ||
    fail "the runner's own 0600 file in a folder all may write: status $status, $(stat -c '%u %a' "$shared/dagoma0.g")"

# 8. An absolute link target, from a working folder below a folder the
#    runner may not search (root went in, then became the runner): the walk
#    reaches the root folder all the same, as the kernel does.
closed=$dir/closed
mkdir -m 0700 "$closed"
mine=$closed/work
mkdir "$mine" && chown $RUNNER:$RUNNER "$mine"
as $RUNNER mkdir "$dir/home-$RUNNER/abs"
as $RUNNER sh -c "echo old > '$dir/home-$RUNNER/abs/out.g'"
ln -s "$dir/home-$RUNNER/abs/out.g" "$mine/dagoma0.g" && chown -h $RUNNER:$RUNNER "$mine/dagoma0.g"
run_as $RUNNER "$mine"
[ $status = 0 ] && [ -z "$out" ] && is_reference "$dir/home-$RUNNER/abs/out.g" && [ -L "$mine/dagoma0.g" ] &&
    pass "an absolute link target from below a folder the runner may not search: written" ||
    fail "an absolute link target from below a folder the runner may not search: status $status, '$out'"
rm -rf "$closed" "$dir/home-$RUNNER/abs"

# 9. A working folder the runner may write in and enter but not read
#    (mode 0300): the new name still goes to the disk. strace shows the
#    flush after the rename: the folder's fsync, or the file system's
#    syncfs where the folder cannot be opened for it; either must succeed.
if command -v strace >/dev/null; then
    mine=$dir/home-$RUNNER/unreadable
    rm -rf "$mine" && as $RUNNER mkdir "$mine" && chmod 0300 "$mine"
    trace=$dir/flush.trace
    out=$(cd "$mine" && umask 022 && printf '10\n210\n200\n' |
        strace -f -qq -o "$trace" -e trace=renameat,renameat2,fsync,syncfs,sync \
            setpriv --reuid=$RUNNER --regid=$RUNNER --clear-groups env -u XDG_CACHE_HOME HOME="$dir/home-$RUNNER" \
            XDG_RUNTIME_DIR="$dir/run-$RUNNER" "$binary")
    status=$?
    flushes=$(sed -n '/rename.*"dagoma0.g") = 0/,$p' "$trace" | grep -E 'fsync|syncfs|sync\(' | tr -s ' ')
    chmod 0700 "$mine"
    if [ $status = 0 ] && [ -z "$out" ] && is_reference "$mine/dagoma0.g" && grep -q ') = 0$' <<<"$flushes"; then
        pass "a working folder of mode 0300: written, and flushed after the rename: $(tr '\n' ';' <<<"$flushes")"
    elif [ $status = 1 ] && [ "$out" = "Cannot create dagoma0.g: Permission denied" ] &&
        [ -z "$(ls -A "$mine")" ]; then
        # the portable path (no O_PATH) cannot open a folder it may not read
        pass "a working folder of mode 0300: refused at once, nothing made (a build without O_PATH)"
    else
        fail "a working folder of mode 0300: status $status, '$out', the flushes after the rename: '$flushes'"
    fi
else
    echo "skipped: a working folder of mode 0300 (needs strace)"
fi

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "other users: all cases passed"
