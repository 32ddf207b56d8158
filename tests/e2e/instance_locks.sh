#!/usr/bin/env bash
# instance_locks.sh -- where the real binary keeps its two instance locks,
# with other users on the machine (run as root, the users made with
# setpriv). The locks go in $XDG_RUNTIME_DIR when it is the user's private
# folder, else in "quombax" in $XDG_CACHE_HOME (absolute), else in
# $HOME/.cache when $HOME is the user's, else in .cache in the user
# database's home; what is made there is 0700 (folders) and 0600 (lock
# files) whatever the umask, and only ever in a folder of the user's that
# no other user may write in. A place that another user owns, another
# user's link or a folder open to others is not used: the next one is. A lock name that cannot be used is made anew where
# it is plainly the user's, else the other instance serves. With no place
# at all the run goes on without the limit; where the locks work and both
# are held, a run is refused with "Cannot create named pipe.", status 1.
# Each row of the table: one run with the reference input, its status, its
# line, dagoma0.g, and what is on disk afterwards.
# Usage: instance_locks.sh path/to/quombax   (exits 77, skipped, unless root with setpriv)
set -u
binary=$1
[ "$(id -u)" = 0 ] || { echo "needs root to run the program as other users: skipped"; exit 77; }
command -v setpriv > /dev/null || { echo "setpriv is not installed: skipped"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"
L0='pipe_quombax#0.lock'
L1='pipe_quombax#1.lock'
victim=64011
other=64012
homeless=64013 # no HOME and no entry in the user database
root_home=$(getent passwd 0 | cut -d : -f 6)
dir=$(mktemp -d /tmp/quombax-locks-XXXXXX)
planted=""
holder=""
finish() {
    [ -n "$holder" ] && kill "$holder" 2> /dev/null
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
# Makes a file owned by uid, with mode.
file() { # path, uid, mode
    : > "$1" && chown "$2:$2" "$1" && chmod "$3" "$1"
}
# What stands at a path: its kind, mode and owner, not followed.
about() { stat -c '%F %a %u' "$1" 2> /dev/null || echo "nothing"; }

# One run with the reference input, in a fresh folder of the user's, with
# the umask and the environment given (env arguments); the rest of the
# environment has no XDG_RUNTIME_DIR, XDG_CACHE_HOME or HOME. LD_PRELOAD
# from $preload, when set, for the program alone.
runs=0
preload=""
run_as() { # uid, umask, env arguments...
    local uid=$1 mask=$2
    shift 2
    runs=$((runs + 1))
    run_dir=$dir/run-$runs
    folder "$run_dir" "$uid" 700
    (cd "$run_dir" && umask "$mask" && printf '10\n210\n200\n' |
        as_user "$uid" env -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME -u HOME ${preload:+LD_PRELOAD=$preload} "$@" \
            "$dir/quombax") > "$dir/out-$runs.txt"
    status=$?
    output=$(cat "$dir/out-$runs.txt")
}
# The run worked: status 0, nothing printed, the reference file (removed
# once checked: each is 110 MB).
expect_works() { # what
    [ "$status" = 0 ] || fail "$1: status $status, output '$output'"
    [ -z "$output" ] || fail "$1: printed '$output'"
    local sum
    sum=$(sha256sum "$run_dir/dagoma0.g" 2> /dev/null | cut -d ' ' -f 1)
    [ "$sum" = "$REFERENCE_SHA256" ] || fail "$1: dagoma0.g is not the reference file (sha256 '${sum:-none}')"
    rm -f "$run_dir/dagoma0.g"
}
expect_refused() { # what
    [ "$status" = 1 ] || fail "$1: status $status, not 1"
    [ "$output" = "Cannot create named pipe." ] || fail "$1: printed '$output'"
    [ -e "$run_dir/dagoma0.g" ] && fail "$1: dagoma0.g was written"
    [ -e "$run_dir/dagoma0.g.part" ] && fail "$1: dagoma0.g.part was left"
}
expect_about() { # what, path, expected "kind mode owner"
    local found
    found=$(about "$2")
    [ "$found" = "$3" ] || fail "$1: $2 is '$found', not '$3'"
}
expect_empty() { # what, folder
    [ -z "$(ls -A "$2" 2> /dev/null)" ] || fail "$1: $2 got '$(ls -A "$2" | tr '\n' ' ')'"
}
expect_absent() { # what, path
    [ -e "$2" ] || [ -L "$2" ] && fail "$1: $2 was made ($(about "$2"))"
}
# The locks of the user's run in a folder: it is 0700 and the user's, and
# a lock file of the user's, 0600, stands there.
expect_locks_in() { # what, folder, uid
    expect_about "$1" "$2" "directory 700 $3"
    expect_about "$1" "$2/$L0" "regular empty file 600 $3"
}

# The setups, each in the row's folder $row, which holds home (the
# victim's home, 0755, empty), runtime (the victim's private runtime
# folder, 0700, empty) and shared (sticky, writable by all, as /tmp).
setup_none() { :; }
setup_tmp_taken() {
    # Another user took /tmp/quombax-<uid> first.
    local tmp_name=${TMPDIR:-/tmp}/quombax-$victim
    if [ ! -e "$tmp_name" ]; then
        planted=$tmp_name
        as_user "$other" mkdir -m 700 "$tmp_name"
    fi
}
setup_root_home() { folder "$row/roothome" 0 755; }
setup_root_runtime() { folder "$row/rootrun" 0 700; }
setup_lock_folder() { folder "$row/runtime/$L0" "$victim" 700; }
setup_lock_dangling_link() { as_user "$victim" ln -s "$row/nowhere" "$row/runtime/$L0"; }
setup_lock_link_to_file() {
    echo "the victim's notes" > "$row/home/notes" && chown "$victim:$victim" "$row/home/notes"
    as_user "$victim" ln -s "$row/home/notes" "$row/runtime/$L0"
}
setup_lock_mode_000() { file "$row/runtime/$L0" "$victim" 000; }
setup_lock_full_folder() {
    folder "$row/runtime/$L0" "$victim" 700
    file "$row/runtime/$L0/kept" "$victim" 600
}
setup_lock_fifo() { as_user "$victim" mkfifo -m 600 "$row/runtime/$L0"; }
setup_lock_socket() {
    command -v python3 > /dev/null || return 1
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$row/runtime/$L0" &&
        chown "$victim:$victim" "$row/runtime/$L0"
}
setup_lock_others() { file "$row/runtime/$L0" "$other" 600; }
setup_locks_both_others() {
    file "$row/runtime/$L0" "$other" 600
    file "$row/runtime/$L1" "$other" 600
}
setup_root_lock_mode_000() {
    folder "$row/rootrun" 0 700
    file "$row/rootrun/$L0" 0 000
}
setup_victim_cache() { folder "$row/home/.cache" "$victim" 700; }
setup_roots_quombax_in_cache() {
    # As an older run as root through sudo left it.
    folder "$row/home/.cache" "$victim" 700
    folder "$row/home/.cache/quombax" 0 700
    file "$row/home/.cache/quombax/$L0" 0 600
}
setup_cache_mode_000() { folder "$row/home/.cache" "$victim" 000; }
setup_foreign_link_to_target() {
    folder "$row/target" 0 755
    as_user "$other" ln -s "$row/target" "$row/shared/cache"
}
setup_foreign_link_to_kept() {
    folder "$row/kept" "$victim" 700
    as_user "$other" ln -s "$row/kept" "$row/shared/cache"
}
# The victim's own folder that every user may write in (sticky), where
# another user can plant a name.
setup_foreign_link_to_root_home() {
    folder "$row/target" 0 755
    as_user "$other" ln -s "$row/target" "$row/shared/home"
}
setup_foreign_link_to_root_runtime() {
    folder "$row/target" 0 755
    folder "$row/target/runtime" 0 700
    as_user "$other" ln -s "$row/target" "$row/shared/link"
}
setup_foreign_quombax_folder() {
    folder "$row/vshared" "$victim" 1777
    as_user "$other" mkdir -m 700 "$row/vshared/quombax"
}
setup_foreign_quombax_link() {
    folder "$row/vshared" "$victim" 1777
    folder "$row/kept" "$victim" 700
    as_user "$other" ln -s "$row/kept" "$row/vshared/quombax"
}
setup_open_quombax_folder() {
    folder "$row/vshared" "$victim" 1777
    as_user "$victim" mkdir -m 755 "$row/vshared/quombax"
}
setup_others_open_folder() { folder "$row/others" "$other" 777; }
setup_victim_sticky() { folder "$row/vshared" "$victim" 1777; }
setup_victim_group() { folder "$row/group" "$victim" 2775; }
# Another user's link in a folder all may write in, not sticky.
setup_foreign_link_open_folder() {
    folder "$row/open" 0 777
    folder "$row/kept" "$victim" 700
    as_user "$other" ln -s "$row/kept" "$row/open/cache"
}
setup_root_cache_state() {
    root_cache_existed=no
    if [ -e /.cache ]; then root_cache_existed=yes; fi
}
# The shim that interrupts with EINTR, once each, the calls named in
# QUOMBAX_EINTR_ON (open_lock, make_lock: the lock file's open without and
# with O_CREAT; open_quombax, make_quombax, open_.cache, make_.cache: the
# open and the mkdir of those folders), and says so in QUOMBAX_EINTR_LOG.
setup_eintr() {
    file "$row/eintr.log" "$victim" 644
    if [ ! -e "$dir/eintr.so" ]; then
        command -v cc > /dev/null || return 1
        cat > "$dir/eintr.c" << 'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int done[6];

/* 1, errno EINTR, when this is the first such call on such a name and
 * QUOMBAX_EINTR_ON names it. */
static int interrupted(const char *path, int making) {
    static const char *const kinds[6] = {"open_lock", "open_quombax", "open_.cache",
                                         "make_lock", "make_quombax", "make_.cache"};
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    int kind;
    if (strncmp(name, "pipe_quombax#", 13) == 0) kind = 0;
    else if (strcmp(name, "quombax") == 0) kind = 1;
    else if (strcmp(name, ".cache") == 0) kind = 2;
    else return 0;
    kind += making ? 3 : 0;
    const char *wanted = getenv("QUOMBAX_EINTR_ON");
    if (done[kind] || !wanted || !strstr(wanted, kinds[kind])) return 0;
    done[kind] = 1;
    const char *log = getenv("QUOMBAX_EINTR_LOG");
    int (*real_open)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    int fd = log ? real_open(log, O_WRONLY | O_APPEND) : -1;
    if (fd >= 0) {
        if (write(fd, kinds[kind], strlen(kinds[kind])) && write(fd, "\n", 1)) {}
        close(fd);
    }
    errno = EINTR;
    return 1;
}

#define MODE_OF(flags) \
    mode_t mode = 0; \
    if ((flags) & (O_CREAT | O_TMPFILE)) { va_list list; va_start(list, flags); mode = va_arg(list, int); va_end(list); }

#define OPEN(name) \
    int name(const char *path, int flags, ...) { \
        MODE_OF(flags) \
        if (interrupted(path, (flags & O_CREAT) != 0)) return -1; \
        int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #name); \
        return real(path, flags, mode); \
    }
#define OPENAT(name) \
    int name(int folder, const char *path, int flags, ...) { \
        MODE_OF(flags) \
        if (interrupted(path, (flags & O_CREAT) != 0)) return -1; \
        int (*real)(int, const char *, int, ...) = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, #name); \
        return real(folder, path, flags, mode); \
    }
OPEN(open)
OPEN(open64)
OPENAT(openat)
OPENAT(openat64)
int __open_2(const char *path, int flags) { return open(path, flags); }
int __open64_2(const char *path, int flags) { return open64(path, flags); }
int __openat_2(int folder, const char *path, int flags) { return openat(folder, path, flags); }
int __openat64_2(int folder, const char *path, int flags) { return openat64(folder, path, flags); }
int mkdir(const char *path, mode_t mode) {
    if (interrupted(path, 1)) return -1;
    int (*real)(const char *, mode_t) = (int (*)(const char *, mode_t))dlsym(RTLD_NEXT, "mkdir");
    return real(path, mode);
}
int mkdirat(int folder, const char *path, mode_t mode) {
    if (interrupted(path, 1)) return -1;
    int (*real)(int, const char *, mode_t) = (int (*)(int, const char *, mode_t))dlsym(RTLD_NEXT, "mkdirat");
    return real(folder, path, mode);
}
EOF
        cc -shared -fPIC -O1 -o "$dir/eintr.so" "$dir/eintr.c" -ldl || return 1
        chmod 755 "$dir/eintr.so"
    fi
    # A sanitizer's runtime must come first of all libraries, before the shim.
    local runtime
    runtime=$(ldd "$dir/quombax" 2> /dev/null | awk '/lib[at]san\.so/ { print $3; exit }')
    preload=${runtime:+$runtime:}$dir/eintr.so
}
setup_eintr_quombax_folder() {
    folder "$row/home/.cache" "$victim" 700
    folder "$row/home/.cache/quombax" "$victim" 700
    setup_eintr
}

# What must hold afterwards, each in the row's folder $row, for the row's
# $what.
after_none() { :; }
after_locks_in_cache() { # the victim's locks in ~/.cache/quombax, made 0700
    expect_about "$what" "$row/home/.cache" "directory 700 $victim"
    expect_locks_in "$what" "$row/home/.cache/quombax" "$victim"
}
after_tmp_taken() {
    after_locks_in_cache
    [ -n "$planted" ] && expect_empty "$what" "$planted"
}
after_relative_cache() {
    after_locks_in_cache
    expect_absent "$what" "$run_dir/relative-cache"
}
after_runtime_locks() {
    expect_about "$what" "$row/runtime/$L0" "regular empty file 600 $victim"
    expect_empty "$what" "$row/home"
}
after_root_database_home() { expect_locks_in "$what" "$root_home/.cache/quombax" 0; }
# Holds both lock files in a folder from a process of the user's, as two
# running runs do, until release_both; $holder is its process id.
hold_both() { # uid, folder
    local started=$dir/holder-$n
    setpriv --reuid="$1" --regid="$1" --clear-groups sh -c \
        'exec 8<>"$1" 9<>"$2" && flock -x -n 8 && flock -x -n 9 && echo held && exec sleep 600' \
        sh "$2/$L0" "$2/$L1" > "$started" &
    holder=$!
    for _ in $(seq 100); do
        [ -s "$started" ] && break
        sleep 0.1
    done
    [ "$(cat "$started")" = held ] || fail "$what: the locks could not be held for the test"
}
release_both() {
    kill -KILL "$holder"
    wait "$holder" 2> /dev/null
    holder=""
}
# Both instances held by another process of the victim's: the run is
# refused; once that process is killed, the next run works.
after_both_held() {
    hold_both "$victim" "$row/runtime"
    run_as "$victim" 022 HOME="$row/home" XDG_RUNTIME_DIR="$row/runtime"
    expect_refused "$what: a third run"
    release_both
    run_as "$victim" 022 HOME="$row/home" XDG_RUNTIME_DIR="$row/runtime"
    expect_works "$what: the run after the holder was killed"
}
# Another user's process holds both of its own instances meanwhile.
after_others_held() {
    folder "$row/otherrun" "$other" 700
    hold_both "$other" "$row/otherrun"
    run_as "$victim" 022 HOME="$row/home" XDG_RUNTIME_DIR="$row/runtime"
    expect_works "$what: while another user's process holds its two"
    release_both
}
# A second run, with the usual umask, still works.
run_again_works() { # env arguments...
    run_as "$victim" 022 "$@"
    expect_works "$what: the next run"
}
after_umask_cache() {
    after_locks_in_cache
    run_again_works HOME="$row/home"
}
after_umask_runtime() {
    expect_about "$what" "$row/runtime/$L0" "regular empty file 600 $victim"
    run_again_works XDG_RUNTIME_DIR="$row/runtime"
}
after_root_umask() {
    expect_about "$what" "$row/roothome/.cache" "directory 700 0"
    expect_locks_in "$what" "$row/roothome/.cache/quombax" 0
}
after_lock_made_anew() { expect_about "$what" "$row/runtime/$L0" "regular empty file 600 $victim"; }
after_lock_dangling_link() {
    after_lock_made_anew
    expect_absent "$what" "$row/nowhere"
}
after_lock_link_to_file() {
    after_lock_made_anew
    [ "$(cat "$row/home/notes")" = "the victim's notes" ] || fail "$what: the file the link named was changed"
    expect_about "$what" "$row/home/notes" "regular file 644 $victim"
}
after_lock_full_folder() {
    expect_about "$what" "$row/runtime/$L0" "directory 700 $victim"
    expect_about "$what" "$row/runtime/$L0/kept" "regular empty file 600 $victim"
    expect_about "$what" "$row/runtime/$L1" "regular empty file 600 $victim"
}
after_lock_others() {
    expect_about "$what" "$row/runtime/$L0" "regular empty file 600 $other"
    expect_about "$what" "$row/runtime/$L1" "regular empty file 600 $victim"
}
after_locks_both_others() {
    expect_about "$what" "$row/runtime/$L0" "regular empty file 600 $other"
    expect_about "$what" "$row/runtime/$L1" "regular empty file 600 $other"
    expect_locks_in "$what" "$row/home/.cache/quombax" "$victim"
}
after_root_lock_mode() { expect_about "$what" "$row/rootrun/$L0" "regular empty file 600 0"; }
after_sudo_home() {
    expect_empty "$what" "$row/home"
    expect_locks_in "$what" "$root_home/.cache/quombax" 0
    # and the user's own runs there work afterwards
    run_again_works HOME="$row/home"
    after_locks_in_cache
}
after_sudo_cache_and_runtime() {
    expect_empty "$what" "$row/runtime"
    expect_empty "$what" "$row/home/.cache"
    expect_locks_in "$what" "$root_home/.cache/quombax" 0
}
after_roots_quombax_in_cache() {
    expect_about "$what" "$row/home/.cache/quombax" "directory 700 0"
    [ "$(ls -A "$row/home/.cache/quombax")" = "$L0" ] || fail "$what: root's folder got '$(ls -A "$row/home/.cache/quombax")'"
    expect_about "$what" "$row/home/.cache/quombax/$L0" "regular empty file 600 0"
}
after_sudo_missing_cache() {
    expect_empty "$what" "$row/home"
    expect_locks_in "$what" "$root_home/.cache/quombax" 0
}
after_target_untouched() {
    expect_empty "$what" "$row/target"
    expect_about "$what" "$row/shared/cache" "symbolic link 777 $other"
}
after_target_home_untouched() {
    expect_empty "$what" "$row/target"
    expect_locks_in "$what" "$root_home/.cache/quombax" 0
}
after_target_runtime_untouched() {
    expect_empty "$what" "$row/target/runtime"
    expect_locks_in "$what" "$root_home/.cache/quombax" 0
}
after_missing_runtime() {
    expect_absent "$what" "$row/missing"
    after_locks_in_cache
}
after_kept_untouched_cache_used() {
    expect_empty "$what" "$row/kept"
    after_locks_in_cache
}
after_foreign_quombax_folder() {
    expect_about "$what" "$row/vshared/quombax" "directory 700 $other"
    expect_empty "$what" "$row/vshared/quombax"
    after_locks_in_cache
}
after_open_quombax_folder() {
    expect_about "$what" "$row/vshared/quombax" "directory 755 $victim"
    expect_empty "$what" "$row/vshared/quombax"
    after_locks_in_cache
}
after_others_open_folder() {
    expect_empty "$what" "$row/others"
    after_locks_in_cache
}
after_missing_home() { expect_absent "$what" "$row/missing"; }
after_root_shared_home() {
    expect_absent "$what" "$row/shared/.cache"
    after_root_database_home
}
after_nothing_in_vshared() {
    expect_empty "$what" "$row/vshared"
    after_locks_in_cache
}
after_nothing_in_group() {
    expect_empty "$what" "$row/group"
    after_locks_in_cache
}
after_root_cache_state() {
    [ "$root_cache_existed" = no ] && expect_absent "$what" /.cache
    expect_absent "$what" /.cache/quombax
}
after_cache_mode_000() {
    expect_about "$what" "$row/home/.cache" "directory 0 $victim"
}
after_eintr() { # every call the row names was interrupted once
    preload=""
    local told wanted
    told=$(tr '\n' ',' < "$row/eintr.log")
    wanted=${environment##*QUOMBAX_EINTR_ON=}
    wanted=${wanted%% *}
    for kind in ${wanted//,/ }; do
        [[ ,$told == *",$kind,"* ]] || fail "$what: no EINTR came on $kind (came: $told)"
    done
}
after_eintr_runtime() {
    after_eintr
    expect_about "$what" "$row/runtime/$L0" "regular empty file 600 $victim"
}
after_eintr_cache() {
    after_eintr
    after_locks_in_cache
}

# The table. Each row: what it shows ("kept": what held before and must
# still hold; 1: modes whatever the umask; 2: a lock name that cannot be
# used; 3: nothing made in another user's folders, nor in a folder of the
# user's that another user may write in; 4: links on the way (only the
# user's and root's are followed) and planted folders; 5: no home, no
# limit; 6: EINTR retried) | what | who
# runs (victim, root, homeless) | the umask | the setup | the environment
# (@/ is the row's folder) | works or refused | what must hold afterwards.
rows=(
    "kept|another user took /tmp/quombax-<uid>|victim|022|setup_tmp_taken|HOME=@/home|works|after_tmp_taken"
    "kept|a relative XDG_CACHE_HOME is not used|victim|022|setup_none|HOME=@/home XDG_CACHE_HOME=relative-cache|works|after_relative_cache"
    "kept|a private XDG_RUNTIME_DIR|victim|022|setup_none|HOME=@/home XDG_RUNTIME_DIR=@/runtime|works|after_runtime_locks"
    "kept|a missing XDG_RUNTIME_DIR is not made|victim|022|setup_none|HOME=@/home XDG_RUNTIME_DIR=@/missing|works|after_missing_runtime"
    "kept|HOME unset: the user database's home|root|022|setup_none||works|after_root_database_home"
    "kept|both instances held by the user's other runs|victim|022|setup_none|HOME=@/home XDG_RUNTIME_DIR=@/runtime|works|after_both_held"
    "kept|another user's runs never count|victim|022|setup_none|HOME=@/home XDG_RUNTIME_DIR=@/runtime|works|after_others_held"
    "1|umask 0777, no ~/.cache yet|victim|0777|setup_none|HOME=@/home|works|after_umask_cache"
    "1|umask 0777, a private XDG_RUNTIME_DIR|victim|0777|setup_none|XDG_RUNTIME_DIR=@/runtime|works|after_umask_runtime"
    "1|umask 0777, root, no ~/.cache yet|root|0777|setup_root_home|HOME=@/roothome|works|after_root_umask"
    "2|lock #0 is an empty folder of the user's|victim|022|setup_lock_folder|XDG_RUNTIME_DIR=@/runtime|works|after_lock_made_anew"
    "2|lock #0 is a dangling link|victim|022|setup_lock_dangling_link|XDG_RUNTIME_DIR=@/runtime|works|after_lock_dangling_link"
    "2|lock #0 is a link to a file of the user's|victim|022|setup_lock_link_to_file|XDG_RUNTIME_DIR=@/runtime|works|after_lock_link_to_file"
    "2|lock #0 is a FIFO of the user's|victim|022|setup_lock_fifo|XDG_RUNTIME_DIR=@/runtime|works|after_lock_made_anew"
    "2|lock #0 is a socket of the user's|victim|022|setup_lock_socket|XDG_RUNTIME_DIR=@/runtime|works|after_lock_made_anew"
    "2|lock #0 is the user's own lock file of mode 000|victim|022|setup_lock_mode_000|XDG_RUNTIME_DIR=@/runtime|works|after_lock_made_anew"
    "2|lock #0 is a folder of the user's with a file in it|victim|022|setup_lock_full_folder|XDG_RUNTIME_DIR=@/runtime|works|after_lock_full_folder"
    "2|lock #0 is another user's file|victim|022|setup_lock_others|XDG_RUNTIME_DIR=@/runtime|works|after_lock_others"
    "2|both locks are another user's files: the next place|victim|022|setup_locks_both_others|HOME=@/home XDG_RUNTIME_DIR=@/runtime|works|after_locks_both_others"
    "2|root's own lock file of mode 000|root|022|setup_root_lock_mode_000|XDG_RUNTIME_DIR=@/rootrun|works|after_root_lock_mode"
    "3|root with the user's HOME (sudo)|root|022|setup_none|HOME=@/home|works|after_sudo_home"
    "3|root with the user's XDG_CACHE_HOME and XDG_RUNTIME_DIR (sudo -E)|root|022|setup_victim_cache|XDG_RUNTIME_DIR=@/runtime XDG_CACHE_HOME=@/home/.cache|works|after_sudo_cache_and_runtime"
    "3|root with a missing XDG_CACHE_HOME in the user's home|root|022|setup_none|XDG_CACHE_HOME=@/home/cache|works|after_sudo_missing_cache"
    "3|root's quombax folder in the user's ~/.cache, left by an older run|victim|022|setup_roots_quombax_in_cache|HOME=@/home|works|after_roots_quombax_in_cache"
    "3|root with HOME a sticky folder open to all, root's own (as /tmp)|root|022|setup_none|HOME=@/shared|works|after_root_shared_home"
    "3|the user's XDG_CACHE_HOME is the user's own sticky folder open to all|victim|022|setup_victim_sticky|HOME=@/home XDG_CACHE_HOME=@/vshared|works|after_nothing_in_vshared"
    "3|a missing XDG_CACHE_HOME in the user's own group folder (2775)|victim|022|setup_victim_group|HOME=@/home XDG_CACHE_HOME=@/group/cache|works|after_nothing_in_group"
    "4|the user's XDG_CACHE_HOME is another user's link in a folder all may write, not sticky|victim|022|setup_foreign_link_open_folder|HOME=@/home XDG_CACHE_HOME=@/open/cache|works|after_kept_untouched_cache_used"
    "4|root's XDG_CACHE_HOME is another user's link in a shared folder|root|022|setup_foreign_link_to_target|XDG_CACHE_HOME=@/shared/cache|works|after_target_untouched"
    "4|root's HOME is another user's link in a shared folder|root|022|setup_foreign_link_to_root_home|HOME=@/shared/home|works|after_target_home_untouched"
    "4|root's XDG_RUNTIME_DIR goes through another user's link in a shared folder|root|022|setup_foreign_link_to_root_runtime|XDG_RUNTIME_DIR=@/shared/link/runtime|works|after_target_runtime_untouched"
    "4|the user's XDG_CACHE_HOME is another user's link in a shared folder|victim|022|setup_foreign_link_to_kept|HOME=@/home XDG_CACHE_HOME=@/shared/cache|works|after_kept_untouched_cache_used"
    "4|another user's quombax folder in the user's XDG_CACHE_HOME open to all|victim|022|setup_foreign_quombax_folder|HOME=@/home XDG_CACHE_HOME=@/vshared|works|after_foreign_quombax_folder"
    "4|another user's link named quombax in the user's XDG_CACHE_HOME open to all|victim|022|setup_foreign_quombax_link|HOME=@/home XDG_CACHE_HOME=@/vshared|works|after_kept_untouched_cache_used"
    "4|the user's quombax folder open to others|victim|022|setup_open_quombax_folder|HOME=@/home XDG_CACHE_HOME=@/vshared|works|after_open_quombax_folder"
    "4|a missing XDG_CACHE_HOME in another user's folder open to all|victim|022|setup_others_open_folder|HOME=@/home XDG_CACHE_HOME=@/others/cache|works|after_others_open_folder"
    "5|no HOME, no entry in the user database|homeless|022|setup_none||works|after_none"
    "5|a HOME that does not exist|victim|022|setup_none|HOME=@/missing|works|after_missing_home"
    "5|HOME=/, which is root's|victim|022|setup_root_cache_state|HOME=/|works|after_root_cache_state"
    "5|~/.cache left at mode 000 by an older run|victim|022|setup_cache_mode_000|HOME=@/home|works|after_cache_mode_000"
    "6|EINTR on the lock file's open|victim|022|setup_eintr|XDG_RUNTIME_DIR=@/runtime QUOMBAX_EINTR_LOG=@/eintr.log QUOMBAX_EINTR_ON=open_lock,make_lock|works|after_eintr_runtime"
    "6|EINTR on the mkdir of the cache folders|victim|022|setup_eintr|HOME=@/home QUOMBAX_EINTR_LOG=@/eintr.log QUOMBAX_EINTR_ON=make_.cache,make_quombax|works|after_eintr_cache"
    "6|EINTR on the open of the cache folder|victim|022|setup_eintr_quombax_folder|HOME=@/home QUOMBAX_EINTR_LOG=@/eintr.log QUOMBAX_EINTR_ON=open_quombax|works|after_eintr_cache"
)

n=0
for entry in "${rows[@]}"; do
    IFS='|' read -r fault what who mask setup environment outcome after <<< "$entry"
    n=$((n + 1))
    row=$dir/row-$n
    folder "$row" 0 755
    folder "$row/home" "$victim" 755
    folder "$row/runtime" "$victim" 700
    folder "$row/shared" 0 1777
    case $who in
    victim) uid=$victim ;;
    root) uid=0 ;;
    homeless) uid=$homeless ;;
    esac
    failed_before=$failures
    if ! "$setup"; then
        echo "skipped: $what (its setup could not be made)"
        continue
    fi
    read -r -a words <<< "${environment//@\//$row/}"
    run_as "$uid" "$mask" "${words[@]}"
    case $outcome in
    works) expect_works "$what" ;;
    refused) expect_refused "$what" ;;
    esac
    "$after"
    if [ "$failures" = "$failed_before" ]; then
        pass "[$fault] $what"
    else
        echo "     ^ row [$fault] $what"
    fi
done

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "instance locks: all cases passed"
