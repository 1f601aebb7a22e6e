#!/usr/bin/env python3
"""Text objects through the real glimmerix program under SDL's dummy driver.

usage: run_text_objects.py <glimmerix>

Each case runs a script in a fresh folder and checks what it printed; some check the
pixels too: brushes saved as PNG against the committed golden pictures byte for byte,
or where ink lies on display 1 (display1.ppm, what its window showed as it closed).

GX_REGENERATE_GOLDEN=1 writes the golden pictures instead of comparing them (only on
purpose: look at each one before committing it).
"""
import concurrent.futures
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
from gxtest.display_scripts import read_ppm, run_display_script  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "..", "display", "graphics_cmds"))
from png_pixels import read_png  # noqa: E402

GLIMMERIX = sys.argv[1]
GOLDEN = os.path.join(HERE, "golden")
REGENERATE = os.environ.get("GX_REGENERATE_GOLDEN") == "1"

# Draws text object `o` into a new brush `b` of its size plus 4 (dark blue ground) and,
# with a file name, saves it as PNG; same(a, b) compares two brushes' pixels.
HELPERS = """Function shot(o, b, name)
  Local w = GetAttribute(#TEXTOBJECT, o, #ATTRWIDTH)
  Local h = GetAttribute(#TEXTOBJECT, o, #ATTRHEIGHT)
  CreateBrush(b, w + 4, h + 4, $202040)
  SelectBrush(b)
  DisplayTextObject(o, 2, 2)
  EndSelect()
  If name <> "" Then SaveBrush(b, name, {Format = #IMGFMT_PNG})
EndFunction
Function same(a, b)
  Local p = BrushToRGBArray(a)
  Local q = BrushToRGBArray(b)
  If ListItems(p) <> ListItems(q) Then Return("sizes differ")
  Local d = 0
  For i = 0 To ListItems(p) - 1
    If p[i] <> q[i] Then d = d + 1
  Next
  If d = 0 Then Return("same")
  Return(d .. " differ")
EndFunction
Function size(o)
  Return(GetAttribute(#TEXTOBJECT, o, #ATTRWIDTH) .. "x" .. GetAttribute(#TEXTOBJECT, o, #ATTRHEIGHT))
EndFunction
"""
# Anti-aliased Vera Sans (the other cases keep the built-in 8 x 8 font).
SANS = HELPERS + """SetFont(#SANS, 16)
SetFontStyle(#ANTIALIAS)
SetFontColor($FFCC00)
"""


def golden(*names):
    """A check: each brush the script saved equals its golden picture."""
    def check(folder):
        problems = []
        for name in names:
            made = os.path.join(folder, name)
            want = os.path.join(GOLDEN, name)
            if not os.path.exists(made):
                problems.append(f"{name} was not saved")
            elif REGENERATE:
                shutil.copy(made, want)
            elif not os.path.exists(want):
                problems.append(f"no golden {name}")
            else:
                with open(made, "rb") as a, open(want, "rb") as b:
                    if a.read() != b.read():
                        problems.append(f"{name} differs from the golden picture")
        return problems
    return check


def ink_in(rects):
    """A check: display 1 has ink (anything not black) inside each rectangle
    (x0, y0, x1, y1) and none outside all of them."""
    def check(folder):
        w, h, px = read_ppm(os.path.join(folder, "display1.ppm"))
        seen = [False] * len(rects)
        stray = None
        for y in range(h):
            for x in range(w):
                i = (y * w + x) * 3
                if px[i] == px[i + 1] == px[i + 2] == 0:
                    continue
                inside = [k for k, r in enumerate(rects) if r[0] <= x <= r[2] and r[1] <= y <= r[3]]
                for k in inside:
                    seen[k] = True
                if not inside and stray is None:
                    stray = (x, y)
        problems = [f"no ink in {r}" for r, s in zip(rects, seen) if not s]
        if stray:
            problems.append(f"ink outside the expected places at {stray}")
        return problems
    return check


def same_pictures(*groups):
    """A check: within each group the saved PNGs hold the same pixels (read with zlib alone)."""
    def check(folder):
        problems = []
        for group in groups:
            first = read_png(os.path.join(folder, group[0]))
            for other in group[1:]:
                if read_png(os.path.join(folder, other)) != first:
                    problems.append(f"{other} differs from {group[0]}")
        return problems
    return check


