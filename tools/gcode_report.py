#!/usr/bin/python3
"""gcode_report.py -- what a dagoma0.g builds, worked out from the file
itself: the print's facts (lines and bytes, extents, filament and its mass,
the time of the moves, the layers) and, with --pictures, the object drawn
from above for one wall layer and one fill layer, and whole.

Usage: tools/gcode_report.py [--readme FILE] [--man FILE] [--pictures DIR] dagoma0.g

It prints the facts; --readme and --man write them as the lines README.md
and doc/quombax.1 hold; --pictures writes object_layers.png and
object_whole.png into DIR, each tagged with the SHA-256 of the file they
were drawn from. It needs Debian's python3-numpy, and for the pictures
python3-matplotlib."""

import argparse
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gcode_moves  # noqa: E402

FILAMENT_DIAMETER = 1.75  # mm
PLA_DENSITY = 1.24  # g/cm3

# The layers drawn from above, counted from 1 at the bottom, with what the
# program lays there: the first of its 280 wall layers, and its first fill
# sweep with nothing else on its layer.
WALL_LAYER = 6
FILL_LAYER = 3
# The whole object in 3D: the lowest layers, then one in WHOLE_LAYER_STEP,
# each from about WHOLE_POINTS_PER_LAYER of its points.
WHOLE_LOWEST_LAYERS = 5
WHOLE_LAYER_STEP = 8
WHOLE_POINTS_PER_LAYER = 1500


# ---- the facts ----

def grouped(value, decimals=0):
    return f"{value:,.{decimals}f}"


def layer_steps(heights):
    """The steps between layers, in order, as (step, how many in a row)."""
    steps = []
    for step in np.round(np.diff(heights), 3).tolist():
        if steps and steps[-1][0] == step:
            steps[-1][1] += 1
        else:
            steps.append([step, 1])
    return steps


def how_e_is_read(head):
    """Absolute or relative E at the end of the file, why, and the lines
    that set or reset it."""
    kind = "absolute" if head.e_absolute else "relative"
    said = []
    for line, text, pushed_before in head.mode_lines:
        where = f"{text} on line {grouped(line)}"
        if text.startswith("G92") and pushed_before == head.pushed:
            where += ", after the last push, resets it"
        said.append(where)
    setters = [text for _, text, _ in head.mode_lines if not text.startswith("G92")]
    last = setters[-1] if setters else None
    if last in ("G90", "G91"):
        why = (f"{last} sets every axis {'absolute' if last == 'G90' else 'relative'}, E too, "
               "and no M82 or M83 follows")
    elif last in ("M82", "M83"):
        why = f"{last} sets it"
    else:
        why = "no G90, G91, M82 or M83 sets it: the firmware's default"
    return f"{kind}: {why} ({'; '.join(said) if said else 'no line sets it'})"


def counted(number, one, many):
    return one if number == 1 else f"{number} {many}"


