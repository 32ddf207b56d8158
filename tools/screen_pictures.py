#!/usr/bin/python3
"""screen_pictures.py -- pictures of quombax's screen, taken from the real
program in a real terminal: tmux, 119 x 22. Two screens: the form while a
number is typed (10 accepted, 21 typed into the temperature), and the
finished screen with the full bar and the completion line. Each is kept
as tmux captures it (`tmux capture-pane -e -p`: the characters with their
colours) in a .txt, and drawn from that text into a .png in xterm's
colours on black, with DejaVu Sans Mono's own glyphs for the frame.

Usage:
  tools/screen_pictures.py capture path/to/quombax DIR
      runs the program in a scratch folder (it writes dagoma0.g there,
      which is removed after) and writes DIR/screen_form.txt and .png,
      DIR/screen_done.txt and .png
  tools/screen_pictures.py draw CAPTURE.txt PICTURE.png
      draws one capture again
  tools/screen_pictures.py same A.txt B.txt
      whether two captures show the same cells (characters and colours,
      however tmux wrote them); the rows that differ, and status 1, if not

Each picture is tagged ("Source") with the SHA-256 of the capture it was
drawn from. Needs tmux, Debian's python3-pil and fonts-dejavu-core."""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

COLUMNS, ROWS = 119, 22
FONT_FOLDER = "/usr/share/fonts/truetype/dejavu"
FONT_SIZE = 15  # DejaVu Sans Mono at 15 px: cells of 9 x 18, frame glyphs that meet
PADDING = 10

# xterm's 16 colours; the default ones of a dark terminal.
PALETTE = ["#000000", "#cd0000", "#00cd00", "#cdcd00", "#0000ee", "#cd00cd", "#00cdcd", "#e5e5e5",
           "#7f7f7f", "#ff0000", "#00ff00", "#ffff00", "#5c5cff", "#ff00ff", "#00ffff", "#ffffff"]
DEFAULT_FG, DEFAULT_BG = "#e5e5e5", "#000000"

_CSI = re.compile(r"\x1b\[([0-9;:]*)([@-~])")


# ---- the capture as cells ----