# Turns text objects by the angles of TURNS. Each is checked against a brush made from the
# same text and turned by RotateBrush: the object's sides, its copy and its conversion to
# a brush, and where DisplayTextObject draws it (the brush drawn at the object's adjustment).
TURNS = [90, 180, -90, 45]
TURN_SCRIPT = SANS + """Function bsize(b)
  Return(GetAttribute(#BRUSH, b, #ATTRWIDTH) .. "x" .. GetAttribute(#BRUSH, b, #ATTRHEIGHT))
EndFunction
Function turn(a, n)
  CreateTextObject(1, "Tg")
  Local w = GetAttribute(#TEXTOBJECT, 1, #ATTRWIDTH)
  Local h = GetAttribute(#TEXTOBJECT, 1, #ATTRHEIGHT)
  Local want = ""
  ConvertToBrush(#TEXTOBJECT, 1, 10)
  RotateBrush(10, a)
  RotateTextObject(1, a)
  If Abs(a) = 90 Then want = h .. "x" .. w
  If a = 180 Then want = w .. "x" .. h
  If a = 45 Then want = bsize(10)
  CopyTextObject(1, 2)
  ConvertToBrush(#TEXTOBJECT, 1, 11)
  ConvertToBrush(#TEXTOBJECT, 2, 12)
  DebugPrint(a, size(1) = want, size(1) = bsize(10), size(2) = want, bsize(11) = want, bsize(12) = want)
  SaveBrush(10, "rotated" .. n .. ".png", {Format = #IMGFMT_PNG})
  SaveBrush(11, "converted" .. n .. ".png", {Format = #IMGFMT_PNG})
  SaveBrush(12, "copied" .. n .. ".png", {Format = #IMGFMT_PNG})
  shot(1, 13, "shown" .. n .. ".png")
  CreateBrush(14, GetAttribute(#BRUSH, 13, #ATTRWIDTH), GetAttribute(#BRUSH, 13, #ATTRHEIGHT), $202040)
  SelectBrush(14)
  DisplayBrush(10, 2 + GetAttribute(#TEXTOBJECT, 1, #ATTRADJUSTX), 2 + GetAttribute(#TEXTOBJECT, 1, #ATTRADJUSTY))
  EndSelect()
  SaveBrush(14, "brushshown" .. n .. ".png", {Format = #IMGFMT_PNG})
  FreeTextObject(1)
  FreeTextObject(2)
  For Local b = 10 To 14
    FreeBrush(b)
  Next
EndFunction
""" + "".join(f"turn({a}, {n})\n" for n, a in enumerate(TURNS))

