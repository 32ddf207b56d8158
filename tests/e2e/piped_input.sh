#!/usr/bin/env bash
# piped_input.sh -- the real binary with its numbers on standard input, one
# per line (the contract scripts rely on): the reference file, a rejected
# line then good ones, CR LF lines, a last line without its line end, input
# that does not block, and input that ends too early.
# Usage: piped_input.sh path/to/quombax
set -u
binary=$1
dir=$(mktemp -d /tmp/quombax-piped-XXXXXX)
trap 'rm -rf "$dir"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"

check_reference_file() { # folder, what
    local file=$1/dagoma0.g
    [ -f "$file" ] || { fail "$2: no dagoma0.g"; return; }
    local size
    size=$(stat -c %s "$file")
    [ "$size" = $REFERENCE_BYTES ] || fail "$2: size $size, not $REFERENCE_BYTES"
    [ "$(sed -n 2p "$file")" = "G1 F200 X70.000 Y-64.000 Z10" ] || fail "$2: line 2 is '$(sed -n 2p "$file")'"
    [ "$(tail -n 1 "$file")" = "G28" ] || fail "$2: the last line is '$(tail -n 1 "$file")'"
    local lines
    lines=$(wc -l < "$file")
    [ "$lines" = 6296730 ] || fail "$2: $lines lines, not 6296730"
}

# 1. The reference input: status 0, the reference file, nothing on stdout.
mkdir "$dir/reference"
(cd "$dir/reference" && printf '10\n210\n200\n' | "$binary" > out.txt)
status=$?
[ $status = 0 ] || fail "reference: status $status"
[ -s "$dir/reference/out.txt" ] && fail "reference: printed '$(cat "$dir/reference/out.txt")'"
check_reference_file "$dir/reference" reference

# 2. Standard input that does not block: a pipe set O_NONBLOCK whose
#    numbers come 0.3 s after the start is waited for (the reference file),
#    also when its last line has no line end; one that ends early still
#    ends the run (status 1, no file).
ended_early="Input ended before three numbers were accepted; dagoma0.g was not written."
if command -v python3 > /dev/null; then
    for entry in '10\n210\n200\n|0|' '10\n210\n200|0|' "10\\n210\\n|1|$ended_early"; do
        IFS='|' read -r input expected_status expected_output <<< "$entry"
        what="non-blocking input '$input'"
        mkdir "$dir/nonblocking"
        printf "$input" > "$dir/numbers" # the bytes as they are, the last line end too
        python3 - "$binary" "$dir/nonblocking" "$dir/numbers" << 'EOF'
import os, subprocess, sys, time
binary, folder = sys.argv[1], sys.argv[2]
with open(sys.argv[3], "rb") as numbers_file:
    numbers = numbers_file.read()
read_end, write_end = os.pipe()
os.set_blocking(read_end, False)
with open(os.path.join(folder, "out.txt"), "wb") as out:
    run = subprocess.Popen([binary], stdin=read_end, stdout=out, cwd=folder)
os.close(read_end)
time.sleep(0.3)
try:
    os.write(write_end, numbers)
except BrokenPipeError:
    pass  # the run ended without waiting for them
os.close(write_end)
with open(os.path.join(folder, "status"), "w") as status:
    status.write(str(run.wait()))
EOF
        status=$(cat "$dir/nonblocking/status")
        [ "$status" = "$expected_status" ] || fail "$what: status $status"
        [ "$(cat "$dir/nonblocking/out.txt")" = "$expected_output" ] ||
            fail "$what: printed '$(cat "$dir/nonblocking/out.txt")'"
        if [ "$expected_status" = 0 ]; then
            cmp -s "$dir/reference/dagoma0.g" "$dir/nonblocking/dagoma0.g" ||
                fail "$what: the file differs from the reference"
        else
            [ -e "$dir/nonblocking/dagoma0.g" ] && fail "$what: dagoma0.g was created"
        fi
        rm -rf "$dir/nonblocking"
    done
else
    echo "python3 is not installed: the non-blocking input cases are skipped"
fi

# 3. Inputs that give the reference file, one per row:
#    - a rejected line (300 as calibration: the error line's 4 s), then a
#      cancel ("-" for the temperature drops the rest of its line, "5"),
#      each time the next line answering the first prompt; CR LF line ends;
#      bytes after the last line go to the final pause;
#    - the last number without a line end after it: the end of the input
#      is its Enter;
#    - the same with CR LF line ends.
for input in '300\r\n10\n-5\n10\r\n210\r\n200\r\nmore\n' '10\n210\n200' '10\r\n210\r\n200'; do
    mkdir "$dir/whole"
    (cd "$dir/whole" && printf "$input" | "$binary" > out.txt)
    status=$?
    [ $status = 0 ] || fail "'$input': status $status"
    [ -s "$dir/whole/out.txt" ] && fail "'$input': printed '$(cat "$dir/whole/out.txt")'"
    cmp -s "$dir/reference/dagoma0.g" "$dir/whole/dagoma0.g" || fail "'$input': the file differs from the reference"
    rm -rf "$dir/whole"
done
rm -f "$dir/reference/dagoma0.g"

# 4. Input that ends before three numbers: one clear line, status 1, no
#    file. The last row's speed, 20, is rejected at the end of the input:
#    the form starts again, and the input has ended.
for input in '10\n210\n' '' '10\n210\n20'; do
    mkdir -p "$dir/early"
    (cd "$dir/early" && printf "$input" | "$binary" > out.txt)
    status=$?
    [ $status = 1 ] || fail "early end '$input': status $status"
    [ -e "$dir/early/dagoma0.g" ] && fail "early end '$input': dagoma0.g was created"
    grep -q "Input ended before three numbers were accepted" "$dir/early/out.txt" ||
        fail "early end '$input': printed '$(cat "$dir/early/out.txt")'"
    [ "$(wc -l < "$dir/early/out.txt")" = 1 ] || fail "early end '$input': not one line"
    rm -rf "$dir/early"
done
mkdir "$dir/null"
(cd "$dir/null" && "$binary" < /dev/null > out.txt)
status=$?
[ $status = 1 ] || fail "/dev/null: status $status"
[ -e "$dir/null/dagoma0.g" ] && fail "/dev/null: dagoma0.g was created"

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "piped input: all cases passed"
