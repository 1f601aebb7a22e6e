#!/usr/bin/env python3
"""Objects shown on a display through the real glimmerix program.

usage: run_objects.py <glimmerix>

Each case runs a script in a fresh folder under SDL's dummy video driver with
GX_DISPLAY_SNAPSHOT_DIR pointing into it, so display 1 (640 x 480, black) leaves
display1.ppm with what its window showed when it closed. A case gives the lines the
script must print and pixels of that snapshot: (x, y) -> RGB, exact unless a tolerance
per channel is given as (RGB, tolerance).
"""
import concurrent.futures
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import pixel_at, read_ppm, run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]
RED, GREEN, BLUE, WHITE, BLACK = 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000
# The graphics library's special coordinates.
CENTER, RIGHT, BOTTOM = "#CENTER", "#RIGHT", "#BOTTOM"


def run(folder, script):
    return run_display_script(GLIMMERIX, folder, "ExitOnError(False)\n" + script)


def box(x, y, w, h, colour, outside=BLACK):
    """The four corners of a rectangle and the pixels diagonally outside them."""
    return {(x, y): colour, (x + w - 1, y): colour, (x, y + h - 1): colour, (x + w - 1, y + h - 1): colour,
            (x - 1, y - 1): outside, (x + w, y - 1): outside, (x - 1, y + h): outside, (x + w, y + h): outside}


