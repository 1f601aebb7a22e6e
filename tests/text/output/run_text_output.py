#!/usr/bin/env python3
"""Print, NPrint and TextOut through the real glimmerix program under SDL's dummy driver.

usage: run_text_output.py <glimmerix>

Each case runs a script in a fresh folder (display 1 leaves display1.ppm, what its
window showed as it closed) and checks what the script printed, and then the pixels:
brushes saved as PNG against the committed golden pictures byte for byte, or where
the ink of each text colour lies on display 1.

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

GLIMMERIX = sys.argv[1]
GOLDEN = os.path.join(HERE, "golden")
REGENERATE = os.environ.get("GX_REGENERATE_GOLDEN") == "1"

# The pixels of two brushes as one comparison: "same" or the number of differing pixels.
COMPARE = """Function differ(p, q)
  Local d = 0
  For i = 0 To ListItems(p) - 1
    If p[i] <> q[i] Then d = d + 1
  Next
  If d = 0 Then Return("same")
  Return(d .. " differ")
EndFunction
Function same(a, b)
  Return(differ(BrushToRGBArray(a), BrushToRGBArray(b)))
EndFunction
"""


def golden(name):
    """A check: the brush the script saved as name equals the golden picture."""
    def check(folder):
        made = os.path.join(folder, name)
        want = os.path.join(GOLDEN, name)
        if not os.path.exists(made):
            return [f"{name} was not saved"]
        if REGENERATE:
            shutil.copy(made, want)
            return []
        if not os.path.exists(want):
            return [f"no golden {name}"]
        with open(made, "rb") as a, open(want, "rb") as b:
            return [] if a.read() == b.read() else [f"{name} differs from the golden picture"]
    return check


def ink_boxes(folder):
    """{colour: (x0, y0, x1, y1)} of every colour other than black on display 1."""
    w, h, px = read_ppm(os.path.join(folder, "display1.ppm"))
    boxes = {}
    for y in range(h):
        row = px[y * w * 3:(y + 1) * w * 3]
        for x in range(w):
            c = int.from_bytes(row[x * 3:x * 3 + 3], "big")
            if c == 0:
                continue
            b = boxes.get(c)
            boxes[c] = (x, y, x, y) if b is None else (min(b[0], x), min(b[1], y), max(b[2], x), max(b[3], y))
    return boxes


def ink_within(expected):
    """A check: the ink of each colour lies inside its rectangle (x0, y0, x1, y1), and
    some ink of it exists; None as the rectangle means no ink of that colour at all."""
    def check(folder):
        boxes = ink_boxes(folder)
        problems = []
        for colour, rect in expected.items():
            got = boxes.get(colour)
            if rect is None:
                if got:
                    problems.append(f"{colour:06X} drawn at {got}, expected none")
                continue
            if not got:
                problems.append(f"no ink of {colour:06X}")
            elif not (got[0] >= rect[0] and got[1] >= rect[1] and got[2] <= rect[2] and got[3] <= rect[3]):
                problems.append(f"ink of {colour:06X} at {got}, expected inside {rect}")
        return problems
    return check


def primary_boxes(folder):
    """{"r", "g", "b": (x0, y0, x1, y1)}: where pixels of display 1 are mostly red, green or
    blue (that channel at least 128, the others below), anti-aliased edges included."""
    w, h, px = read_ppm(os.path.join(folder, "display1.ppm"))
    boxes = {}
    for y in range(h):
        for x in range(w):
            i = (y * w + x) * 3
            r, g, b = px[i], px[i + 1], px[i + 2]
            for name, v, others in (("r", r, (g, b)), ("g", g, (r, b)), ("b", b, (r, g))):
                if v >= 128 and max(others) < 128:
                    o = boxes.get(name)
                    boxes[name] = (x, y, x, y) if o is None else (min(o[0], x), min(o[1], y), max(o[2], x),
                                                                    max(o[3], y))
    return boxes


def scaled_and_turned(folder):
    """A check: the red "H" (scaled by 2) is twice the size of the green one (drawn after
    it, at scale 1 again), the blue one (turned by 90 degrees) has its sides swapped."""
    boxes = primary_boxes(folder)
    if set(boxes) != {"r", "g", "b"}:
        return [f"ink found only for {sorted(boxes)}"]
    size = {k: (v[2] - v[0] + 1, v[3] - v[1] + 1) for k, v in boxes.items()}
    gw, gh = size["g"]
    problems = []
    if abs(size["r"][0] - 2 * gw) > 1 or abs(size["r"][1] - 2 * gh) > 1:
        problems.append(f"scaled ink {size['r']}, plain ink {size['g']}")
    if abs(size["b"][0] - gh) > 1 or abs(size["b"][1] - gw) > 1:
        problems.append(f"turned ink {size['b']}, plain ink {size['g']}")
    return problems


RED, GREEN, BLUE, YELLOW, MAGENTA, CYAN = 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF

# The default font is the 8 x 8 "topaz": one letter is one 8-pixel cell.
CURSOR = """SetFontColor($FF0000)
Print("x")
SetFontColor($00FF00)
Print("y")
NPrint("")
SetFontColor($0000FF)
Print("z")
SetFontColor($FFFF00)
NPrint("w")
SetFontColor($FF00FF)
Print("v")
SetMargins(100, 300)
SetFontColor($00FFFF)
Print("m")
"""

CASES = [
    # Golden pictures: anti-aliased Vera Sans, the bitmap font, and a shadowed, bordered
    # run, each drawn into a selected brush.
    ("Vera Sans 16 anti-aliased into a brush",
     'CreateBrush(1, 64, 24, $000000)\nSelectBrush(1)\nSetFont(#SANS, 16)\nSetFontStyle(#ANTIALIAS)\n'
     'TextOut(2, 2, "Hello")\nEndSelect()\nSaveBrush(1, "hello_sans16.png", {Format = #IMGFMT_PNG})\n',
     "", golden("hello_sans16.png")),
    ("topaz into a brush",
     'CreateBrush(1, 48, 12, $000000)\nSelectBrush(1)\nTextOut(4, 2, "Hello")\nEndSelect()\n'
     'SaveBrush(1, "hello_topaz.png", {Format = #IMGFMT_PNG})\n',
     "", golden("hello_topaz.png")),
    ("a shadowed, bordered run into a brush",
     'CreateBrush(1, 96, 36, $000000)\nSelectBrush(1)\nSetFont(#SANS, 16)\nSetFontStyle(#ANTIALIAS)\n'
     'SetFontStyle(#SHADOW, $FF0000, 3, #SHDWSOUTHEAST)\nSetFontStyle(#BORDER, $0000FF, 2)\n'
     'TextOut(4, 4, "Hello")\nEndSelect()\nSaveBrush(1, "hello_effects.png", {Format = #IMGFMT_PNG})\n',
     "", golden("hello_effects.png")),

    # The cursor: Print leaves it behind the text, NPrint at the left margin one line down
    # (also for an empty text); SetMargins puts it at the left margin of line 0.
    ("the cursor of Print and NPrint", CURSOR, "",
     ink_within({RED: (0, 0, 7, 7), GREEN: (8, 0, 15, 7), BLUE: (0, 8, 7, 15), YELLOW: (8, 8, 15, 15),
                 MAGENTA: (0, 16, 7, 23), CYAN: (100, 0, 107, 7)})),
    ("Print wraps at the right margin and continues behind the wrapped text",
     'SetMargins(0, 40)\nPrint("aaaa bbbb")\nSetFontColor($FF0000)\nPrint("c")\n', "",
     ink_within({0xFFFFFF: (0, 0, 39, 15), RED: (32, 8, 39, 15)})),
    ("a newline in a direct TextOut starts the next line at the given x",
     'SetFontColor($FF0000)\nTextOut(30, 20, "ab\\nc")\n', "",
     ink_within({RED: (30, 20, 45, 35)})),
    ("anchors centre a line on its position; a text of several lines as one block",
     'SetFontColor($00FF00)\nTextOut(100, 100, "aaaa", {AnchorX = 0.5, AnchorY = 0.5})\n'
     'SetFontColor($FF0000)\nTextOut(300, 100, "aaaa\\nbb", {AnchorX = 0.5, AnchorY = 0.5})\n', "",
     ink_within({GREEN: (84, 96, 115, 103), RED: (284, 91, 315, 108)})),

    # Lines far longer than the output are drawn where they are visible (and cost only that).
    ("lines of 300,000 letters, mostly outside the display",
     'SetFontColor($FF0000)\nTextOut(600, 0, RepeatStr("W", 300000))\nSetFontColor($00FF00)\n'
     'TextOut(-2000000, 20, RepeatStr("W", 300000))\n', "",
     ink_within({RED: (600, 0, 639, 7), GREEN: (0, 20, 639, 27)})),

    # Transforms: a scalable font is drawn at the scale (and back at scale 1 afterwards),
    # a rotation turns the finished image.
    ("scaled and rotated text",
     'SetFont(#SANS, 16)\nSetFontStyle(#ANTIALIAS)\nSetFontColor($FF0000)\n'
     'TextOut(10, 10, "H", {ScaleX = 2, ScaleY = 2})\nSetFontColor($00FF00)\nTextOut(100, 10, "H")\n'
     'SetFontColor($0000FF)\nTextOut(200, 10, "H", {Rotate = 90})\n', "", scaled_and_turned),

    # The paths agree: Print of several values equals TextOut of their joined texts; a
    # text forced onto the parsing path (an empty wrap table, a doubled bracket) gives the
    # pixels of the direct renderer.
    ("Print joins its values with blanks",
     COMPARE + 'CreateBrush(1, 120, 10)\nCreateBrush(2, 120, 10)\nSelectBrush(1)\nPrint(1, Nil, "a", 2.5)\n'
     'SelectBrush(2)\nTextOut(0, 0, "1 Nil a 2.5")\nEndSelect()\nDebugPrint(same(1, 2))\n',
     "same\n", None),
    ("direct and parsed text give the same pixels",
     COMPARE + 'CreateBrush(1, 90, 40)\nCreateBrush(2, 90, 40)\n'
     'For k = 0 To 1\n  If k = 1\n    SetFont(#SANS, 14)\n    SetFontStyle(#ANTIALIAS)\n  EndIf\n'
     '  CreateBrush(1, 90, 40)\n  CreateBrush(2, 90, 40)\n  SelectBrush(1)\n  TextOut(3, 5, "Hello [[x]]")\n'
     '  SelectBrush(2)\n  TextOut(3, 5, "Hello [[x]]", {WrapTable = {}})\n  EndSelect()\n'
     '  DebugPrint(same(1, 2))\nNext\n',
     "same\nsame\n", None),

    # Text as a layer: found at its position, hidden and shown again; its shadow is the
    # layer's shadow.
    ("TextOut with layers on makes a layer",
     'EnableLayers()\nSetFontColor($FF0000)\nTextOut(10, 10, "L")\nn = GetLayerAtPos(12, 12)\nDebugPrint(n)\n'
     'TextOut(50, 10, "H", {Name = "second"})\nHideLayer("second")\n', "1\n",
     ink_within({RED: (10, 10, 17, 17)})),
    ("Print with layers on moves the cursor",
     'EnableLayers()\nSetFontColor($00FF00)\nNPrint("ab")\nSetFontColor($0000FF)\nPrint("c")\n'
     'n = GetLayerAtPos(2, 10)\nDebugPrint(n)\n', "2\n",
     ink_within({GREEN: (0, 0, 15, 7), BLUE: (0, 8, 7, 15)})),
]

# The pens of a palette brush as one text: the pens in use (" 0 5") and, against another
# brush, "same" or the number of differing pixels (with COMPARE).
PENS = COMPARE + """Function pens(b)
  Local p = BrushToPenArray(b)
  Local seen = {}
  Local s = ""
  For k = 0 To 255
    seen[k] = 0
  Next
  For i = 0 To ListItems(p) - 1
    seen[p[i]] = 1
  Next
  For k = 0 To 255
    If seen[k] = 1 Then s = s .. " " .. k
  Next
  Return(s)
