#!/usr/bin/env python3
"""A palette picture on show follows a change of its colours through the real program:
SetPen (on #DISPLAY and on the picture by its id), SetPalette without remapping,
SetCycleTable and SetTransparentPen (refused) on #DISPLAY while the display is
single-buffered with layers off, with layers on, and double-buffered. The window is
saved with SaveSnapshot(#SNAPWINDOW) and its pixels are read with zlib alone.

usage: run_shown_colours.py <glimmerix>

The picture is 8 x 2 with pen x mod 4 at column x. Single-buffered, a white box drawn
over (6-7, 0) keeps its colour; double-buffered, what was drawn after the last Flip stays
unseen.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "display", "graphics_cmds"))
from png_pixels import read_png  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
OLD = [0x000000, 0xFF0000, 0x00FF00, 0x0000FF]
WHITE = 0xFFFFFF

PICTURE = """CreatePalette(1, {$000000, $FF0000, $00FF00, $0000FF}, {depth = 2})
CreatePalette(3, {$112233, $445566, $778899, $AABBCC}, {depth = 2})
t = {}
u = {}
For i = 0 To 15
  t[i] = i % 8 % 4
  u[i] = 2
Next
PenArrayToBrush(1, t, 8, 2, {palette = 1})
PenArrayToBrush(9, u, 8, 2, {palette = 1})
BrushToBGPic(1, 2)
DisplayBGPic(2)
SetFillStyle(#FILLCOLOR)
"""
# How the display shows the picture, and whether the white box is expected on it.
SETUPS = [
    ("layers off", "Box(6, 0, 2, 1, $FFFFFF)\n", True),
    ("layers on", "EnableLayers()\nBox(6, 0, 2, 1, $FFFFFF)\n", True),
    ("double-buffered", "BeginDoubleBuffer()\nDisplayBrush(1, 0, 0)\nFlip()\nDisplayBrush(9, 0, 0)\n", False),
]
# The change, the palette the window must show after it, and the setups that refuse it
# with 1055, the window staying as it was (a double buffer has no cycle table; a shown
# picture's transparent pen cannot be set).
EVERY_SETUP = tuple(name for name, _, _ in SETUPS)
CHANGES = [
    ("SetPen", "SetPen(0, $808000)\nSetPen(2, $C0C0C0)\n", [0x808000, 0xFF0000, 0xC0C0C0, 0x0000FF], ()),
    ("SetPen on the picture by its id", "SetPen(0, $808000, {type = #BGPIC, id = 2})\n",
     [0x808000, 0xFF0000, 0x00FF00, 0x0000FF], ()),
    ("SetPalette", "SetPalette(3, {remap = False})\n", [0x112233, 0x445566, 0x778899, 0xAABBCC], ()),
    ("SetCycleTable", "SetCycleTable({{low = 1, high = 3, rate = 50}})\n", OLD, ("double-buffered",)),
    ("SetTransparentPen", "SetTransparentPen(1)\n", OLD, EVERY_SETUP),
]


def run(setup, change):
    (setup_name, setup_script, boxed), (change_name, change_script, palette, refused) = setup, change
    script = (PICTURE + setup_script + 'SaveSnapshot("before.png", #SNAPWINDOW, #IMGFMT_PNG)\n'
              "SelectPalette(#DISPLAY)\nExitOnError(False)\n" + change_script +
              'DebugPrint(GetLastError())\nExitOnError(True)\nSaveSnapshot("shown.png", #SNAPWINDOW, #IMGFMT_PNG)\n')
    want_out = "1055\n" if setup_name in refused else "0\n"
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "case.gxs"), "w") as f:
            f.write(script)
        p = subprocess.run([PROGRAM, "case.gxs", "-quiet", "-printerror"], cwd=folder, capture_output=True,
                           text=True, timeout=120,
                           env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
        if p.returncode != 0 or p.stdout != want_out:
            return [f"exit status {p.returncode}, printed {p.stdout[-300:]!r} (expected {want_out!r}) {p.stderr[-300:]}"]
        width, height, rows = read_png(os.path.join(folder, "shown.png"))
        before = read_png(os.path.join(folder, "before.png"))
    if (width, height) != (8, 2):
        return [f"the window is {width} x {height}"]
    if setup_name in refused:
        return [] if before == (width, height, rows) else ["a refused change changed the window"]
    problems = []
    for y in range(2):
        for x in range(8):
            want = WHITE if boxed and y == 0 and x >= 6 else palette[x % 4]
            got = rows[y][x] & 0xFFFFFF
            if got != want:
                problems.append(f"({x}, {y}) is {got:06X}, not {want:06X}")
    return problems


def main():
    failed = False
    for setup in SETUPS:
        for change in CHANGES:
            problems = run(setup, change)
            for problem in problems:
                print(f"FAIL {change[0]}, {setup[0]}: {problem}")
            failed = failed or bool(problems)
    if failed:
        return 1
    print("the shown picture took its new colours")
    return 0


if __name__ == "__main__":
    sys.exit(main())
