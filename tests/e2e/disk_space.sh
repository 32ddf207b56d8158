#!/usr/bin/env bash
# disk_space.sh -- the real binary on small file systems (a tmpfs each, in a
# private mount namespace): a run that would not fit beside the previous
# dagoma0.g fails before it writes, with the size it needs and the room
# there is, and names the previous file where removing it would make room;
# the previous file stays as it was and no partial file is left. A run that
# fits, to the last block, writes its whole file; the size follows from the
# three texts; a stale partial file's room counts as free.
# Usage: disk_space.sh path/to/quombax
set -u
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
if [ -z "${QUOMBAX_PRIVATE_MOUNTS:-}" ]; then
    # Mounts made here go with the namespace, whatever happens.
    if unshare -m true 2>/dev/null; then
        QUOMBAX_PRIVATE_MOUNTS=1 exec unshare -m bash "$0" "$binary"
    fi
    echo "SKIP: needs a private mount namespace (unshare -m, as root) to mount small tmpfs file systems"
    exit 77
fi
dir=$(mktemp -d /tmp/quombax-disk-XXXXXX)
disk=$dir/disk
mkdir "$disk"
if ! mount -t tmpfs -o size=1m tmpfs "$disk" 2>/dev/null; then
    rmdir "$disk" "$dir"
    echo "SKIP: mounting a tmpfs is not permitted here"
    exit 77
fi
umount "$disk"
trap 'umount "$disk" 2>/dev/null; rm -rf "$dir"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
mkdir -m 0700 "$dir/run"
export XDG_RUNTIME_DIR=$dir/run

source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"

# A tmpfs counts whole pages: the reference file takes this many bytes.
page=$(getconf PAGESIZE)
reference_blocks=$((($REFERENCE_BYTES + page - 1) / page * page))

# Each case: a name; the tmpfs size (bytes, or with k, m); what is there
# before: "old <bytes>" a previous dagoma0.g, "stale <bytes>" a partial file
# a run left, "none"; the three numbers; the bytes the file must have; and
# what must happen: "fits", "no room" (the previous file not named) or
# "no room, old helps" (the previous file named).
cases=(
    "150 MB holding a previous file of the reference size|150m|old $REFERENCE_BYTES|10 210 200|$REFERENCE_BYTES|no room, old helps"
    "100 MB, empty|100m|none|10 210 200|$REFERENCE_BYTES|no room"
    "100 MB with a previous file whose room would not help|100m|old 1048576|10 210 200|$REFERENCE_BYTES|no room"
    "one block short|$((reference_blocks - page))|none|10 210 200|$REFERENCE_BYTES|no room"
    "exactly the blocks the file takes|$reference_blocks|none|10 210 200|$REFERENCE_BYTES|fits"
    "a stale partial file's room counts as free|150m|stale 60000000|10 210 200|$REFERENCE_BYTES|fits"
    "100 MB for -40, 170, 80 (a shorter speed)|100m|none|-40 170 80|104470222|fits"
    "140 MB for 10, 210, 000000600 (the longest speed text)|140m|none|10 210 000000600|148547582|no room"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name size before numbers bytes outcome <<<"$entry"
    mount -t tmpfs -o "size=$size" tmpfs "$disk" || { fail "$name: cannot mount a tmpfs of $size"; continue; }
    read -r kind old_bytes <<<"$before"
    case $kind in
    old) head -c "$old_bytes" /dev/zero | tr '\0' 'o' >"$disk/dagoma0.g" ;;
    stale) { printf 'G90\n' && head -c "$((old_bytes - 4))" /dev/zero; } >"$disk/dagoma0.g.part" ;;
    esac
    # What the user may fill once a stale partial file is gone.
    free=$(($(stat -f -c '%a * %S' "$disk")))
    [ "$kind" = stale ] && free=$((free + $(stat -c '%b * %B' "$disk/dagoma0.g.part")))
    out=$(cd "$disk" && printf '%s\n' $numbers | "$binary")
    status=$?
    message="Cannot write dagoma0.g: not enough space on the disk: $bytes bytes needed, $free free"
    case $outcome in
    "no room") message+="." ;;
    "no room, old helps") message+=" (removing the old dagoma0.g would free $old_bytes)." ;;
    esac
    [ -e "$disk/dagoma0.g.part" ] && fail "$name: a partial file was left"
    if [ "$outcome" = fits ]; then
        [ $status = 0 ] && [ -z "$out" ] && [ "$(stat -c %s "$disk/dagoma0.g")" = "$bytes" ] &&
            { [ "$numbers" != "10 210 200" ] ||
                [ "$(sha256sum <"$disk/dagoma0.g" | cut -d' ' -f1)" = "$REFERENCE_SHA256" ]; } &&
            pass "$name: written, $bytes bytes" ||
            fail "$name: status $status, '$out', $(stat -c %s "$disk/dagoma0.g" 2>&1) bytes"
    else
        old_kept=1
        if [ "$kind" = old ]; then
            [ "$(stat -c %s "$disk/dagoma0.g")" = "$old_bytes" ] && ! tr -d 'o' <"$disk/dagoma0.g" | grep -q . ||
                old_kept=0
        else
            [ ! -e "$disk/dagoma0.g" ] || old_kept=0
        fi
        [ $status = 1 ] && [ "$out" = "$message" ] && [ $old_kept = 1 ] &&
            pass "$name: '$out'" ||
            fail "$name: status $status, printed '$out', expected '$message'; previous file kept: $old_kept"
    fi
    # Where removing the previous file would make room, it does.
    if [ "$outcome" = "no room, old helps" ]; then
        rm "$disk/dagoma0.g"
        out=$(cd "$disk" && printf '%s\n' $numbers | "$binary")
        status=$?
        [ $status = 0 ] && [ "$(stat -c %s "$disk/dagoma0.g")" = "$bytes" ] &&
            pass "$name: with the previous file removed, written" ||
            fail "$name: with the previous file removed: status $status, '$out'"
    fi
    umount "$disk"
done

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "disk space: all cases passed"
