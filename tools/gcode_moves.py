"""gcode_moves.py -- follows the print head through a G-code file read as a
stream of 8 MiB blocks: its place after every G0/G1 move, the filament
pushed, the time at the feed rates written, the extents and the layers.

Each block is taken apart with numpy, one row of bytes a line, not line by
line in Python; a run of moves is followed all at once. The few other
commands (G90, G91, M82, M83, G92, G28, G4, M109, ...) are read one by one
between the runs, as are lines too long for the rows. Used by
gcode_report.py."""

import hashlib
import math
import re

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

BLOCK_BYTES = 8 << 20
NUMBER_BYTES = 12  # read first: a number and the byte after it
LONG_NUMBER_BYTES = 18  # then, when one is longer: 15 digits, a sign, a point

_AXES = b"XYZEF"
_WORD = re.compile(rb"([A-Z])\s*([-+]?[0-9]*\.?[0-9]*)")
_POWERS = 10.0 ** np.arange(LONG_NUMBER_BYTES + 1)


class GcodeError(Exception):
    """A line this reader does not follow (arcs, inches, a bad number)."""


def _is_blank(cells):
    return cells <= 32


def _is_letter(cells):
    return (cells - np.uint8(65)) < 26


def _numbers(columns):
    """The decimal number at the start of each word's text after its
    letter, given a column each (a row of bytes for each place), as
    float64, correctly rounded: an integer mantissa, exact in a double,
    divided by a power of ten. The number ends at a blank or a letter;
    ValueError for anything else, or no digit. A number written as the one
    before it is not worked out again. (Loops run down the few places,
    each step over every word at once.)"""
    width, count = columns.shape
    if count == 0:
        return np.empty(0)
    digits = columns - np.uint8(48)
    is_digit = digits < 10
    is_dot = columns == 46
    part = is_digit | is_dot
    part[0] |= (columns[0] == 45) | (columns[0] == 43)
    for k in range(1, width):
        part[k] &= part[k - 1]
    length = part.sum(0, dtype=np.uint8)
    if (length >= width).any():
        raise OverflowError("a number of more than %d characters" % (width - 1))
    after = columns[length, np.arange(count)]
    is_digit &= part
    is_dot &= part
    if not (_is_blank(after) | _is_letter(after)).all() or not is_digit.any(0).all() \
            or (is_dot.sum(0, dtype=np.uint8) > 1).any():
        raise ValueError("a word whose number is not a decimal number")
    text = columns * part
    fresh = np.ones(count, bool)
    fresh[1:] = (text[:, 1:] != text[:, :-1]).any(0)
    if not fresh.all():
        is_digit, is_dot, digits = is_digit[:, fresh], is_dot[:, fresh], digits[:, fresh]
    # Horner down the places, in place: a digit shifts the mantissa and
    # adds itself, anything else leaves it; the digits after the point
    # are counted as they come.
    width = int(length.max())
    factors = is_digit[:width] * np.uint8(9) + np.uint8(1)
    addends = digits[:width] * is_digit[:width]
    mantissa = np.zeros(is_digit.shape[1], np.int64)
    decimals = np.zeros(is_digit.shape[1], np.uint8)
    after_dot = np.zeros(is_digit.shape[1], bool)
    for k in range(width):
        np.multiply(mantissa, factors[k], out=mantissa)
        np.add(mantissa, addends[k], out=mantissa)
        after_dot |= is_dot[k]
        decimals += is_digit[k] & after_dot
    value = mantissa / _POWERS[decimals]
    np.negative(value, out=value, where=columns[0, fresh] == 45)
    return value[np.cumsum(fresh) - 1]


def _forward_fill(rows, initial):
    """rows (one per axis) with each NaN replaced by the last number before
    it in its row, or by the row's initial value before the first."""
    known = ~np.isnan(rows)
    last = np.maximum.accumulate(np.where(known, np.arange(rows.shape[1], dtype=np.int32), -1), axis=1)
    filled = np.take_along_axis(rows, np.maximum(last, 0), 1)
    return np.where(last >= 0, filled, np.asarray(initial, float)[:, None])


