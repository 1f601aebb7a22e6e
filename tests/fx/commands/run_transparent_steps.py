#!/usr/bin/env python3
"""Asynchronous transitions of a brush with a transparent hole, stepped part of the way,
through the real glimmerix program: for one effect of each kind that moves, stretches,
zooms, flows, rolls or pushes the picture, every pixel of the rows the brush crosses is
either the brush's red or the old picture at its own place (a vertical stripe pattern).
The hole must show what lies under the brush where it is at that step, never a copy of
what lay under it at its final place.

usage: run_transparent_steps.py <glimmerix>
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]
WIDTH = 320
EFFECTS = ["SCROLLLEFT", "STRETCHLEFT", "ZOOMCENTER", "HFLOWTOP", "ROLLTOP", "WALLPAPERLEFT", "HSTRANGEPUSH"]

SCRIPT = """ExitOnError(False)
SetFillStyle(#FILLCOLOR)
For i = 0 To 79 Do Box(i * 8, 0, 8, 480, (i * 3) * $100 + 40)
CreateBrush(1, 64, 64, $FF0000)
SelectBrush(1)
Box(20, 20, 24, 24, $000000)
EndSelect()
SetBrushTransparency(1, $000000)
Local h = DisplayBrushFX(1, 100, 100, {type = #%s, speed = 20, async = True})
For i = 1 To 3 Do AsyncDrawFrame(h)
Local out = ""
For y = 100 To 163
  For x = 0 To %d
    out = out .. HexStr(ReadPixel(x, y)) .. " "
  Next
  out = out .. "\\n"
Next
StringToFile(out, "pixels.txt")
"""


def old_picture(x):
    return ((x // 8) * 3) << 8 | 40


def check(effect):
    with tempfile.TemporaryDirectory() as folder:
        status, out, err = run_display_script(GLIMMERIX, folder, SCRIPT % (effect, WIDTH - 1))
        path = os.path.join(folder, "pixels.txt")
        if status != 0 or not os.path.exists(path):
            return f"status {status}: {out}{err}"
        rows = [[int(v.lstrip("$"), 16) for v in line.split()] for line in open(path).read().splitlines()]
    brush = sum(row.count(0xFF0000) for row in rows)
    wrong = [(x, y + 100) for y, row in enumerate(rows) for x, c in enumerate(row)
             if c != 0xFF0000 and c != old_picture(x)]
    if brush == 0:
        return "the brush does not show yet after three steps"
    if wrong:
        return f"{len(wrong)} pixels are neither the brush nor the old picture at their place, e.g. {wrong[:3]}"
    return None


def main():
    failed = 0
    for effect in EFFECTS:
        problem = check(effect)
        print(f"{effect}: {problem or 'ok'}")
        failed += problem is not None
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
