#!/usr/bin/env bash
# partial_file.sh -- the real binary and what it finds under dagoma0.g.part
# and dagoma0.g, as the user who runs the tests: a stale partial file is
# removed and made anew, never written through; a link, a directory or a
# FIFO under that name is refused and left as it is; a replaced file keeps
# its permission bits, a new one has the umask's; two runs started at once
# in one folder with a stale partial file: one writes, the other is refused.
# Usage: partial_file.sh path/to/quombax
set -u
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=$(mktemp -d /tmp/quombax-partial-XXXXXX)
trap 'rm -rf "$dir"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
# The instance locks of these runs stay apart from any other runs.
mkdir -m 0700 "$dir/run"
export XDG_RUNTIME_DIR=$dir/run

REFERENCE_SHA256=7dbde1216c652c13a1e3606570c7c1138d485ec113f5ac5948fbe61f2a74a5e0
OLDER="an older dagoma0.g"

# run_in <folder> [umask]: the reference input piped in; sets status and out.
run_in() {
    out=$(cd "$1" && umask "${2:-022}" && printf '10\n210\n200\n' | "$binary")
    status=$?
}

is_reference() { [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$REFERENCE_SHA256" ]; }

# 1. Something under dagoma0.g.part. Each case: a name, how to plant it,
#    the line the run must print ("" when it must write dagoma0.g), and a
#    check of what was planted afterwards.
victim=$dir/victim.g # another file of the user's, which must never change
plant_stale() { printf 'G90\nG1 F200 X70.000 Y-64.000 Z10\nM10' >"$1/dagoma0.g.part"; }
plant_stale_unreadable() { plant_stale "$1" && chmod 0200 "$1/dagoma0.g.part"; }
plant_hard_link() { ln "$victim" "$1/dagoma0.g.part"; }
plant_unrelated() { echo "the user's notes, not G-code" >"$1/dagoma0.g.part"; }
plant_empty() { : >"$1/dagoma0.g.part"; }
plant_symlink() { ln -s "$victim" "$1/dagoma0.g.part"; }
plant_dangling() { ln -s "$1/nowhere" "$1/dagoma0.g.part"; }
plant_directory() { mkdir "$1/dagoma0.g.part"; }
plant_fifo() { mkfifo "$1/dagoma0.g.part"; }
still_symlink() { [ -L "$1/dagoma0.g.part" ]; }
still_directory() { [ -d "$1/dagoma0.g.part" ] && [ ! -L "$1/dagoma0.g.part" ]; }
still_fifo() { [ -p "$1/dagoma0.g.part" ]; }
gone() { [ ! -e "$1/dagoma0.g.part" ] && [ ! -L "$1/dagoma0.g.part" ]; }
no_nowhere() { [ ! -e "$1/nowhere" ] && still_symlink "$1"; }
still_hard_link() { [ "$(stat -c %i "$1/dagoma0.g.part")" = "$(stat -c %i "$victim")" ]; }
still_unrelated() { [ "$(cat "$1/dagoma0.g.part")" = "the user's notes, not G-code" ]; }
NOT_OURS="dagoma0.g.part is not a partial file that this program left; it is left as it is."
cases=(
    "stale file|plant_stale||gone"
    "stale file the user may not read|plant_stale_unreadable||gone"
    "stale file of a run killed before its first bytes|plant_empty||gone"
    "hard link to another file of the user's|plant_hard_link|Cannot create dagoma0.g: $NOT_OURS|still_hard_link"
    "the user's file that only has the name|plant_unrelated|Cannot create dagoma0.g: $NOT_OURS|still_unrelated"
    "symbolic link to another file|plant_symlink|Cannot create dagoma0.g: dagoma0.g.part is a symbolic link.|still_symlink"
    "dangling symbolic link|plant_dangling|Cannot create dagoma0.g: dagoma0.g.part is a symbolic link.|no_nowhere"
    "directory|plant_directory|Cannot create dagoma0.g: dagoma0.g.part is a directory.|still_directory"
    "FIFO|plant_fifo|Cannot create dagoma0.g: dagoma0.g.part is not a regular file.|still_fifo"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name plant expected check <<<"$entry"
    folder=$dir/case
    rm -rf "$folder"
    mkdir "$folder"
    echo "the user's other file" >"$victim"
    chmod 0640 "$victim"
    echo "$OLDER" >"$folder/dagoma0.g"
    $plant "$folder"
    run_in "$folder"
    [ "$(cat "$victim")" = "the user's other file" ] && [ "$(stat -c %a "$victim")" = 640 ] ||
        fail "$name: the user's other file changed: $(stat -c %a "$victim") $(head -c 60 "$victim")"
    $check "$folder" || fail "$name: what was planted is not as expected afterwards: $(ls -la "$folder")"
    if [ -z "$expected" ]; then
        [ $status = 0 ] && [ -z "$out" ] && is_reference "$folder/dagoma0.g" &&
            pass "$name: made anew, the reference file written" ||
            fail "$name: status $status, printed '$out'"
    else
        [ $status = 1 ] && [ "$out" = "$expected" ] && [ "$(cat "$folder/dagoma0.g")" = "$OLDER" ] &&
            pass "$name: '$out', status 1, dagoma0.g as it was" ||
            fail "$name: status $status, printed '$out', dagoma0.g: $(head -c 40 "$folder/dagoma0.g")"
    fi
done

# The partial name of a link's target: dagoma0.g -> out/print.g, and the
# user's own out/print.g.part, which no run left: refused, left as it is.
folder=$dir/linked
rm -rf "$folder" && mkdir -p "$folder/out"
echo "$OLDER" >"$folder/out/print.g"
echo "the user's draft" >"$folder/out/print.g.part"
ln -s out/print.g "$folder/dagoma0.g"
run_in "$folder"
[ $status = 1 ] && [ "$out" = "Cannot create dagoma0.g: out/print.g.part is not a partial file that this program left; it is left as it is." ] &&
    [ "$(cat "$folder/out/print.g.part")" = "the user's draft" ] && [ "$(cat "$folder/out/print.g")" = "$OLDER" ] &&
    pass "the partial name of a link's target, the user's own file: '$out'" ||
    fail "the partial name of a link's target: status $status, '$out', $(ls -la "$folder/out")"

# 2. Permissions. Each case: a name, how dagoma0.g stands before (absent,
#    a file with a mode, or the user's link to a file with a mode), the
#    umask, and the mode the written file must have.
perm_cases=(
    "new file, umask 022|none||022|644"
    "new file, umask 027|none||027|640"
    "replaced file 0640, umask 022|file|640|022|640"
    "replaced file 0600, umask 000|file|600|000|600"
    "replaced file 0444|file|444|022|444"
    "target of the user's link, 0640|link|640|022|640"
)
for entry in "${perm_cases[@]}"; do
    IFS='|' read -r name kind mode mask expected <<<"$entry"
    folder=$dir/perm
    rm -rf "$folder" "$dir/elsewhere"
    mkdir "$folder" "$dir/elsewhere"
    written=$folder/dagoma0.g
    case $kind in
    file) echo "$OLDER" >"$written" && chmod "$mode" "$written" ;;
    link)
        written=$dir/elsewhere/printer.g
        echo "$OLDER" >"$written" && chmod "$mode" "$written"
        ln -s "$written" "$folder/dagoma0.g"
        ;;
    esac
    run_in "$folder" "$mask"
    got=$(stat -c %a "$written" 2>/dev/null)
    [ $status = 0 ] && is_reference "$written" && [ "$got" = "$expected" ] &&
        [ "$(stat -c %u "$written")" = "$(id -u)" ] &&
        pass "$name: mode $got, the user's" ||
        fail "$name: status $status, '$out', mode $got, not $expected"
    [ "$kind" != link ] || [ -L "$folder/dagoma0.g" ] || fail "$name: the link was replaced"
    [ ! -e "$written.part" ] || fail "$name: a partial file stayed"
done

# 3. Two runs started at once in one folder with a stale partial file:
#    each either writes the reference file or is refused with the one line
#    for another run, never both refused, and no partial file stays.
for round in 1 2 3; do
    folder=$dir/twice
    rm -rf "$folder"
    mkdir "$folder"
    plant_stale "$folder"
    (cd "$folder" && printf '10\n210\n200\n' | "$binary" >out-a; echo $? >status-a) &
    (cd "$folder" && printf '10\n210\n200\n' | "$binary" >out-b; echo $? >status-b) &
    wait
    results="$(cat "$folder/status-a"):$(cat "$folder/out-a") / $(cat "$folder/status-b"):$(cat "$folder/out-b")"
    refused=0
    ok=1
    for run in a b; do
        case "$(cat "$folder/status-$run"):$(cat "$folder/out-$run")" in
        "0:") ;;
        "1:Cannot create dagoma0.g: another run is writing it in this folder.") refused=$((refused + 1)) ;;
        *) ok=0 ;;
        esac
    done
    [ $ok = 1 ] && [ $refused -lt 2 ] && is_reference "$folder/dagoma0.g" && gone "$folder" &&
        pass "two runs at once, round $round: $results" ||
        fail "two runs at once, round $round: $results; $(ls -la "$folder")"
done

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "partial file: all cases passed"
