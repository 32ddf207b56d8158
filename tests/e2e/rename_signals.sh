#!/usr/bin/env bash
# rename_signals.sh -- SIGTERM in the first and the last moments of a run,
# the real binary stopped there by gdb: right after its partial file is
# made (at its lock, its first check, the first change of a mode), at the
# flush of the file's data and at the rename, the previous dagoma0.g stays
# and no partial file is left; right after the rename and at the folder's
# flush, dagoma0.g is this run's whole file and no partial file is left.
# The run always ends by the signal.
# Usage: rename_signals.sh path/to/quombax
set -u
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
if ! command -v gdb >/dev/null; then
    echo "SKIP: needs gdb (Debian package gdb) to stop the run at its rename"
    exit 77
fi
dir=$(mktemp -d /tmp/quombax-rename-XXXXXX)
trap 'rm -rf "$dir"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
mkdir -m 0700 "$dir/run"
export XDG_RUNTIME_DIR=$dir/run
if ! gdb -q -batch -nx -ex run --args /bin/true 2>&1 | grep -q 'exited normally'; then
    echo "SKIP: gdb cannot run a program here (ptrace not permitted)"
    exit 77
fi

source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"
OLDER="an older dagoma0.g"

# Each case: a name, the gdb commands that stop the run (separated by ";"),
# and what dagoma0.g must be afterwards: "older" or "new". The file's data
# are flushed with fdatasync, or fsync on the portable path; after the
# rename, the next fsync is the folder's.
# The partial file's lock is the run's first flock, and the first look at
# a file after it is its check.
cases=(
    "at the partial file's lock|break flock;run <in >out|older"
    "at the partial file's first check|break flock;run <in >out;delete;catch syscall newfstatat fstat;continue;delete|older"
    "at the first change of a mode|break fchmod;run <in >out|older"
    "at the flush of the file's data|break fdatasync;break fsync;run <in >out|older"
    "at the rename|break renameat;run <in >out|older"
    "right after the rename|break renameat;run <in >out;finish|new"
    "at the folder's flush|break renameat;run <in >out;break fsync;continue|new"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name stops expected <<<"$entry"
    folder=$dir/case
    rm -rf "$folder"
    mkdir "$folder"
    echo "$OLDER" >"$folder/dagoma0.g"
    printf '10\n210\n200\n' >"$folder/in"
    arguments=(-q -batch -nx -ex 'set pagination off' -ex 'set breakpoint pending on'
        -ex 'handle SIGTERM nostop noprint pass')
    IFS=';' read -ra commands <<<"$stops"
    for command in "${commands[@]}"; do arguments+=(-ex "$command"); done
    arguments+=(-ex 'info symbol $pc' -ex delete -ex 'signal SIGTERM' -ex 'printf "ended by signal %d\n", $_exitsignal')
    log=$(cd "$folder" && timeout 300 gdb "${arguments[@]}" "$binary" 2>&1)
    stopped=$(grep -m 1 ' in section ' <<<"$log")
    state="dagoma0.g: $(stat -c %s "$folder/dagoma0.g" 2>&1), partial file: $(ls "$folder" | grep -c part)"
    if ! grep -q '^ended by signal 15$' <<<"$log"; then
        fail "$name: the run did not end by SIGTERM; $state; gdb said:"
        tail -n 15 <<<"$log"
        continue
    fi
    if [ -e "$folder/dagoma0.g.part" ]; then
        fail "$name: dagoma0.g.part was left ($state)"
        continue
    fi
    if [ "$expected" = older ]; then
        [ "$(cat "$folder/dagoma0.g")" = "$OLDER" ] && pass "$name (stopped in ${stopped%% in *}): the previous dagoma0.g, no partial file" ||
            fail "$name: dagoma0.g is not the previous one; $state"
    else
        [ "$(sha256sum <"$folder/dagoma0.g" | cut -d' ' -f1)" = "$REFERENCE_SHA256" ] &&
            pass "$name (stopped in ${stopped%% in *}): this run's whole dagoma0.g, no partial file" ||
            fail "$name: dagoma0.g is not this run's whole file; $state"
    fi
done

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "rename signals: all cases passed"