def colour_256(n):
    if n < 16:
        return PALETTE[n]
    if n < 232:
        n -= 16
        levels = [0, 95, 135, 175, 215, 255]
        return "#%02x%02x%02x" % (levels[n // 36], levels[n // 6 % 6], levels[n % 6])
    grey = 8 + 10 * (n - 232)
    return "#%02x%02x%02x" % (grey, grey, grey)


def apply_sgr(state, parameters):
    codes = [int(p) if p else 0 for p in re.split("[;:]", parameters)] if parameters else [0]
    i = 0
    while i < len(codes):
        code = codes[i]
        if code == 0:
            state.update(fg=None, bg=None, bold=False, reverse=False, underline=False)
        elif code == 1:
            state["bold"] = True
        elif code == 22:
            state["bold"] = False
        elif code == 4:
            state["underline"] = True
        elif code == 24:
            state["underline"] = False
        elif code == 7:
            state["reverse"] = True
        elif code == 27:
            state["reverse"] = False
        elif 30 <= code <= 37 or 40 <= code <= 47:
            state["fg" if code < 40 else "bg"] = PALETTE[code % 10]
        elif 90 <= code <= 97 or 100 <= code <= 107:
            state["fg" if code < 100 else "bg"] = PALETTE[code % 10 + 8]
        elif code in (39, 49):
            state["fg" if code == 39 else "bg"] = None
        elif code in (38, 48) and i + 1 < len(codes):
            key = "fg" if code == 38 else "bg"
            if codes[i + 1] == 5 and i + 2 < len(codes):
                state[key] = colour_256(codes[i + 2])
                i += 2
            elif codes[i + 1] == 2 and i + 4 < len(codes):
                state[key] = "#%02x%02x%02x" % tuple(codes[i + 2:i + 5])
                i += 4
        i += 1


def cells(capture):
    """The screen as ROWS rows of COLUMNS cells, each (character,
    foreground, background, bold, underline), colours resolved."""
    state = dict(fg=None, bg=None, bold=False, reverse=False, underline=False)
    grid = []
    for line in capture.split("\n")[:ROWS]:
        row = []
        at = 0
        for match in _CSI.finditer(line):
            row += [(ch, dict(state)) for ch in line[at:match.start()]]
            if match.group(2) == "m":
                apply_sgr(state, match.group(1))
            at = match.end()
        row += [(ch, dict(state)) for ch in line[at:]]
        blank = dict(fg=None, bg=None, bold=False, reverse=False, underline=False)
        row += [(" ", blank)] * (COLUMNS - len(row))
        resolved = []
        for ch, s in row[:COLUMNS]:
            fg, bg = s["fg"] or DEFAULT_FG, s["bg"] or DEFAULT_BG
            if s["reverse"]:
                fg, bg = bg, fg
            resolved.append((ch, fg, bg, s["bold"], s["underline"]))
        grid.append(resolved)
    while len(grid) < ROWS:
        grid.append([(" ", DEFAULT_FG, DEFAULT_BG, False, False)] * COLUMNS)
    return grid


def visible(grid):
    """What a reader sees: a blank shows only its background."""
    return [[(" ", None, bg, False, False) if ch == " " and not underline else (ch, fg, bg, bold, underline)
             for ch, fg, bg, bold, underline in row] for row in grid]


# ---- drawing ----

def draw(capture_path, picture_path):
    from PIL import Image, ImageDraw, ImageFont
    from PIL.PngImagePlugin import PngInfo

    with open(capture_path, "rb") as f:
        data = f.read()
    grid = cells(data.decode("utf-8"))
    regular = ImageFont.truetype(os.path.join(FONT_FOLDER, "DejaVuSansMono.ttf"), FONT_SIZE)
    bold = ImageFont.truetype(os.path.join(FONT_FOLDER, "DejaVuSansMono-Bold.ttf"), FONT_SIZE)
    width = round(regular.getlength("M"))
    ascent, descent = regular.getmetrics()
    height = ascent + descent
    image = Image.new("RGB", (COLUMNS * width + 2 * PADDING, ROWS * height + 2 * PADDING), DEFAULT_BG)
    pen = ImageDraw.Draw(image)
    for y, row in enumerate(grid):
        for x, (ch, fg, bg, is_bold, underline) in enumerate(row):
            left, top = PADDING + x * width, PADDING + y * height
            if bg != DEFAULT_BG:
                pen.rectangle((left, top, left + width - 1, top + height - 1), fill=bg)
            if ch != " ":
                pen.text((left, top), ch, font=bold if is_bold else regular, fill=fg, anchor="la")
            if underline:
                pen.line((left, top + ascent + 1, left + width - 1, top + ascent + 1), fill=fg)
    info = PngInfo()
    info.add_text("Source", f"{os.path.basename(capture_path)} SHA-256 {hashlib.sha256(data).hexdigest()}")
    info.add_text("Software", "tools/screen_pictures.py")
    image.save(picture_path, optimize=True, pnginfo=info)


# ---- the run in tmux ----

class Terminal:
    """A tmux server of its own with one window of COLUMNS x ROWS."""

    def __init__(self, folder):
        self.socket = f"quombax-pictures-{os.getpid()}"
        self.folder = folder

    def tmux(self, *arguments, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *arguments],
                              check=check, capture_output=True, text=True).stdout

    def start(self, binary):
        environment = ["env", "-i", "PATH=/usr/bin:/bin", "TERM=screen", "LANG=C.UTF-8", f"HOME={self.folder}"]
        if os.environ.get("XDG_RUNTIME_DIR"):
            environment.append(f"XDG_RUNTIME_DIR={os.environ['XDG_RUNTIME_DIR']}")
        # No status line, so the program has the whole window from its start.
        self.tmux("start-server", ";", "set-option", "-g", "status", "off", ";",
                  "new-session", "-d", "-s", "run", "-x", str(COLUMNS), "-y", str(ROWS), "-c", self.folder,
                  *environment, "/bin/sh", "-c", '"$0"; echo "status $?" > status', binary)

    def screen(self, colours=False):
        return self.tmux("capture-pane", "-p", *(["-e"] if colours else []), "-t", "run")

    def wait_for(self, pattern, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if re.search(pattern, self.screen(), re.M):
                return
            time.sleep(0.1)
        sys.exit(f"waited {seconds} s for {pattern!r}; the screen:\n{self.screen()}")

    def type(self, text):
        self.tmux("send-keys", "-t", "run", "-l", text)

    def key(self, name):
        self.tmux("send-keys", "-t", "run", name)

    def status(self, seconds):
        """How the program ended: its exit status, written by the shell
        that started it (tmux's own record of it is not always there)."""
        path = os.path.join(self.folder, "status")
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read().strip()
                if text:
                    return text
            time.sleep(0.1)
        sys.exit(f"the program did not end within {seconds} s")

    def stop(self):
        self.tmux("kill-server", check=False)


def capture(binary, folder):
    binary = os.path.abspath(binary)
    scratch = tempfile.mkdtemp(prefix="quombax-pictures-")
    terminal = Terminal(scratch)
    try:
        terminal.start(binary)
        terminal.wait_for(r"Enter calibrating point", 30)
        terminal.type("10")
        terminal.wait_for(r"200\.000\):  10\b", 30)
        terminal.key("Enter")
        terminal.wait_for(r"Enter heating temperature", 30)
        terminal.type("21")
        terminal.wait_for(r"270\):  21\s*│", 30)
        captures = {"screen_form": terminal.screen(colours=True)}
        terminal.type("0")
        terminal.wait_for(r"270\):  210\s*│", 30)
        terminal.key("Enter")
        terminal.wait_for(r"Enter speed value", 30)
        terminal.type("200")
        terminal.wait_for(r"maximum\):  200\s*│", 30)
        terminal.key("Enter")
        terminal.wait_for(r"Created file:", 900)
        terminal.wait_for(r"\|={80}\|\s+100 %", 30)
        captures["screen_done"] = terminal.screen(colours=True)
        terminal.key("x")  # the finished screen waits for a key
        status = terminal.status(30)
        if status != "status 0":
            sys.exit(f"the program ended with {status}")
    finally:
        terminal.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    for name, text in captures.items():
        path = os.path.join(folder, name + ".txt")
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        draw(path, os.path.join(folder, name + ".png"))
        print(f"{name}: {path} and {name}.png")


def same(first, second):
    grids = []
    for path in (first, second):
        with open(path, encoding="utf-8") as f:
            grids.append(visible(cells(f.read())))
    differ = [y for y in range(ROWS) if grids[0][y] != grids[1][y]]
    for y in differ:
        for path, grid in zip((first, second), grids):
            print(f"row {y:2d} of {path}: {''.join(c[0] for c in grid[y]).rstrip()}")
        colours = [(x, grids[0][y][x][1:], grids[1][y][x][1:]) for x in range(COLUMNS)
                   if grids[0][y][x] != grids[1][y][x] and grids[0][y][x][0] == grids[1][y][x][0]]
        if colours:
            x, a, b = colours[0]
            print(f"row {y:2d}, column {x}: colours {a} against {b}")
    return not differ


def main():
    arguments = sys.argv[1:]
    if len(arguments) == 3 and arguments[0] == "capture":
        if not shutil.which("tmux"):
            sys.exit("tmux is not installed")
        capture(arguments[1], arguments[2])
    elif len(arguments) == 3 and arguments[0] == "draw":
        draw(arguments[1], arguments[2])
    elif len(arguments) == 3 and arguments[0] == "same":
        sys.exit(0 if same(arguments[1], arguments[2]) else 1)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
