#!/usr/bin/env bash
# exchange_race.sh -- another user who may write in a group folder (mode
# 2775, not sticky) exchanges dagoma0.g.part with a 17-byte file of hers,
# again and again (tests/tools/exchange_names, renameat2 with
# RENAME_EXCHANGE), while real runs of the runner write there. On every
# run: status 0 only with the runner's whole file as dagoma0.g; status 1
# only with one of the three lines for names changed under the run (at
# its start, before the rename, right after it); her
# file never removed nor changed, and no folder of the clean-up left. The
# same with SIGTERM while the run writes, so that the clean-up of the
# signal meets the exchanges. Each half stops starting runs after
# RACE_SECONDS.
# Usage: exchange_race.sh path/to/quombax (QUOMBAX_EXCHANGE_NAMES: the
# exchange_names tool; by default next to the binary in tests/)
set -u
RACE_SECONDS=${RACE_SECONDS:-35}
exchanger_built=${QUOMBAX_EXCHANGE_NAMES:-$(dirname "$1")/tests/exchange_names}
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
    echo "SKIP: needs root and setpriv (util-linux) to act as two users"
    exit 77
fi
if [ ! -x "$exchanger_built" ]; then
    echo "SKIP: no exchange_names tool (Linux only) at $exchanger_built"
    exit 77
fi
dir=$(mktemp -d /tmp/quombax-race-XXXXXX)
exchanger_pid=""
run_pid=""
trap '[ -z "$exchanger_pid" ] || kill "$exchanger_pid" 2>/dev/null; [ -z "$run_pid" ] || kill -9 "$run_pid" 2>/dev/null; rm -rf "$dir"' EXIT
chmod 0755 "$dir"
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
# Copies that both users may run.
binary=$dir/quombax
exchanger=$dir/exchange_names
cp "$1" "$binary" && cp "$exchanger_built" "$exchanger" && chmod 0755 "$binary" "$exchanger"

source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"
RUNNER=4031
HER=4032
GROUP=4033
HERS="her 17-byte file"
OLDER="the runner's older dagoma0.g"
NOT_OURS="Cannot replace dagoma0.g: dagoma0.g.part is not the file this run wrote any more; nothing was renamed."
# She exchanged her file in right after the run made its partial file: the
# run's first check finds hers under the name, and the run is refused.
TAKEN_AT_START="Cannot create dagoma0.g: dagoma0.g.part belongs to another user."
AFTER_RENAME="Cannot replace dagoma0.g: right after the rename, dagoma0.g was not the file this run wrote (names in its folder were changed at that moment); they are left as they are."
for id in $RUNNER $HER; do
    mkdir -m 0700 "$dir/home-$id" "$dir/run-$id" && chown "$id:$id" "$dir/home-$id" "$dir/run-$id"
done
printf '10\n210\n200\n' >"$dir/in"
folder=$dir/group

# user_command <uid>: the start of a command line that runs as that user,
# a member of the folder's group, in their own environment.
user_command() {
    echo setpriv --reuid="$1" --regid="$1" --groups=$GROUP env -u XDG_CACHE_HOME HOME="$dir/home-$1" \
        XDG_RUNTIME_DIR="$dir/run-$1"
}

