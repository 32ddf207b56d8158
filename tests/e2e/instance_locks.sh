#!/usr/bin/env bash
# instance_locks.sh -- where the real binary keeps its instance locks when
# other users share the machine (run as root, the users made with
# setpriv): in $XDG_RUNTIME_DIR when it is the user's private folder, else
# in ~/.cache/quombax (or $XDG_CACHE_HOME/quombax), made 0700; never in a
# name another user can take first, such as /tmp/quombax-<uid>. A folder
# in that place that is another user's, a link or open to others is
# refused with "Cannot create named pipe.", status 1, and not followed.
# Usage: instance_locks.sh path/to/quombax   (exits 77, skipped, unless root with setpriv)
set -u
binary=$1
[ "$(id -u)" = 0 ] || { echo "needs root to run the program as other users: skipped"; exit 77; }
command -v setpriv > /dev/null || { echo "setpriv is not installed: skipped"; exit 77; }
REFERENCE_SHA256=7dbde1216c652c13a1e3606570c7c1138d485ec113f5ac5948fbe61f2a74a5e0
victim=64011
other=64012
dir=$(mktemp -d /tmp/quombax-locks-XXXXXX)
planted=""
finish() {
    [ -n "$planted" ] && rm -rf "$planted"
    rm -rf "$dir"
}
trap finish EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
chmod 755 "$dir"
cp "$binary" "$dir/quombax"
chmod 755 "$dir/quombax"

as_user() { # uid, command...
    local uid=$1
    shift
    setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"
}
# Makes a folder owned by uid, with mode.
folder() { # path, uid, mode
    mkdir -p "$1" && chown "$2:$2" "$1" && chmod "$3" "$1"
}
mode_owner() { stat -c '%a %u' "$1" 2> /dev/null; }

# One run of the victim with the reference input, in a fresh folder of its
# own, with the environment given (env arguments); the rest of the
# environment has no XDG_RUNTIME_DIR, XDG_CACHE_HOME or HOME.
runs=0
run_victim() { # uid, env arguments...
    local uid=$1
    shift
    runs=$((runs + 1))
    run_dir=$dir/run-$runs
    folder "$run_dir" "$uid" 700
    (cd "$run_dir" && printf '10\n210\n200\n' |
        as_user "$uid" env -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME -u HOME "$@" "$dir/quombax" > "$dir/out-$runs.txt")
    status=$?
    output=$(cat "$dir/out-$runs.txt")
}
expect_reference_run() { # what
    [ "$status" = 0 ] || fail "$1: status $status, output '$output'"
    local sum
    sum=$(sha256sum "$run_dir/dagoma0.g" 2> /dev/null | cut -d ' ' -f 1)
    [ "$sum" = "$REFERENCE_SHA256" ] || fail "$1: dagoma0.g is not the reference file (sha256 '${sum:-none}')"
}
expect_refused() { # what
    [ "$status" = 1 ] || fail "$1: status $status, not 1"
    [ "$output" = "Cannot create named pipe." ] || fail "$1: printed '$output'"
    [ -e "$run_dir/dagoma0.g" ] && fail "$1: dagoma0.g was written"
}
expect_lock_in() { # what, folder
    [ "$(mode_owner "$2")" = "700 $victim" ] || fail "$1: $2 is '$(mode_owner "$2")', not '700 $victim'"
    compgen -G "$2/*.lock" > /dev/null || fail "$1: no lock file in $2"
}

# 1. Another user took /tmp/quombax-<uid> first: a run without
#    XDG_RUNTIME_DIR still works, its locks in ~/.cache/quombax, ~/.cache
#    made 0700 where it was missing.
home=$dir/home
folder "$home" "$victim" 755
tmp_name=${TMPDIR:-/tmp}/quombax-$victim
if [ ! -e "$tmp_name" ]; then
    planted=$tmp_name
    as_user "$other" mkdir -m 700 "$tmp_name"
fi
run_victim "$victim" HOME="$home"
expect_reference_run "/tmp/quombax-$victim taken by another user"
expect_lock_in "/tmp/quombax-$victim taken by another user" "$home/.cache/quombax"
[ "$(mode_owner "$home/.cache")" = "700 $victim" ] || fail "~/.cache was made '$(mode_owner "$home/.cache")'"

# 2. A relative XDG_CACHE_HOME is ignored: ~/.cache serves.
rm -rf "$home/.cache"
run_victim "$victim" HOME="$home" XDG_CACHE_HOME=relative-cache
expect_reference_run "relative XDG_CACHE_HOME"
expect_lock_in "relative XDG_CACHE_HOME" "$home/.cache/quombax"
[ -e "$run_dir/relative-cache" ] && fail "relative XDG_CACHE_HOME: relative-cache was made in the run's folder"

# 3. A private XDG_RUNTIME_DIR serves as before.
folder "$dir/runtime" "$victim" 700
run_victim "$victim" HOME="$home" XDG_RUNTIME_DIR="$dir/runtime"
expect_reference_run "private XDG_RUNTIME_DIR"
compgen -G "$dir/runtime/*.lock" > /dev/null || fail "private XDG_RUNTIME_DIR: no lock file there"

# 4. HOME unset: the user database's home (root's, as root).
root_home=$(getent passwd 0 | cut -d : -f 6)
run_victim 0
expect_reference_run "HOME unset"
compgen -G "$root_home/.cache/quombax/*.lock" > /dev/null || fail "HOME unset: no lock file in $root_home/.cache/quombax"

# 5. What is refused in the cache place, each in a shared sticky folder
#    (mode 1777, as /tmp) named by XDG_CACHE_HOME: another user's folder,
#    another user's link to a private folder of the victim (which stays
#    empty: the link is not followed), the victim's own folder open to
#    others; and no home at all (no HOME, no entry in the user database).
folder "$dir/kept" "$victim" 700
cases=(
    "another user's folder|$other|folder"
    "another user's link|$other|link"
    "the victim's folder open to others|$victim|open"
)
n=0
for entry in "${cases[@]}"; do
    IFS='|' read -r what owner kind <<< "$entry"
    n=$((n + 1))
    shared=$dir/shared-$n
    folder "$shared" 0 1777
    case $kind in
    folder) as_user "$owner" mkdir -m 700 "$shared/quombax" ;;
    link) as_user "$owner" ln -s "$dir/kept" "$shared/quombax" ;;
    open) as_user "$owner" mkdir -m 755 "$shared/quombax" ;;
    esac
    run_victim "$victim" HOME="$home" XDG_CACHE_HOME="$shared"
    expect_refused "$what"
done
[ -z "$(ls -A "$dir/kept")" ] || fail "another user's link: the victim's folder it points to got '$(ls -A "$dir/kept")'"
run_victim 64013
expect_refused "no home"

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "instance locks: all cases passed"