# (name, script, expected output lines, {(x, y): colour or (colour, tolerance)})
CASES = [
    ("positions, special coordinates and anchors", f"""
CreateBrush(1, 10, 10, $FF0000)
CreateBrush(2, 10, 10, $00FF00)
CreateBrush(3, 10, 10, $0000FF)
CreateBrush(4, 10, 20, $FFFFFF)
DisplayBrush(1, 5, 5)
DisplayBrush(2, {CENTER}, {CENTER})
DisplayBrush(3, 100, 100, {{anchorx = 0.5, anchory = 0.5}})
DisplayBrush(1, {RIGHT}, {BOTTOM})
DisplayBrush(3, {CENTER} + 20, {BOTTOM} - 5)
DisplayBrush(4, 50, 300, {{anchorx = 1, anchory = 0.5}})
DebugPrint("drawn")
""", ["drawn"], {**box(5, 5, 10, 10, RED), **box(315, 235, 10, 10, GREEN), **box(95, 95, 10, 10, BLUE),
                 **box(630, 470, 10, 10, RED), **box(335, 465, 10, 10, BLUE), **box(40, 290, 10, 20, WHITE)}),

    ("transparency blends over what is there", """
CreateBrush(1, 20, 20, $0000FF)
CreateBrush(2, 20, 20, $FF0000)
DisplayBrush(1, 10, 10)
DisplayBrush(2, 20, 20, {transparency = 128})
""", [], {(15, 15): BLUE, (25, 25): (0x7F0080, 2), (35, 35): (0x7F0000, 2), (40, 40): BLACK}),

    ("scaling and rotation about the anchor", """
CreateBrush(1, 10, 10, $00FF00)
CreateBrush(2, 20, 10, $FF0000)
DisplayBrush(1, 300, 300, {scalex = 2, scaley = 3})
DisplayBrush(2, 200, 200, {rotate = 90, anchorx = 0.5, anchory = 0.5})
""", [], {**box(300, 300, 20, 30, GREEN), (200, 191): RED, (200, 208): RED, (200, 189): BLACK,
          (200, 211): BLACK, (196, 200): RED, (203, 200): RED, (193, 200): BLACK, (206, 200): BLACK}),

    ("alpha channels and masks of the brush", """
RGBArrayToBrush(1, {$00FF0000, $80FF0000, $FFFF0000}, 3, 1, #ALPHACHANNEL)
RGBArrayToBrush(2, {$00FFFFFF, $FFFFFFFF}, 2, 1, #MASK)
CreateBrush(3, 10, 10, $0000FF)
DisplayBrush(3, 0, 0)
DisplayBrush(1, 2, 2)
DisplayBrush(2, 6, 6)
""", [], {(2, 2): BLUE, (3, 2): (0x80007F, 2), (4, 2): RED, (6, 6): BLUE, (7, 6): WHITE}),

    ("parts of brushes and pictures", """
RGBArrayToBrush(1, {$FFFF0000, $FF00FF00, $FF0000FF, $FFFFFFFF}, 4, 1)
DisplayBrushPart(1, 1, 0, 50, 60, 2, 1)
DisplayBrushPart(1, 2, 0, 60, 60, 10, 5)
CreateBGPic(5, 40, 40, $0000FF)
DisplayBGPicPart(5, 0, 0, 20, 20, 200, 200)
DisplayBGPicPart(5, 30, 30, 20, 20)
""", [], {(49, 60): BLACK, (50, 60): GREEN, (51, 60): BLUE, (52, 60): BLACK, (60, 60): BLUE, (61, 60): WHITE,
          (62, 60): BLACK, (60, 61): BLACK, **box(200, 200, 20, 20, BLUE), **box(30, 30, 10, 10, BLUE)}),

    # A filter works on a private copy: the brush itself stays as it was.
    ("filters change what is drawn, not the brush", """
CreateBrush(1, 10, 10, $00FF00)
CreateBrush(2, 8, 8, 3, {Depth = 8})
DisplayBrush(1, 100, 100, {filters = {{name = "invert"}}})
DisplayBrush(1, 0, 0)
DisplayBrush(2, 50, 50, {filters = {{name = "invert"}}})
DisplayBrush(2, 60, 50)
""", [], {(100, 100): 0xFF00FF, (0, 0): GREEN, (50, 50): WHITE, (60, 50): BLACK}),

    # Into a selected brush; a brush shown while it is the output ends the selection first.
    ("drawing into a selected brush and showing the selected brush", """
CreateBrush(1, 10, 10, $FF0000)
CreateBrush(2, 20, 20, $0000FF)
SelectBrush(2)
DisplayBrush(1, 5, 5)
DisplayBrush(1, 15, -5, {anchorx = 0.5})
EndSelect()
DisplayBrush(2, 100, 100)
SelectBrush(2)
DisplayBrush(2, 200, 200)
DisplayBrush(1, 300, 300)
""", [], {(100, 100): BLUE, (105, 105): RED, (114, 114): RED, (115, 115): BLUE, (110, 100): RED, (119, 104): RED,
          (119, 105): BLUE, (109, 100): BLUE, (200, 200): BLUE, (219, 200): RED, (219, 219): BLUE, (220, 220): BLACK,
          **box(300, 300, 10, 10, RED)}),

    # The display's picture holds no drawing: only the "layers" switch takes what is shown.
    ("picture parts from the picture or from what is shown", """
CreateBrush(1, 10, 10, $FF0000)
DisplayBrush(1, 0, 0)
DisplayBGPicPart(1, 0, 0, 10, 10, 50, 50)
DisplayBGPicPart(1, 0, 0, 10, 10, 70, 50, 1)
DisplayBGPicPart(-1, 0, 0, 10, 10, 90, 50, {layers = True})
""", [], {(50, 50): BLACK, (70, 50): RED, (79, 59): RED, (90, 50): RED, (99, 59): RED}),

    ("with layers on the top brush covers the overlap; options go to the layer", """
EnableLayers()
CreateBrush(1, 20, 20, $FF0000)
CreateBrush(2, 20, 20, $00FF00)
DisplayBrush(1, 10, 10)
DisplayBrush(2, 20, 20)
DisplayBrush(1, 100, 100, {rotate = 90, anchorx = 0.5, anchory = 0.5})
DisplayBrush(2, 95, 95, {transparency = 128})
""", [], {(15, 15): RED, (25, 25): GREEN, (29, 29): GREEN, (39, 39): GREEN, (40, 40): BLACK, (91, 91): RED,
          (100, 100): (0x807F00, 2), (112, 112): (0x007F00, 2), (115, 115): BLACK}),

    ("bad requests draw nothing and report", """
RGBArrayToBrush(1, {$FFFF0000, $FF00FF00}, 2, 1)
CreateBrush(2, 8, 8, 3, {Depth = 8})
DisplayBrushPart(1, 2, 0, 0, 0, 1, 1)
DebugPrint(GetLastError())
DisplayBrushPart(1, -1, 0, 0, 0, 1, 1)
DebugPrint(GetLastError())
DisplayBrushPart(1, 0, 1, 0, 0, 1, 1)
DebugPrint(GetLastError())
DisplayBrushPart(1, 0, 0, 0, 0, 0, 1)
DebugPrint(GetLastError())
DisplayBrush(77, 0, 0)
DebugPrint(GetLastError())
DisplayBrush(2, 0, 0, {transparency = 10})
DebugPrint(GetLastError())
DisplayBrush(1, 0, 0, 5)
DebugPrint(GetLastError())
""", ["1217", "1154", "1217", "1218", "1174", "1645", "1140"], {(0, 0): BLACK, (1, 0): BLACK}),
]


def check(case):
    name, script, want_lines, pixels = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run(folder, script)
        problems = []
        if rc != 0:
            problems.append(f"exit status {rc}")
        if out.splitlines() != want_lines:
            problems.append("--- expected ---\n" + "\n".join(want_lines) + "\n--- got ---\n" + out)
        path = os.path.join(folder, "display1.ppm")
        if not os.path.exists(path):
            problems.append("display 1 left no snapshot")
        else:
            w, h, data = read_ppm(path)
            for (x, y), want in pixels.items():
                colour, tolerance = want if isinstance(want, tuple) else (want, 0)
                got = pixel_at(w, data, x, y)
                if any(abs(((got >> s) & 255) - ((colour >> s) & 255)) > tolerance for s in (0, 8, 16)):
                    problems.append(f"pixel ({x}, {y}) is {got:06X}, expected {colour:06X}")
        return name + ":\n  " + "\n  ".join(problems) + "\n--- stderr ---\n" + err if problems else None


with concurrent.futures.ThreadPoolExecutor(4) as pool:
    failures = [f for f in pool.map(check, CASES) if f]
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