CASES = [
    # The built-in font: the object is exactly as wide as TextWidth measures (anti-aliased
    # outline fonts add the ink that overhangs the advance, as text layers do).
    ("measure, copy onto itself, scale by percent against the base size",
     HELPERS + 'CreateTextObject(1, "Hello")\n'
     'DebugPrint(GetAttribute(#TEXTOBJECT, 1, #ATTRWIDTH) = TextWidth("Hello"), GetAttribute(#TEXTOBJECT, 1, '
     '#ATTRTEXT))\nw = GetAttribute(#TEXTOBJECT, 1, #ATTRWIDTH)\nh = GetAttribute(#TEXTOBJECT, 1, #ATTRHEIGHT)\n'
     'ExitOnError(False)\nCopyTextObject(1, 1)\nDebugPrint(GetLastError())\nExitOnError(True)\n'
     'ScaleTextObject(1, 50, 10)\nScaleTextObject(1, "200%", #KEEPASPRAT)\n'
     'DebugPrint(Abs(GetAttribute(#TEXTOBJECT, 1, #ATTRWIDTH) - 2 * w) <= 2, '
     'Abs(GetAttribute(#TEXTOBJECT, 1, #ATTRHEIGHT) - 2 * h) <= 2)\n'
     'c = CopyTextObject(1, Nil)\nDebugPrint(size(c) = size(1), GetAttribute(#TEXTOBJECT, Nil, #ATTRCOUNT))\n',
     "1 Hello\n1055\n1 1\n1 2\n", None),
    ("a rotation by 370 is one by 10 (and not none)",
     SANS + 'CreateTextObject(1, "Turn")\nCopyTextObject(1, 2)\nCopyTextObject(1, 3)\n'
     'RotateTextObject(1, 370)\nRotateTextObject(2, 10)\nshot(1, 1, "")\nshot(2, 2, "")\nshot(3, 3, "")\n'
     'DebugPrint(same(1, 2), same(1, 3) <> "same")\n',
     "same 1\n", None),
    ("refusals leave the object as it was",
     SANS + 'CreateTextObject(1, "Keep")\nshot(1, 1, "")\nExitOnError(False)\n'
     'TransformTextObject(1, 0, 0, 0, 1)\nDebugPrint(GetLastError())\nFreeTextObject(7)\nDebugPrint(GetLastError())\n'
     'CreateTextObject(2, "x", #LEFT, 0, 2)\nDebugPrint(GetLastError())\nScaleTextObject(9, 10, 10)\n'
     'DebugPrint(GetLastError())\nExitOnError(True)\nshot(1, 2, "")\nDebugPrint(same(1, 2))\n',
     "1055\n1175\n1584\n1175\nsame\n", None),
    ("golden pictures of a rotated and a scaled text object",
     SANS + 'CreateTextObject(1, "Glimmer")\nRotateTextObject(1, 30)\nshot(1, 1, "textobject_rotated.png")\n'
     'CreateTextObject(2, "Glimmer")\nScaleTextObject(2, 150, 40)\nshot(2, 2, "textobject_scaled.png")\n',
     "", golden("textobject_rotated.png", "textobject_scaled.png")),
    # A freed object shown by a layer: the number is free at once, the layer keeps
    # drawing the old text, and the object goes with its last layer.
    ("a layer keeps drawing a freed text object",
     SANS + 'EnableLayers()\nCreateTextObject(1, "Old")\nDisplayTextObject(1, 10, 10)\nFreeTextObject(1)\n'
     'CreateTextObject(1, "Newer text")\nDebugPrint(GetAttribute(#TEXTOBJECT, Nil, #ATTRCOUNT), '
     'GetAttribute(#LAYER, 1, #ATTRWIDTH) < GetAttribute(#TEXTOBJECT, 1, #ATTRWIDTH))\n'
     'DisplayTextObject(1, 10, 100)\nRemoveLayer(1)\nDebugPrint(GetAttribute(#TEXTOBJECT, Nil, #ATTRCOUNT))\n'
     'DisplayTextObject(1, 300, 300)\nRemoveLayer(2)\n',
     "2 1\n1\n", ink_in([(10, 100, 120, 130)])),
    # Changing a shown object gives its layers a private copy first, which goes with them.
    ("a layer keeps what it showed when its object is scaled",
     HELPERS + 'EnableLayers()\nCreateTextObject(1, "Shown")\nDisplayTextObject(1, 10, 10)\n'
     'w = GetAttribute(#LAYER, 1, #ATTRWIDTH)\nScaleTextObject(1, "200%", #KEEPASPRAT)\n'
     'DebugPrint(GetAttribute(#LAYER, 1, #ATTRWIDTH) = w, GetAttribute(#TEXTOBJECT, 1, #ATTRWIDTH) = 2 * w, '
     'GetAttribute(#TEXTOBJECT, Nil, #ATTRCOUNT))\nRemoveLayer(1)\n'
     'DebugPrint(GetAttribute(#TEXTOBJECT, Nil, #ATTRCOUNT))\n',
     "1 1 2\n1\n", None),
    ("layers draw text objects where they are shown",
     SANS + 'EnableLayers()\nCreateTextObject(1, "One")\nDisplayTextObject(1, 20, 20)\n'
     'CreateTextObject(2, "Two")\nRotateTextObject(2, 90)\nDisplayTextObject(2, 300, 200)\n',
     "", ink_in([(20, 20, 70, 45), (300, 200, 330, 260)])),
    ("text objects turned by right angles and by 45 degrees match turned brushes",
     TURN_SCRIPT, "".join(f"{a} 1 1 1 1 1\n" for a in TURNS),
     same_pictures(*[(f"rotated{n}.png", f"converted{n}.png", f"copied{n}.png") for n in range(len(TURNS))],
                   *[(f"brushshown{n}.png", f"shown{n}.png") for n in range(len(TURNS))])),
    ("a transition shows a text object at its place",
     SANS + 'CreateTextObject(1, "FX")\nDisplayTextObjectFX(1, 40, 40, #HSTRIPES)\n'
     'DebugPrint(GetLastError())\n',
     "0\n", ink_in([(40, 40, 80, 70)])),
]


def run(case):
    name, script, expected, check = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, script)
        problems = []
        if rc != 0:
            problems.append(f"exit status {rc}: {err.strip()[-400:]}")
        if out != expected:
            problems.append(f"printed {out!r}, expected {expected!r}")
        if not problems and check:
            problems += check(folder)
        return name, problems


def main():
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for name, problems in pool.map(run, CASES):
            for p in problems:
                print(f"FAIL {name}: {p}")
            failed += bool(problems)
    print(f"{len(CASES) - failed} of {len(CASES)} cases pass")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