def facts(head):
    """The facts, each a (name, plain text, README text, manual text)."""
    low, high = head.printed_min, head.printed_max
    heights = [z for z, _ in head.layers()]
    area = math.pi * (FILAMENT_DIAMETER / 2) ** 2  # mm2
    filament = head.pushed - head.pulled
    grams = filament * area / 1000 * PLA_DENSITY
    seconds = head.seconds + head.dwell_seconds
    hours, minutes = divmod(round(seconds / 60), 60)
    feeds = ", ".join(f"F{f:g}" for f in sorted(head.feed_rates))
    not_counted = []
    if head.uncounted_moves:
        not_counted.append(counted(head.uncounted_moves, "the first move (from wherever the head stands before it)",
                                   "moves from a place the file does not give"))
    if head.waits:
        codes = sorted({code for _, code in head.waits})
        not_counted.append(f"the {len(head.waits)} {' and '.join(codes)} lines (waits for a temperature)")
    if head.homings:
        not_counted.append(counted(len(head.homings), "the homing (G28)", "homings (G28)"))
    if len(not_counted) > 1:
        not_counted[-2:] = [not_counted[-2] + " and " + not_counted[-1]]
    dwell = f", {head.dwell_seconds:g} s of G4 pauses included" if head.dwell_seconds else ""

    def extents(minus):
        if not np.isfinite(low).all():
            return "none: no filament comes out where the file gives the head's place"
        return ", ".join(f"{axis} {low[i]:.1f} to {high[i]:.1f} mm ({high[i] - low[i]:.1f} mm)".replace("-", minus)
                         for i, axis in enumerate("XYZ")) + f"; the head goes up to Z {head.head_max[2]:.1f} mm"

    size = f"{grouped(head.lines)} lines, {grouped(head.bytes)} bytes"
    e_text = how_e_is_read(head)
    pulled = f" ({grouped(head.pushed, 2)} mm pushed, {grouped(head.pulled, 2)} mm pulled back)" if head.pulled else ""
    pushes = head.pushes_in_place + head.pushes_on_the_move
    how = (f"{grouped(pushes)} pushes, {grouped(head.pushes_in_place)} of them by a move of E alone"
           if head.pushes_on_the_move else f"{grouped(pushes)} pushes, every one by a move of E alone")
    filament_text = (f"{grouped(filament, 2)} mm ({filament / 1000:.2f} m) of {FILAMENT_DIAMETER} mm filament"
                     f"{pulled} in {how}: {grams:.1f} g of PLA at {PLA_DENSITY} g/cm")
    time_text = (f"{hours} h {minutes:02d} min ({grouped(seconds)} s): each move at the feed rate written "
                 f"({feeds}, in mm/min) from its start to its end, without acceleration, a move of E alone "
                 f"over its length of filament{dwell}; not counted: {', '.join(not_counted) or 'nothing'}")
    steps = layer_steps(heights)
    if len(heights) == 1:
        layer_text = f"1, at Z {heights[0]:.1f} mm"
    elif heights:
        common = max(steps, key=lambda s: s[1])
        layer_text = (f"{len(heights)}, from Z {heights[0]:.1f} to {heights[-1]:.1f} mm; layer height "
                      f"{common[0]:g} mm ({common[1]} of the {len(heights) - 1} steps); the steps from the bottom: "
                      + ", ".join(f"{s:g} mm {counted(n, 'once', 'times')}" for s, n in steps))
    else:
        layer_text = "none: no filament comes out"
    return [
        ("size", size, size, size + "."),
        ("extents", extents("-"), extents("-"), extents("\\-") + "."),
        ("E", e_text, e_text, e_text + "."),
        ("filament", filament_text + "3", filament_text + "\u00b3", filament_text + "\\(S3."),
        ("time", time_text, time_text, time_text + "."),
        ("layers", layer_text, layer_text, layer_text + "."),
    ]


def readme_lines(rows):
    names = {"size": "Size", "extents": "Extents", "E": "E",
             "filament": "Filament", "time": "Time of the moves", "layers": "Layers"}
    lines = ["| Fact | dagoma0.g |", "|---|---|"]
    lines += [f"| {names[name]} | {text} |" for name, _, text, _ in rows]
    return lines


def man_lines(rows):
    names = {"size": "Size", "extents": "Extents", "E": "E", "filament": "Filament",
             "time": "Time", "layers": "Layers"}
    lines = []
    for name, _, _, text in rows:
        lines += [".TP", f".B {names[name]}", text]
    return lines


# ---- the pictures ----

def printed_segments(xyz, pushes, moved):
    """The moves that lay filament: those that push while they travel, and
    those that travel between two pushes made in place (the way dagoma0.g
    writes E on lines of its own). Returns the points where the moves end,
    those that do not travel left out, and for each point whether the move
    that ends there lays filament."""
    keep = moved | pushes
    xyz, pushes, moved = xyz[keep], pushes[keep], moved[keep]
    in_place = pushes & ~moved
    before = np.concatenate([[False], in_place[:-1]])
    after = np.concatenate([in_place[1:], [False]])
    laid = moved & (pushes | (before & after))
    xyz, laid = xyz[moved], laid[moved]
    laid[:1] = False  # from a place before the first known one
    return xyz, laid


def polylines(xyz, ends):
    """The moves ending at the given points, joined into lines: X, Y, Z
    with NaN where a line breaks."""
    if len(ends) == 0:
        return np.empty((0, 3), np.float32)
    starts = np.concatenate([[True], ends[1:] != ends[:-1] + 1])
    slots = 1 + 2 * starts
    last = np.cumsum(slots) - 1
    out = np.full((last[-1] + 1, 3), np.nan, np.float32)
    out[last] = xyz[ends]
    out[last[starts] - 1] = xyz[ends[starts] - 1]
    return out


def layer_of(z, heights):
    """The layer (0 at the bottom) of each height z, -1 where none is
    within 1 um."""
    heights = np.asarray(heights)
    i = np.clip(np.searchsorted(heights, z - 0.0005), 0, len(heights) - 1)
    return np.where(np.abs(heights[i] - z) < 0.001, i, -1)


