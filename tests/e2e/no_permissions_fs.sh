#!/usr/bin/env bash
# no_permissions_fs.sh -- the real binary on file systems that keep no
# permissions, as printers' cards are formatted: FAT32 (fusefat), exFAT
# (exfat-fuse) and NTFS (ntfs-3g), each on an image mounted through FUSE.
# Setting the file's mode there fails (ENOSYS, EPERM) or is ignored; the
# run writes, flushes and renames all the same, and ends with status 0,
# the previous file replaced and no partial file left.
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
REFERENCE_SHA256=7dbde1216c652c13a1e3606570c7c1138d485ec113f5ac5948fbe61f2a74a5e0

# Each case: a name, the tools it needs, how the image is made, how it is
# mounted (image, then mount point appended; "loop" first: from a loop
# device, as exfat-fuse run by root wants a block device).
cases=(
    "FAT32 through fusefat|mkfs.vfat fusefat|mkfs.vfat -F 32|fusefat -o rw+"
    "exFAT through exfat-fuse|mkfs.exfat mount.exfat-fuse losetup|mkfs.exfat|loop mount.exfat-fuse"
    "NTFS through ntfs-3g|mkntfs ntfs-3g|mkntfs -F -Q|ntfs-3g"
)
ran=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name tools make mount_command <<<"$entry"
    missing=""
    for tool in $tools; do command -v "$tool" >/dev/null || missing+=" $tool"; done
    if [ -n "$missing" ]; then
        echo "skipped: $name: missing$missing (Debian packages dosfstools, fusefat, exfatprogs, exfat-fuse, ntfs-3g)"
        continue
    fi
    image=$dir/image
    card=$dir/card
    rm -f "$image" && mkdir -p "$card"
    truncate -s 300M "$image"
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
    ran=$((ran + 1))
    echo "an older dagoma0.g" >"$card/dagoma0.g"
    out=$(cd "$card" && printf '10\n210\n200\n' | timeout 300 "$binary")
    status=$?
    [ $status = 0 ] && [ -z "$out" ] && [ "$(sha256sum <"$card/dagoma0.g" | cut -d' ' -f1)" = "$REFERENCE_SHA256" ] &&
        [ ! -e "$card/dagoma0.g.part" ] &&
        pass "$name: written and renamed, status 0" ||
        fail "$name: status $status, '$out', $(ls -la "$card")"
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
