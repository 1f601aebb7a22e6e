#!/usr/bin/env python3
"""Arcs and thick outlines through the real glimmerix program, read back from saved
snapshots with ImageMagick.

usage: run_stroke_pixels.py <glimmerix>

Each scene is drawn straight into a black display and saved, then drawn again with
layers on and saved again; both pictures must show the same shapes.

Arcs: angles grow clockwise on the screen from three o'clock, so an arc from 0 to 90
with clockwise set covers the lower right quarter of its ellipse and the same arc with
clockwise 0 the other three; filled and outlined, anti-aliased or not. Outlines include
the centre.

Lines under a horizontal scale: the thickness is scaled with it, so thickness 3 under
scalex 2 covers the rows (or columns, for a vertical line) of thickness 6.

Thick outlines: an outline w pixels wide covers, across each pixel of the shape's
one-pixel outline, the w pixels from w div 2 before it on (so 3 pixels centred on the
edge pixel, 2 pixels from the one before it). A box's picture is compared row by row
with that rule; rounded boxes, circles and ellipses must have its bands on the row and
the column through their centre, where their outline runs straight, and its bounding
box.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.case_table import run_case_table  # noqa: E402

GLIMMERIX = os.path.abspath(sys.argv[1])
CONVERT = "/usr/bin/convert"
IDENTIFY = "/usr/bin/identify"

SCENE = """@DISPLAY {{Width = {width}, Height = {height}, Color = $000000}}
ExitOnError(False)
Function scene()
{body}
EndFunction
scene()
SaveSnapshot("direct.png", #SNAPDISPLAY, #IMGFMT_PNG)
DebugPrint(GetLastError())
Cls()
EnableLayers()
scene()
SaveSnapshot("layers.png", #SNAPDISPLAY, #IMGFMT_PNG)
DebugPrint(GetLastError())
"""


def read_snapshot(path):
    """(width, height, covered(x, y)) of a saved picture: a pixel is covered when its red
    channel is above half (shapes are white or magenta on black)."""
    size = subprocess.run([IDENTIFY, "-format", "%w %h", path], capture_output=True, text=True, check=True,
                          timeout=60).stdout
    w, h = map(int, size.split())
    raw = subprocess.run([CONVERT, path, "-depth", "8", "rgb:-"], capture_output=True, check=True, timeout=60).stdout
    if len(raw) != w * h * 3:
        raise RuntimeError(f"{path}: {len(raw)} bytes for {w} x {h} pixels")
    return w, h, lambda x, y: 0 <= x < w and 0 <= y < h and raw[(y * w + x) * 3] > 127


def draw(width, height, body):
    """The two pictures of the scene (direct, layers) as covered() functions, or the
    failure text."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "scene.gxs"), "w", encoding="utf-8") as f:
            f.write(SCENE.format(width=width, height=height, body=body))
        p = subprocess.run([GLIMMERIX, "scene.gxs", "-quiet", "-printerror"], cwd=folder, capture_output=True,
                           timeout=120)
        out = p.stdout.decode("utf-8", "replace")
        if p.returncode != 0 or out != "0\n0\n":
            return None, f"status {p.returncode}, printed {out!r}\n{p.stderr.decode('utf-8', 'replace')}"
        return [(label, read_snapshot(os.path.join(folder, label + ".png"))[2])
                for label in ("direct", "layers")], None


# ---- arcs ----

# Arcs of radius 30 in cells 75 pixels apart: (anti-aliased, filled, clockwise).
ARC_CELLS = [(aa, filled, cw) for aa in (0, 1) for filled in (0, 1) for cw in (0, 1)]
ARC_Y = 10


def arc_x(i):
    return 10 + 75 * i


def arc_scene():
    lines = []
    for i, (aa, filled, cw) in enumerate(ARC_CELLS):
        lines.append("    SetFormStyle(#NORMAL)")
        if aa:
            lines.append("    SetFormStyle(#ANTIALIAS)")
        lines.append("    SetFillStyle(#FILLCOLOR)" if filled else "    SetFillStyle(#FILLNONE)")
        lines.append(f"    Arc({arc_x(i)}, {ARC_Y}, 30, 30, 0, 90, $FF00FF, {{clockwise = {cw}}})")
    return "\n".join(lines)


def quarters(covered, cx, cy):
    """The covered pixels of each quarter around (cx, cy), leaving out a band of two
    pixels along the axes (where the pie's straight sides run)."""
    spans = {"upper right": (range(cx + 3, cx + 28), range(cy - 27, cy - 2)),
             "lower right": (range(cx + 3, cx + 28), range(cy + 3, cy + 28)),
             "lower left": (range(cx - 27, cx - 2), range(cy + 3, cy + 28)),
             "upper left": (range(cx - 27, cx - 2), range(cy - 27, cy - 2))}
    return {name: sum(1 for x in xs for y in ys if covered(x, y)) for name, (xs, ys) in spans.items()}


def arc_problems(covered):
    problems = []
    for i, (aa, filled, cw) in enumerate(ARC_CELLS):
        cx, cy = arc_x(i) + 30, ARC_Y + 30
        got = quarters(covered, cx, cy)
        drawn = {name for name, n in got.items() if n}
        want = {"lower right"} if cw else {"upper right", "lower left", "upper left"}
        what = f"{'anti-aliased ' if aa else ''}{'filled' if filled else 'outlined'} arc 0 to 90, clockwise {cw}"
        if drawn != want:
            problems.append(f"{what}: covers {sorted(drawn)} ({got}), wanted {sorted(want)}")
        if not filled and not covered(cx, cy):
            problems.append(f"{what}: its outline misses the centre")
    return problems


# ---- thick outlines ----

WIDTHS = (2, 3, 5)
# name, command, left x, top y (of a cell), width, height (of the one-pixel outline)
SHAPES = [
    ("box", "Box({x}, {y}, 20, 10, $FFFFFF)", 20, 10),
    ("rounded box", "Box({x}, {y}, 30, 20, $FFFFFF, {{roundlevel = 50}})", 30, 20),
    ("circle", "Circle({x}, {y}, 10, $FFFFFF)", 21, 21),
    ("ellipse", "Ellipse({x}, {y}, 14, 8, $FFFFFF)", 29, 17),
]
CELL_W, CELL_H = 50, 40


def outline_cells():
    """(anti-aliased, width, shape, x, y) of every cell."""
    cells = []
    for row, (aa, lw) in enumerate((aa, lw) for aa in (0, 1) for lw in WIDTHS):
        for col, shape in enumerate(SHAPES):
            cells.append((aa, lw, shape, 20 + col * CELL_W, 20 + row * CELL_H))
    return cells


def outline_scene():
    lines = []
    for aa, lw, (_, command, _, _), x, y in outline_cells():
        lines.append("    SetFormStyle(#NORMAL)")
        if aa:
            lines.append("    SetFormStyle(#ANTIALIAS)")
        lines.append(f"    SetFillStyle(#FILLNONE, {lw})")
        lines.append("    " + command.format(x=x, y=y))
    return "\n".join(lines)


def band(c, lw):
    """The pixels a stroke lw wide covers across the outline pixel c."""
    return set(range(c - lw // 2, c - lw // 2 + lw))


def outline_problems(covered, aa, lw, shape, x, y):
    name, _, w, h = shape
    r, b = x + w - 1, y + h - 1
    before, after = lw // 2, lw - 1 - lw // 2
    xs, ys = range(x - 10, r + 11), range(y - 10, b + 11)
    what = f"{'anti-aliased ' if aa else ''}{name} of line width {lw}"
    problems = []
    if name == "box":
        # Row by row: the rows of the top and bottom bands are full, the others hold the
        # left and right bands only.
        for yy in ys:
            if yy in band(y, lw) or yy in band(b, lw):
                want = set(range(x - before, r + after + 1))
            elif y - before <= yy <= b + after:
                want = band(x, lw) | band(r, lw)
            else:
                want = set()
            got = {xx for xx in xs if covered(xx, yy)}
            if got != want:
                problems.append(f"{what}: row {yy} covers {sorted(got)}, wanted {sorted(want)}")
                break
        return problems
    cells = [(xx, yy) for xx in xs for yy in ys if covered(xx, yy)]
    if not cells:
        return [f"{what}: nothing drawn"]
    box = (min(c[0] for c in cells), min(c[1] for c in cells), max(c[0] for c in cells), max(c[1] for c in cells))
    want_box = (x - before, y - before, r + after, b + after)
    if box != want_box:
        problems.append(f"{what}: covers the box {box}, wanted {want_box}")
    row = {xx for xx in xs if covered(xx, y + h // 2)}
    if row != band(x, lw) | band(r, lw):
        problems.append(f"{what}: the middle row covers {sorted(row)}, wanted {sorted(band(x, lw) | band(r, lw))}")
    column = {yy for yy in ys if covered(x + w // 2, yy)}
    if column != band(y, lw) | band(b, lw):
        problems.append(f"{what}: the middle column covers {sorted(column)}, wanted "
                        f"{sorted(band(y, lw) | band(b, lw))}")
    return problems


def outlines_problems(covered):
    return [p for aa, lw, shape, x, y in outline_cells() for p in outline_problems(covered, aa, lw, shape, x, y)]


# ---- lines under a scale ----

# A line of thickness 3 drawn with scalex 2 is as thick as one of thickness 6: (what,
# the scaled line, its reference line, direction ("row": horizontal lines, looked at
# across their rows), the scaled line's axis, the reference's axis, where to look
# along them).
LINES = [
    ("a horizontal line", "Line(20, 30, 70, 30, $FFFFFF, {thickness = 3, scalex = 2})",
     "Line(20, 60, 120, 60, $FFFFFF, {thickness = 6})", "row", 30, 60, 45),
    ("a vertical line", "Line(150, 20, 150, 70, $FFFFFF, {thickness = 3, scalex = 2})",
     "Line(200, 20, 200, 70, $FFFFFF, {thickness = 6})", "column", 150, 200, 45),
]


def line_scene():
    lines = []
    for aa in (0, 1):
        lines.append("    SetFormStyle(#ANTIALIAS)" if aa else "    SetFormStyle(#NORMAL)")
        # The anti-aliased lines stand 100 pixels further down.
        for _, scaled, reference, _, _, _, _ in LINES:
            lines += ["    " + shifted(scaled, 100 * aa), "    " + shifted(reference, 100 * aa)]
    return "\n".join(lines)


def shifted(line, dy):
    """The Line command moved down by dy pixels."""
    head, rest = line.split("(", 1)
    x1, y1, x2, y2, tail = rest.split(", ", 4)
    return f"{head}({x1}, {int(y1) + dy}, {x2}, {int(y2) + dy}, {tail}"


def across(covered, direction, axis, at, dy):
    """The offsets from the axis of the pixels the line covers across it."""
    if direction == "row":
        return [o for o in range(-10, 11) if covered(at, axis + o + dy)]
    return [o for o in range(-10, 11) if covered(axis + o, at + dy)]


def line_problems(covered):
    problems = []
    for aa in (0, 1):
        for what, _, _, direction, axis, ref_axis, at in LINES:
            got = across(covered, direction, axis, at, 100 * aa)
            want = across(covered, direction, ref_axis, at, 100 * aa)
            if direction == "column":
                # Scaled about its left edge, the column's centre moves half a pixel
                # right: six columns whole around it.
                want = [o + 1 for o in want]
            if got != want or len(want) != 6:
                problems.append(f"{'anti-aliased ' if aa else ''}{what} of thickness 3 under scalex 2 covers {got} "
                                f"across it, one of thickness 6 {want}")
    return problems


# (what, display width and height, scene, the problems of one picture)
SCENES = [
    ("arcs", 620, 80, arc_scene, arc_problems),
    ("thick outlines", 240, 280, outline_scene, outlines_problems),
    ("scaled lines", 240, 200, line_scene, line_problems),
]


def check_scene(case):
    what, width, height, scene, problems = case
    pictures, why = draw(width, height, scene())
    if why:
        return f"FAIL {what}: {why}"
    return "\n".join(f"FAIL {label}: {p}" for label, covered in pictures for p in problems(covered)) or None


def main():
    return run_case_table(SCENES, check_scene)


if __name__ == "__main__":
    sys.exit(main())