def draw_dimension(ax, start, end, text, offset, horizontal):
    """A dimension line with arrows at both ends and its text beside it."""
    if horizontal:
        a, b = (start, offset), (end, offset)
        where, align = ((start + end) / 2, offset), dict(ha="center", va="top")
    else:
        a, b = (offset, start), (offset, end)
        where, align = (offset, (start + end) / 2), dict(ha="right", va="center", rotation=90)
    ax.annotate("", a, b, arrowprops=dict(arrowstyle="<|-|>", color="0.25", lw=0.8, shrinkA=0, shrinkB=0))
    ax.annotate(text, where, xytext=(0, -4) if horizontal else (-3, 0), textcoords="offset points",
                color="0.15", fontsize=8.5, **align)


def pieces(line, most):
    """A polyline with NaN breaks as its unbroken pieces, together kept to
    about `most` points (each piece keeps its ends)."""
    breaks = np.flatnonzero(np.isnan(line[:, 0]))
    parts = [p for p in np.split(line, breaks) if len(p)]
    parts = [p[~np.isnan(p[:, 0])] for p in parts]
    parts = [p for p in parts if len(p) >= 2]
    step = max(1, sum(len(p) for p in parts) // most)
    return [np.vstack([p[:-1:step], p[-1:]]) for p in parts]


def zoom(ax, line, window, place, color):
    """A magnified window of a layer, inside its own axes."""
    (x0, x1), (y0, y1) = window
    inset = ax.inset_axes(place)
    inside = (line[:, 0] > x0 - 1) & (line[:, 0] < x1 + 1) & (line[:, 1] > y0 - 1) & (line[:, 1] < y1 + 1)
    part = np.where(inside[:, None], line, np.nan)
    inset.plot(part[:, 0], part[:, 1], color=color, lw=0.8, marker=".", markersize=1.6)
    inset.set_xlim(x0, x1)
    inset.set_ylim(y0, y1)
    inset.set_aspect("equal")
    inset.tick_params(labelsize=6.5, length=2, pad=1)
    inset.set_facecolor("white")
    ax.indicate_inset_zoom(inset, edgecolor="0.3")


def pictures(head, folder, source):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from mpl_toolkits.mplot3d.art3d import Line3DCollection

    heights = [z for z, _ in head.layers()]
    if not heights:
        sys.exit("no filament comes out: nothing to draw")
    xyz, laid = printed_segments(*head.path())
    ends = np.flatnonzero(laid)
    layer = layer_of(xyz[ends, 2], heights)
    order = np.argsort(layer, kind="stable")
    bounds = np.searchsorted(layer[order], np.arange(len(heights) + 1))
    per_layer = [ends[order[bounds[k]:bounds[k + 1]]] for k in range(len(heights))]
    metadata = {"Source": f"{os.path.basename(source)} SHA-256 {head.sha256.hexdigest()}",
                "Software": "tools/gcode_report.py"}
    color = "#1f5fa8"

    # Two layers from above, each with a magnified window.
    figure, axes = plt.subplots(1, 2, figsize=(11.2, 4.0), dpi=100)
    views = ((WALL_LAYER, "a wall pass", ((78.0, 82.0), (9.0, 14.0))),
             (FILL_LAYER, "a fill sweep", ((80.0, 88.0), (-21.0, -11.0))))
    for ax, (number, what, window) in zip(axes, views):
        number = min(number, len(heights))
        segments = per_layer[number - 1]
        line = polylines(xyz, segments)
        ax.plot(line[:, 0], line[:, 1], color=color, lw=0.5)
        points = np.concatenate([xyz[segments], xyz[segments - 1]])
        (x0, y0), (x1, y1) = points[:, :2].min(0), points[:, :2].max(0)
        ax.set_aspect("equal")
        ax.set_xlim(-122, 200)
        ax.set_ylim(-88, 88)
        ax.set_xticks(range(-100, 101, 50))
        ax.grid(True, color="0.9", lw=0.5)
        ax.set_xlabel("X (mm)")
        ax.set_ylabel("Y (mm)")
        ax.set_title(f"Layer {number} of {len(heights)}, Z {heights[number - 1]:.1f} mm: {what}\n"
                     f"{grouped(len(segments))} moves that change the head's place, each between two pushes of E alone,\n"
                     f"drawn as laid; {head.layer_push[round(heights[number - 1], 3)]:.1f} mm of filament pushed",
                     fontsize=9.5)
        draw_dimension(ax, x0, x1, f"X {x0:.1f} to {x1:.1f} ({x1 - x0:.1f} mm)", y0 - 8, True)
        draw_dimension(ax, y0, y1, f"Y {y0:.1f} to {y1:.1f} ({y1 - y0:.1f} mm)", x0 - 8, False)
        zoom(ax, line, window, (0.7, 0.14, 0.29, 0.72), color)
    figure.suptitle("dagoma0.g from above: two layers", fontsize=11)
    figure.tight_layout()
    figure.savefig(os.path.join(folder, "object_layers.png"), metadata=metadata)
    plt.close(figure)

    # The whole object: a 3D view of some of its layers, each drawn from
    # part of its points, and a side view, each layer's X extent at its
    # height.
    low, high = head.printed_min, head.printed_max
    figure = plt.figure(figsize=(10.4, 5.2), dpi=100)
    ax = figure.add_subplot(1, 2, 1, projection="3d")
    colours = plt.get_cmap("viridis")
    lines, line_colours = [], []
    drawn = sorted(set(range(min(WHOLE_LOWEST_LAYERS, len(per_layer))))
                   | set(range(len(per_layer) - 1, -1, -WHOLE_LAYER_STEP)))
    for k in drawn:
        for piece in pieces(polylines(xyz, per_layer[k]), WHOLE_POINTS_PER_LAYER):
            lines.append(piece)
            line_colours.append(colours((heights[k] - heights[0]) / max(heights[-1] - heights[0], 1e-9)))
    ax.add_collection3d(Line3DCollection(lines, colors=line_colours, linewidths=0.35))
    ax.set_xlim(-100, 100)
    ax.set_ylim(-100, 100)
    ax.set_zlim(0, 160)
    ax.set_box_aspect((200, 200, 160))
    ax.set_xlabel("X (mm)")
    ax.set_ylabel("Y (mm)")
    ax.set_zlabel("Z (mm)")
    ax.view_init(elev=20, azim=-60)
    ax.set_title(f"{len(drawn)} of its {len(heights)} layers (the lowest {WHOLE_LOWEST_LAYERS}, then one in "
                 f"{WHOLE_LAYER_STEP}),\neach drawn from about {WHOLE_POINTS_PER_LAYER:,} of its points", fontsize=9.5)
    side = figure.add_subplot(1, 2, 2)
    spans = np.array([(min(xyz[s, 0].min(), xyz[s - 1, 0].min()), max(xyz[s, 0].max(), xyz[s - 1, 0].max()), heights[k])
                      for k, s in enumerate(per_layer) if len(s)])
    side.fill_betweenx(spans[:, 2], spans[:, 0], spans[:, 1], step="mid", color=color, lw=0)
    side.set_xlim(-122, 110)
    side.set_ylim(-12, 168)
    side.set_aspect("equal")
    side.grid(True, color="0.9", lw=0.5)
    side.set_axisbelow(True)
    side.set_xlabel("X (mm)")
    side.set_ylabel("Z (mm)")
    side.axhline(0, color="0.5", lw=0.8)
    side.annotate("Z 0", (95, 0), xytext=(0, 2), textcoords="offset points", fontsize=8, color="0.35")
    draw_dimension(side, low[0], high[0], f"X {low[0]:.1f} to {high[0]:.1f} ({high[0] - low[0]:.1f} mm)",
                   low[2] - 4, True)
    draw_dimension(side, low[2], high[2], f"Z {low[2]:.1f} to {high[2]:.1f} ({high[2] - low[2]:.1f} mm)",
                   low[0] - 8, False)
    side.set_title(f"From the front: each layer's extent in X\n"
                   f"Y {low[1]:.1f} to {high[1]:.1f} mm ({high[1] - low[1]:.1f} mm) deep", fontsize=9.5)
    figure.suptitle("dagoma0.g whole: where filament comes out", fontsize=11)
    figure.tight_layout(w_pad=3)
    figure.savefig(os.path.join(folder, "object_whole.png"), metadata=metadata)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description="What a dagoma0.g builds: its facts and pictures.")
    parser.add_argument("gcode")
    parser.add_argument("--readme", help="write the facts as README.md's table to this file")
    parser.add_argument("--man", help="write the facts as doc/quombax.1's lines to this file")
    parser.add_argument("--pictures", metavar="DIR", help="draw object_layers.png and object_whole.png here")
    options = parser.parse_args()
    head = gcode_moves.Head(keep_path=bool(options.pictures))
    try:
        head.read(options.gcode)
    except gcode_moves.GcodeError as error:
        sys.exit(f"{options.gcode}: {error}")
    rows = facts(head)
    print(f"{options.gcode}: SHA-256 {head.sha256.hexdigest()}")
    for name, text, _, _ in rows:
        print(f"{name}: {text}")
    for path, lines in ((options.readme, readme_lines), (options.man, man_lines)):
        if path:
            with open(path, "w", encoding="utf-8") as out:
                out.write("\n".join(lines(rows)) + "\n")
    if options.pictures:
        pictures(head, options.pictures, options.gcode)


if __name__ == "__main__":
    main()
