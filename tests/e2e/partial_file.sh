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

source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"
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
NOT_OURS_REASON="is not a partial file that this program left; it is left as it is."
NOT_OURS="dagoma0.g.part $NOT_OURS_REASON"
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

# The partial name of a link's target: dagoma0.g -> out/print.g, and what
# stands under out/print.g.part, left as it is and named in the message by
# its own path. Each case: a name, whether out/print.g stands, what is
# planted under out/print.g.part, the line, and a check afterwards.
plant_draft() { echo "the user's draft" >"$1/out/print.g.part"; }
plant_part_directory() { mkdir "$1/out/print.g.part"; }
still_draft() { [ "$(cat "$1/out/print.g.part")" = "the user's draft" ]; }
still_part_directory() { [ -d "$1/out/print.g.part" ] && [ ! -L "$1/out/print.g.part" ]; }
target_cases=(
    "the user's own file, which no run left|yes|plant_draft|Cannot create dagoma0.g: out/print.g.part $NOT_OURS_REASON|still_draft"
    "a directory, the target absent|no|plant_part_directory|Cannot create dagoma0.g: out/print.g.part is a directory.|still_part_directory"
)
for entry in "${target_cases[@]}"; do
    IFS='|' read -r name target plant expected check <<<"$entry"
    folder=$dir/linked
    rm -rf "$folder" && mkdir -p "$folder/out"
    [ "$target" = yes ] && echo "$OLDER" >"$folder/out/print.g"
    $plant "$folder"
    ln -s out/print.g "$folder/dagoma0.g"
    run_in "$folder"
    unchanged=$([ "$target" = yes ] && [ "$(cat "$folder/out/print.g")" = "$OLDER" ] ||
        { [ "$target" = no ] && [ ! -e "$folder/out/print.g" ]; } && echo yes)
    [ $status = 1 ] && [ "$out" = "$expected" ] && $check "$folder" && [ "$unchanged" = yes ] &&
        pass "the partial name of a link's target, $name: '$out'" ||
        fail "the partial name of a link's target, $name: status $status, '$out', $(ls -la "$folder/out")"
done

# Names shown safely: the link's target folder holds control bytes, and
# out/print.g.part there is a directory. The line names it with every
# control byte escaped (\e, \n, \t, \xHH; a backslash as \\), as one line,
# with no control byte of the name reaching the terminal. Each case: a
# name, the folder's name (printf's escapes), and the folder as shown.
name_cases=(
    'a screen wipe (CSI 2J) and red|a\033[2Jb\033[31mred|a\e[2Jb\e[31mred'
    'a title (OSC 0, ended by BEL)|\033]0;pwned\007t|\e]0;pwned\x07t'
    'a line feed and a carriage return|two\nlines\rback|two\nlines\rback'
    'a tab and DEL|tab\there\177|tab\there\x7f'
    'a backslash itself|back\\slash|back\\slash'
    'a C1 CSI byte alone (0x9b)|c1\2332J|c1\x9b2J'
    'a C1 CSI in UTF-8 (U+009B)|u\302\2332J|u\xc2\x9b2J'
    'UTF-8 letters, shown as they are|caf\303\251 \342\200\246|café …'
)
for entry in "${name_cases[@]}"; do
    IFS='|' read -r name raw shown <<<"$entry"
    folder=$dir/names
    rm -rf "$folder" && mkdir "$folder"
    sub=$(printf "$raw")
    mkdir -p "$folder/$sub/print.g.part"
    ln -s "$sub/print.g" "$folder/dagoma0.g"
    out_file=$dir/names-out
    (cd "$folder" && printf '10\n210\n200\n' | "$binary" >"$out_file")
    status=$?
    expected="Cannot create dagoma0.g: $shown/print.g.part is a directory."
    lines=$(wc -l <"$out_file")
    [ $status = 1 ] && [ "$lines" = 1 ] && ! LC_ALL=C grep -q "$(printf '[\001-\010\013-\037\177]')" "$out_file" &&
        [ "$(cat "$out_file")" = "$expected" ] && [ -d "$folder/$sub/print.g.part" ] &&
        pass "a name with $name: shown as '$(cat "$out_file")'" ||
        fail "a name with $name: status $status, $lines line(s): '$(cat -v "$out_file")', not '$expected'"
done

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
