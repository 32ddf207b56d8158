#!/usr/bin/env bash
# screen.sh -- the screen pictures in doc/ still show what the
# program shows: the form and the finished screen are taken again from the
# real binary in tmux (tools/screen_pictures.py) and compared, cell by cell
# (characters and colours), with the captures kept beside the pictures;
# each picture carries the SHA-256 of the capture it was drawn from; the
# captures taken now are drawn too.
# Usage: screen.sh <source dir> path/to/quombax
#   (exits 77, skipped, without tmux, python3, python3-pil or fonts-dejavu-core)
set -u
source_dir=$1
binary=$2
python=/usr/bin/python3 # Debian's, with Debian's packages
[ -x "$python" ] || python=$(command -v python3) || { echo "python3 is not installed: skipped"; exit 77; }
command -v tmux > /dev/null || { echo "tmux is not installed: skipped"; exit 77; }
"$python" -c "import PIL" 2> /dev/null || { echo "python3-pil is not installed: skipped"; exit 77; }
[ -f /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf ] ||
    { echo "fonts-dejavu-core is not installed: skipped"; exit 77; }
dir=$(mktemp -d /tmp/quombax-screens-XXXXXX)
trap 'rm -rf "$dir"' EXIT
source "$source_dir/tests/support/checks.sh"
tool=$source_dir/tools/screen_pictures.py

"$python" "$tool" capture "$binary" "$dir" || fail "the screens could not be taken"
for name in screen_form screen_done; do
    kept=$source_dir/doc/$name.txt
    [ -f "$dir/$name.txt" ] || continue
    if "$python" "$tool" same "$kept" "$dir/$name.txt"; then
        pass "$name: the program shows what doc/$name.txt holds"
    else
        fail "$name: the screen changed; take the pictures again: tools/screen_pictures.py capture build/quombax doc"
    fi
    hash=$(sha256sum < "$kept" | cut -d' ' -f1)
    grep -aq "SHA-256 $hash" "$source_dir/doc/$name.png" || fail "doc/$name.png was not drawn from doc/$name.txt"
    [ -s "$dir/$name.png" ] || fail "$name: the capture taken now was not drawn"
done

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "screen pictures: all checks passed"
