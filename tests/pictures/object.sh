#!/usr/bin/env bash
# object.sh -- the print's facts and the object's pictures, from the
# real dagoma0.g: the binary writes the reference file (10, 210, 200) in a
# scratch folder, tools/gcode_report.py reads it and draws the pictures;
# its facts must be those README.md and doc/quombax.1 state, its lines and
# bytes those wc and stat count, and the pictures in doc/ must carry this
# file's SHA-256. A table of small files checks how E is read (absolute
# with G92 resets, relative from M83 or G91, pulled back) and the time.
# Usage: object.sh <source dir> path/to/quombax
#   (exits 77, skipped, without python3, python3-numpy or python3-matplotlib)
set -u
source_dir=$1
binary=$(realpath "$2")
python=/usr/bin/python3 # Debian's, with Debian's packages
[ -x "$python" ] || python=$(command -v python3) || { echo "python3 is not installed: skipped"; exit 77; }
"$python" -c "import numpy" 2> /dev/null || { echo "python3-numpy is not installed: skipped"; exit 77; }
"$python" -c "import matplotlib" 2> /dev/null || { echo "python3-matplotlib is not installed: skipped"; exit 77; }
dir=$(mktemp -d /tmp/quombax-object-XXXXXX)
trap 'rm -rf "$dir"' EXIT
source "$source_dir/tests/support/checks.sh"
report=$source_dir/tools/gcode_report.py
grouped() { echo "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'; }
contains() { # file, block: the block's lines, one after the other, in the file
    [[ "$(< "$1")" == *"$(< "$2")"* ]]
}

# 1. How E and the time are read, on small files: G-code | a line the facts hold.
cases=(
    'G90\nG1 F600 X10 E1\nG1 X20 E2\nG92 E0\nG1 X30 E1\n|filament: 3.00 mm '
    'M82\nG1 F600 E5\nG1 E3\nG1 E4\n|filament: 4.00 mm (0.00 m) of 1.75 mm filament (6.00 mm pushed, 2.00 mm pulled back) in 2 pushes'
    'G90\nM83\nG1 F600 X10 E1\nG1 X20 E1\n|filament: 2.00 mm '
    'G91\nG1 F600 X10 E1\nG1 X10 E1.5\n|filament: 2.50 mm '
    'G90\nG1 F600 X0 Y0 Z0\nG1 X30 Y40\nG1 E10\n|time: 0 h 00 min (6 s): '
    'G90 ; comments and lower case\ng1 f600 x0 y0 z0.2 (start)\nG1 X3 Y4 E1\n|extents: X 0.0 to 3.0 mm (3.0 mm), Y 0.0 to 4.0 mm (4.0 mm), Z 0.2 to 0.2 mm (0.0 mm)'
)
for entry in "${cases[@]}"; do
    gcode=${entry%%|*}
    expected=${entry#*|}
    printf '%b' "$gcode" > "$dir/small.g"
    "$python" "$report" "$dir/small.g" > "$dir/small.txt" 2>&1
    grep -qF -- "$expected" "$dir/small.txt" ||
        fail "'$gcode': no line with '$expected' in: $(cat "$dir/small.txt")"
done

# 2. The reference file, written by the real program.
(cd "$dir" && printf '10\n210\n200\n' | "$binary" > out.txt)
status=$?
[ $status = 0 ] || fail "the reference run ended with status $status"
gcode=$dir/dagoma0.g
if [ -f "$gcode" ]; then
    mkdir "$dir/pictures"
    if "$python" "$report" "$gcode" --readme "$dir/readme.txt" --man "$dir/man.txt" \
        --pictures "$dir/pictures" > "$dir/facts.txt"; then
        sed 's/^/    | /' "$dir/facts.txt"
        size="size: $(grouped "$(wc -l < "$gcode")") lines, $(grouped "$(stat -c %s "$gcode")") bytes"
        grep -qxF "$size" "$dir/facts.txt" || fail "the facts do not say '$size'"
        contains "$source_dir/README.md" "$dir/readme.txt" && pass "README.md states the facts" ||
            fail "README.md does not state these facts:$(printf '\n%s' "$(cat "$dir/readme.txt")")"
        contains "$source_dir/doc/quombax.1" "$dir/man.txt" && pass "doc/quombax.1 states the facts" ||
            fail "doc/quombax.1 does not state these facts:$(printf '\n%s' "$(cat "$dir/man.txt")")"
        hash=$(sha256sum < "$gcode" | cut -d' ' -f1)
        for picture in object_layers.png object_whole.png; do
            [ -s "$dir/pictures/$picture" ] || fail "$picture was not drawn"
            grep -aq "SHA-256 $hash" "$source_dir/doc/$picture" ||
                fail "doc/$picture was not drawn from this dagoma0.g; draw it again: tools/gcode_report.py dagoma0.g --pictures doc"
        done
    else
        fail "tools/gcode_report.py failed on the reference file"
    fi
else
    fail "the reference run wrote no dagoma0.g"
fi

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "object facts and pictures: all checks passed"