# race_run <at>: one run in a fresh group folder while she exchanges the
# names; at > 0: SIGTERM once the runner's file (under either name) holds
# at bytes. Sets status, out and problems.
race_run() {
    rm -rf "$folder"
    mkdir "$folder" && chown $RUNNER:$GROUP "$folder" && chmod 2775 "$folder"
    $(user_command $RUNNER) sh -c "umask 022; echo \"$OLDER\" > '$folder/dagoma0.g'"
    $(user_command $HER) sh -c "umask 022; printf '%s\n' '$HERS' > '$folder/hers'"
    $(user_command $HER) "$exchanger" "$folder" hers dagoma0.g.part 0 120 >"$dir/exchanged" &
    exchanger_pid=$!
    (cd "$folder" && umask 022 && exec $(user_command $RUNNER) "$binary" <"$dir/in" >"$dir/out") &
    run_pid=$!
    if [ "$1" -gt 0 ]; then
        while kill -0 "$run_pid" 2>/dev/null; do
            if stat -c '%u %s' "$folder/dagoma0.g.part" "$folder/hers" 2>/dev/null |
                awk -v runner=$RUNNER -v at="$1" '$1 == runner && $2 >= at { found = 1 } END { exit !found }'; then
                kill -TERM "$run_pid" 2>/dev/null
                break
            fi
            sleep 0.01
        done
    fi
    wait "$run_pid"
    status=$?
    run_pid=""
    kill -TERM "$exchanger_pid" 2>/dev/null
    wait "$exchanger_pid"
    exchanger_pid=""
    out=$(cat "$dir/out")
    problems=""
    # Her file: one, under whatever name, as she made it.
    local hers
    hers=$(find "$folder" -user $HER -type f)
    if [ "$(wc -l <<<"$hers")" != 1 ] || [ -z "$hers" ] || [ "$(cat "$hers")" != "$HERS" ] ||
        [ "$(stat -c '%a %s' "$hers")" != "644 17" ]; then
        problems+=" her file is not as she made it: '$hers' $(ls -la "$folder")"
    fi
    # Nothing of the clean-up's left.
    local left
    left=$(find "$folder" -mindepth 1 -maxdepth 1 -name '.*')
    [ -z "$left" ] || problems+=" left in the folder: $left"
    case "$status:$out" in
    "0:")
        [ "$(stat -c '%u %s' "$folder/dagoma0.g")" = "$RUNNER $REFERENCE_BYTES" ] &&
            [ "$(sha256sum <"$folder/dagoma0.g" | cut -d' ' -f1)" = "$REFERENCE_SHA256" ] ||
            problems+=" status 0, yet dagoma0.g is $(stat -c '%U %s' "$folder/dagoma0.g")"
        ;;
    "1:$NOT_OURS")
        [ "$(cat "$folder/dagoma0.g")" = "$OLDER" ] || problems+=" nothing was renamed, yet dagoma0.g changed"
        ;;
    "1:$TAKEN_AT_START")
        [ "$(cat "$folder/dagoma0.g")" = "$OLDER" ] || problems+=" refused at the start, yet dagoma0.g changed"
        ;;
    "1:$AFTER_RENAME") ;;
    "143:") [ "$1" -gt 0 ] || problems+=" ended by SIGTERM unasked" ;;
    *) problems+=" status $status with '$out'" ;;
    esac
}

# Each half: runs until RACE_SECONDS have passed; the outcomes tallied.
for half in exchanges exchanges+SIGTERM; do
    started=$SECONDS
    runs=0
    tally=""
    bad=0
    while [ $((SECONDS - started)) -lt "$RACE_SECONDS" ]; do
        runs=$((runs + 1))
        at=0
        # SIGTERM somewhere between 1 MB and 100 MB into the file.
        [ $half = exchanges ] || at=$(((runs * 37 % 100 + 1) * 1000000))
        race_run $at
        case "$status:$out" in
        "0:") tally+=0 ;;
        "1:$NOT_OURS") tally+=n ;;
        "1:$AFTER_RENAME") tally+=a ;;
        "1:$TAKEN_AT_START") tally+=s ;;
        143:*) tally+=t ;;
        *) tally+=? ;;
        esac
        if [ -n "$problems" ]; then
            fail "$half, run $runs:$problems ($(cat "$dir/exchanged"))"
            bad=$((bad + 1))
        fi
    done
    # 0: in place; s: hers under the name at the start; n: nothing renamed;
    # a: not ours right after the rename; t: SIGTERM
    [ $bad = 0 ] && pass "$half: $runs runs held (0 in place, s hers at the start, n nothing renamed, a changed right after the rename, t SIGTERM): $tally"
done

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "exchange race: all runs held"
