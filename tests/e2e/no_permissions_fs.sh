#!/usr/bin/env bash
# no_permissions_fs.sh -- the real binary on file systems that keep no
# permissions, as printers' cards are formatted: FAT32 (fusefat), exFAT
# (exfat-fuse) and NTFS (ntfs-3g), each on an image mounted through FUSE.
# Setting the file's mode there fails (ENOSYS, EPERM) or is ignored; the
# run writes, flushes and renames all the same, and ends with status 0,
# the previous file replaced and no partial file left. fusefat tells no
# size at all for a FAT32 of 512-byte clusters (statfs: 0 blocks, 0
# free): there the run goes on without a room figure, writes its whole
# file where it fits, and where it does not, the full card fails a write
# (told in one line, status 1, the previous file kept, no partial file).
# Usage: no_permissions_fs.sh path/to/quombax   (needs root and /dev/fuse)
set -u
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ]; then
    echo "SKIP: needs root and /dev/fuse to mount the images"
    exit 77
fi
dir=$(mktemp -d /tmp/quombax-cards-XXXXXX)
mounted=""
loop=""
unmount() {
    [ -z "$mounted" ] || fusermount -u "$mounted" 2>/dev/null || umount "$mounted" 2>/dev/null
    [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null
    mounted="" loop=""
}
trap 'unmount; rm -rf "$dir"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
mkdir -m 0700 "$dir/run"
export XDG_RUNTIME_DIR=$dir/run
source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"

# Each case: a name, the tools it needs, the image's size, how the image
# is made, how it is mounted (image, then mount point appended; "loop"
# first: from a loop device, as exfat-fuse run by root wants a block
# device), and what must happen: "fits" (status 0, the reference file in
# place) or "full" (a write fails); "no size" after it: the mounted file
# system tells 0 blocks (else the case tests nothing and is skipped).
cases=(
    "FAT32 through fusefat|mkfs.vfat fusefat|300M|mkfs.vfat -F 32|fusefat -o rw+|fits"
    "FAT32 of 200 MB through fusefat, no size told|mkfs.vfat fusefat|200M|mkfs.vfat -F 32 -s 1|fusefat -o rw+|fits no size"
    "FAT32 of 64 MB through fusefat, no size told, too small|mkfs.vfat fusefat|64M|mkfs.vfat -F 32 -s 1|fusefat -o rw+|full no size"
    "exFAT through exfat-fuse|mkfs.exfat mount.exfat-fuse losetup|300M|mkfs.exfat|loop mount.exfat-fuse|fits"
    "NTFS through ntfs-3g|mkntfs ntfs-3g|300M|mkntfs -F -Q|ntfs-3g|fits"
)
ran=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name tools size make mount_command outcome <<<"$entry"
    missing=""
    for tool in $tools; do command -v "$tool" >/dev/null || missing+=" $tool"; done
    if [ -n "$missing" ]; then
        echo "skipped: $name: missing$missing (Debian packages dosfstools, fusefat, exfatprogs, exfat-fuse, ntfs-3g)"
        continue
    fi
    image=$dir/image
    card=$dir/card
    rm -f "$image" && mkdir -p "$card"
    truncate -s "$size" "$image"
    device=$image
    if ! $make "$image" >/dev/null 2>&1; then
        fail "$name: cannot make the image"
        continue
    fi
    if [[ $mount_command == loop\ * ]]; then
        mount_command=${mount_command#loop }
        loop=$(losetup -f --show "$image") || { fail "$name: no loop device"; continue; }
        device=$loop
    fi
    if ! $mount_command "$device" "$card" >/dev/null 2>&1; then
        fail "$name: cannot mount the image"
        unmount
        continue
    fi
    mounted=$card
    if [[ $outcome == *" no size" ]] && [ "$(stat -f -c %b "$card")" != 0 ]; then
        echo "skipped: $name: this $mount_command tells the size ($(stat -f -c %b "$card") blocks)"
        unmount
        continue
    fi
    ran=$((ran + 1))
    echo "an older dagoma0.g" >"$card/dagoma0.g"
    out=$(cd "$card" && printf '10\n210\n200\n' | timeout 300 "$binary")
    status=$?
    if [[ $outcome == fits* ]]; then
        [ $status = 0 ] && [ -z "$out" ] && [ "$(sha256sum <"$card/dagoma0.g" | cut -d' ' -f1)" = "$REFERENCE_SHA256" ] &&
            [ ! -e "$card/dagoma0.g.part" ] &&
            pass "$name: written and renamed, status 0" ||
            fail "$name: status $status, '$out', $(ls -la "$card")"
    else
        # Found full as it writes, not refused at the start for a room
        # the file system never told.
        [ $status = 1 ] && [[ $out == "Cannot write dagoma0.g: "* ]] && [[ $out != *"not enough space"* ]] &&
            [ "$(echo "$out" | wc -l)" = 1 ] && [ "$(cat "$card/dagoma0.g")" = "an older dagoma0.g" ] &&
            [ ! -e "$card/dagoma0.g.part" ] &&
            pass "$name: the full card told as it wrote ('$out'), status 1, the previous file kept" ||
            fail "$name: status $status, '$out', $(ls -la "$card")"
    fi
    unmount
done

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
if [ $ran = 0 ]; then
    echo "SKIP: none of the file systems' tools is installed"
    exit 77
fi
echo "file systems without permissions: all cases passed"