class Head:
    """What a G-code file makes the printer do, followed move by move."""

    def __init__(self, keep_path=False):
        # Machine position (NaN: not known yet), logical E, feed rate (mm/min).
        self.xyz = np.array([np.nan, np.nan, np.nan])
        self.offset = np.zeros(3)  # machine minus logical, from G92
        self.e = 0.0
        self.f = np.nan
        self.absolute = True  # G90 / G91
        self.e_absolute = True  # M82 / M83; G90 and G91 set it too
        # Counts and sums.
        self.lines = 0
        self.bytes = 0
        self.sha256 = hashlib.sha256()
        self.moves = 0
        self.pushes_in_place = 0  # moves of E alone that push filament
        self.pushes_on_the_move = 0  # moves that push while they travel
        self.pushed = 0.0  # mm of filament pushed (E up)
        self.pulled = 0.0  # mm pulled back (E down)
        self.seconds = 0.0  # the moves at their feed rates, no acceleration
        self.travel = 0.0  # mm the head moves in X, Y and Z
        self.uncounted_moves = 0  # from a place not known yet
        self.moves_without_feed = 0
        self.feed_rates = set()  # the F values of the moves, mm/min
        self.dwell_seconds = 0.0
        self.homings = []  # lines of G28
        self.waits = []  # (line, command) of M109 and M190
        self.mode_lines = []  # (line, text, mm pushed before) of G90, G91, M82, M83, G92
        self.printed_min = np.full(3, np.inf)  # where filament comes out
        self.printed_max = np.full(3, -np.inf)
        self.head_min = np.full(3, np.inf)  # everywhere the head goes
        self.head_max = np.full(3, -np.inf)
        self.layer_push = {}  # Z (to the um) -> mm of filament pushed there
        # The path, kept for the pictures (float32) when asked.
        self.keep_path = keep_path
        self._path = []

    # ---- the commands that are not moves, one by one ----
    def command(self, line_number, text):
        words = [(m.group(1).decode(), m.group(2).decode()) for m in _WORD.finditer(text)]
        words = [(letter, value) for letter, value in words if letter != "N"]
        if not words:
            return
        letter, number = words[0]
        code = letter + (number.lstrip("+0") or "0").split(".")[0] if number else letter
        try:
            values = {l: float(v) for l, v in words[1:] if v}
        except ValueError:
            raise GcodeError(f"line {line_number}: a word whose number is not a decimal number") from None
        given = {l for l, _ in words[1:]}
        if code in ("G0", "G1"):
            self.run(np.array([[values.get(a, np.nan)] for a in "XYZEF"]))
        elif code in ("G2", "G3"):
            raise GcodeError(f"line {line_number}: arcs ({code}) are not followed")
        elif code == "G20":
            raise GcodeError(f"line {line_number}: inches (G20) are not followed")
        elif code in ("G90", "G91"):
            self.absolute = self.e_absolute = code == "G90"
            self.mode_lines.append((line_number, code, self.pushed))
        elif code in ("M82", "M83"):
            self.e_absolute = code == "M82"
            self.mode_lines.append((line_number, code, self.pushed))
        elif code == "G92":
            if not given & set("XYZE"):
                values = {a: 0.0 for a in "XYZE"}
            for i, a in enumerate("XYZ"):
                if a in values and not math.isnan(self.xyz[i]):
                    self.offset[i] = self.xyz[i] - values[a]
            if "E" in values:
                self.e = values["E"]
            self.mode_lines.append((line_number, " ".join(text.decode().split()), self.pushed))
        elif code == "G28":
            # Home: where that is, the file does not say.
            self.homings.append(line_number)
            homed = [a in given for a in "XYZ"]
            for i in range(3):
                if homed[i] or not any(homed):
                    self.xyz[i] = np.nan
                    self.offset[i] = 0.0
        elif code == "G4":
            self.dwell_seconds += values.get("P", 0.0) / 1000 + values.get("S", 0.0)
        elif code in ("M109", "M190"):
            self.waits.append((line_number, code))

    # ---- a run of G0/G1 moves, all at once ----
    def run(self, axes):
        """axes: X, Y, Z, E and F of each move, a row each, NaN where the
        line has no such word."""
        count = axes.shape[1]
        if count == 0:
            return
        if self.absolute:
            xyz = _forward_fill(axes[:3] + self.offset[:, None], self.xyz)
            d = np.diff(xyz, axis=1, prepend=self.xyz[:, None])
            d[np.isnan(d) & np.isnan(xyz)] = 0.0  # an axis not known yet, and not given
        else:
            d = np.nan_to_num(axes[:3])
            xyz = self.xyz[:, None] + np.cumsum(d, 1)
        if self.e_absolute:
            e = _forward_fill(axes[3:4], [self.e])[0]
        else:
            e = self.e + np.cumsum(np.nan_to_num(axes[3]))
        f = _forward_fill(axes[4:5], [self.f])[0]
        changes = np.concatenate([[True], f[1:] != f[:-1]])
        self.feed_rates.update(v for v in f[changes].tolist() if not math.isnan(v))
        length = np.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])  # NaN: from a place not known to one known
        de = np.diff(e, prepend=self.e)
        moved = length > 0
        pushes = de > 0
        # The time: the X/Y/Z distance at F, or for a move of E alone its E
        # distance at F, as the firmware plans it; no acceleration.
        distance = np.where(moved, length, np.abs(de) + length * 0)
        known = ~np.isnan(distance)
        counted = known & (f > 0)
        self.seconds += float((distance[counted] / f[counted]).sum() * 60.0)
        self.travel += float(np.nansum(length))
        self.uncounted_moves += count - int(known.sum())
        self.moves_without_feed += int(known.sum()) - int(counted.sum())
        self.moves += count
        self.pushes_in_place += int((pushes & ~moved).sum())
        self.pushes_on_the_move += int((pushes & moved).sum())
        self.pushed += float(de[pushes].sum())
        self.pulled -= float(de[de < 0].sum())
        # Where the head goes, and where filament comes out: the end of a
        # move that pushes, and its start too when it travels.
        self._extend("head", xyz)
        if pushes.any():
            self._extend("printed", xyz[:, pushes])
            starts = np.flatnonzero(pushes & moved)
            self._extend("printed", np.hstack([self.xyz[:, None], xyz])[:, starts])
            z, where = np.unique(np.round(xyz[2, pushes], 3), return_inverse=True)
            amounts = np.bincount(where, weights=de[pushes])
            for height, amount in zip(z.tolist(), amounts.tolist()):
                self.layer_push[height] = self.layer_push.get(height, 0.0) + amount
        if self.keep_path:
            self._path.append((xyz.T.astype(np.float32), pushes, moved))
        self.xyz = xyz[:, -1].copy()
        self.e = float(e[-1])
        self.f = float(f[-1])

    def _extend(self, name, points):
        """Widens the extents by the points (a column each); NaN, a place
        not known, is passed over."""
        if points.shape[1] == 0:
            return
        setattr(self, name + "_min", np.fmin(getattr(self, name + "_min"), np.fmin.reduce(points, axis=1)))
        setattr(self, name + "_max", np.fmax(getattr(self, name + "_max"), np.fmax.reduce(points, axis=1)))

    # ---- one block of whole lines ----
    def block(self, data, first_line):
        """Follows a block of whole lines (each ended by a line feed);
        returns how many lines it holds."""
        text = data.upper()
        if b";" in text:
            text = re.sub(rb";[^\n]*", b"", text)
        if b"(" in text:
            text = re.sub(rb"\([^\n)]*\)", b"", text)
        size = len(text)
        buf = np.frombuffer(text + b" " * LONG_NUMBER_BYTES, np.uint8)
        ends = np.flatnonzero(buf[:size] == 10)
        starts = np.concatenate([[0], ends[:-1] + 1])
        lengths = ends - starts
        # A move's line starts G0 or G1 (or G00, G01) and a blank or a letter.
        head = [buf[starts + k] for k in range(4)]
        ends_word = [_is_blank(head[k]) | _is_letter(head[k]) for k in (2, 3)]
        is_move = (head[0] == 71) & (
            ((head[1] == 48) | (head[1] == 49)) & ends_word[0]
            | (head[1] == 48) & ((head[2] == 48) | (head[2] == 49)) & ends_word[1])
        is_move &= lengths >= 2
        others = np.flatnonzero(~is_move & (lengths > 0))
        moves = np.flatnonzero(is_move)
        place_of_line = np.cumsum(is_move) - 1
        # Each axis word of the moves, found by its letter in the text, the
        # first on its line; then the bytes of its number.
        axes = np.full((5, len(moves)), np.nan)
        for a, letter in enumerate(_AXES):
            at = np.flatnonzero(buf[:size] == letter)
            line = np.searchsorted(ends, at)
            keep = is_move[line]
            keep[1:] &= line[1:] != line[:-1]
            at, line = at[keep], line[keep]
            if len(at) == 0:
                continue
            try:
                try:
                    values = _numbers(sliding_window_view(buf, NUMBER_BYTES)[at + 1].T.copy())
                except OverflowError:
                    values = _numbers(sliding_window_view(buf, LONG_NUMBER_BYTES)[at + 1].T.copy())
                axes[a, place_of_line[line]] = values
            except (ValueError, OverflowError) as error:
                raise GcodeError(f"lines {first_line} to {first_line + len(ends) - 1}: {error}") from None
        # The runs of moves between the other lines.
        cut = np.searchsorted(moves, others)
        begin = 0
        for position, line in zip(cut.tolist(), others.tolist()):
            self.run(axes[:, begin:position])
            begin = position
            self.command(first_line + line, bytes(text[starts[line]:ends[line]]))
        self.run(axes[:, begin:])
        return len(ends)

    def read(self, path):
        """Follows the whole file."""
        with open(path, "rb") as stream:
            rest = b""
            while True:
                data = stream.read(BLOCK_BYTES)
                self.bytes += len(data)
                self.sha256.update(data)
                if not data:
                    break
                data = rest + data
                cut = data.rfind(b"\n") + 1
                rest = data[cut:]
                if cut:
                    self.lines += self.block(data[:cut], self.lines + 1)
            if rest:
                self.lines += self.block(rest + b"\n", self.lines + 1)
        return self

    # ---- what the file builds ----
    def layers(self):
        """The heights where filament comes out, lowest first, each with
        the mm of filament pushed there."""
        return sorted((z, mm) for z, mm in self.layer_push.items() if not math.isnan(z))

    def path(self):
        """The head's path for the pictures: X, Y, Z after each move
        (float32, a row a move), whether the move pushed filament, whether
        it travelled."""
        if not self._path:
            return np.empty((0, 3), np.float32), np.empty(0, bool), np.empty(0, bool)
        xyz, pushes, moved = zip(*self._path)
        return np.concatenate(xyz), np.concatenate(pushes), np.concatenate(moved)