EndFunction
Function samepens(a, b)
  Return(differ(BrushToPenArray(a), BrushToPenArray(b)))
EndFunction
"""

CASES += [
    # The options of the parsing path: filters are applied to the text's images (inverted
    # red text is the cyan text), a layer name as "insertpos" inserts below that layer.
    ("filters of a formatted TextOut are applied to the text",
     COMPARE + 'CreateBrush(1, 60, 20, $000000)\nCreateBrush(2, 60, 20, $000000)\nSelectBrush(1)\n'
     'SetFontColor($FF0000)\nTextOut(2, 2, "[b]Hi[/b] x", {Filters = {{Name = "invert"}}})\nSelectBrush(2)\n'
     'SetFontColor($00FFFF)\nTextOut(2, 2, "[b]Hi[/b] x")\nEndSelect()\nDebugPrint(same(1, 2))\n',
     "same\n", None),
    ("insertpos names the layer the new one goes below",
     'EnableLayers()\nTextOut(10, 10, "a", {Name = "lower"})\nTextOut(30, 10, "b", {Name = "upper"})\n'
     'TextOut(50, 10, "[b]c[/b]", {Name = "mid", InsertPos = "UPPER"})\n'
     'CreateBrush(1, 4, 4, $FF0000)\nDisplayBrush(1, 70, 10, {Name = "low", InsertPos = "lower"})\n'
     'DebugPrint(GetAttribute(#LAYER, "low", #ATTRZPOS), GetAttribute(#LAYER, "lower", #ATTRZPOS), '
     'GetAttribute(#LAYER, "mid", #ATTRZPOS), GetAttribute(#LAYER, "upper", #ATTRZPOS))\n',
     "1 2 3 4\n", None),
    # In pen mode a palette target gets its text drawn with the pen, on either path, with
    # the same pens.
    ("text on a palette brush is drawn with the pen",
     PENS + 'SetPaletteMode(#PALETTEMODE_PEN)\nCreateBrush(1, 24, 10, 0, {Depth = 8})\nCreateBrush(2, 24, 10, 0, {Depth = 8})\nSelectBrush(1)\n'
     'TextOut(1, 1, "Hi", {Pen = 5})\nSelectBrush(2)\nTextOut(1, 1, "[b][/b]Hi", {Pen = 5})\nEndSelect()\n'
     'DebugPrint(pens(1), pens(2), samepens(1, 2))\n',
     " 0 5  0 5 same\n", None),
]

# A wrap table with a non-number fails before anything is drawn.
CASES.append(("a failing TextOut draws nothing",
              COMPARE + 'ExitOnError(False)\nCreateBrush(1, 20, 10, $000000)\nCreateBrush(2, 20, 10, $000000)\n'
              'SelectBrush(1)\nTextOut(0, 0, "a", {WrapTable = {"x"}})\nDebugPrint(GetLastError())\nEndSelect()\n'
              'DebugPrint(same(1, 2))\n',
              "1189\nsame\n", None))

# Refusals: (the failing line, the message of the report).
ERRORS = [
    ('TextOut(0, 0, "a", {WrapTable = {"x"}})', 'Number expected in table argument "wraptable"!'),
    ('TextOut(0, 0, "a", {WrapTable = 5})', "Table expected!"),
    ('TextOut(0, 0, "a", {Encoding = 2})', "Encoding not recognized!"),
    ('TextOut(0, 0, "a", {Frame = 0})', "Specified animation frame is out of range!"),
    ('TextOut(0, 0, "a\\255b", {Encoding = #ENCODING_UTF8})', "Invalid UTF-8 sequence encountered!"),
    ('TextOut(0, 0, "a", {LineSpacing = -9})', "Wrong usage/parameters for this command!"),
    ('TextOut(0, 0, "a", {ListMode = True, Align = #RIGHT})', "Wrong usage/parameters for this command!"),
    ('TextOut(0, 0, "a", #LEFT, -5)', "Wrong usage/parameters for this command!"),
    ('SetFontStyle(#ANTIALIAS)\nPrint("a")', "This font type does not support anti-aliased output!"),
    ('TextOut(0, 0)', "Not enough arguments!"),
    ('NPrint()', "Not enough arguments!"),
    ('TextOut(0, 0, "a", {InsertPos = "none"})', 'Cannot find layer "none" in current BGPic!'),
    ('SetPaletteMode(#PALETTEMODE_PEN)\nCreateBrush(1, 8, 8, 0, {Depth = 8})\nSelectBrush(1)\nTextOut(0, 0, "[color=$FF0000]a")',
     "This function cannot be used in palette mode!"),
]


def one(case):
    name, script, want_out, check = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, script)
        problems = []
        if rc != 0:
            problems.append(f"exit status {rc}")
        if out != want_out:
            problems.append("--- expected ---\n" + want_out + "--- got ---\n" + out)
        if check and not problems:
            problems += check(folder)
        return name + ":\n" + "\n".join(problems) + "\n--- stderr ---\n" + err if problems else None


def one_error(case):
    line, message = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, line + "\nDebugPrint(\"not reached\")\n")
        if rc == 1 and message in out and "not reached" not in out:
            return None
        return f"{line}: exit status {rc}, expected 1 with {message!r}\n--- got ---\n{out}\n--- stderr ---\n{err}"


with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
    failures = [f for f in pool.map(one, CASES) if f] + [f for f in pool.map(one_error, ERRORS) if f]
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
