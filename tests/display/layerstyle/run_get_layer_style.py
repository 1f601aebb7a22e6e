#!/usr/bin/env python3
"""GetLayerStyle's keys of text, shape and vector-path layers, through the real glimmerix
program under SDL's dummy driver.

usage: run_get_layer_style.py <glimmerix>

Key cases draw one layer with known settings and print every key of its style table:
the keys beyond those every layer has must be exactly the ones listed, with the values
listed. Round-trip cases draw a layer ("first.png" shows it alone), then a layer of the
same kind with other settings, give the second the style table read from the first
(without the palette keys, which layers without a palette image refuse), remove the
first and save the display again ("copied.png"): the two pictures must be the same pixel
for pixel, and the second layer must have looked different before ("before.png").
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "graphics_cmds"))
from gxtest.case_table import run_case_table  # noqa: E402
from gxtest.display_scripts import run_display_script  # noqa: E402
from png_pixels import read_png  # noqa: E402
from run_layer_redraw import LAYERS_DISPLAY, SNAP, VECTOR_PATHS, differing  # noqa: E402

GLIMMERIX = sys.argv[1]

PRELUDE = LAYERS_DISPLAY + """CreateBrush(9, 8, 8, $FF00FF)
Function fmt(v)
  If GetType(v) <> #TABLE Then Return(ToString(v))
  Local t = "{"
  For Local i = 0 To ListItems(v) - 1
    If GetType(v[i]) = #TABLE Then t = t .. " table" Else t = t .. " " .. ToString(v[i])
  Next
  Return(t .. " }")
EndFunction
Function dump(l)
  For k, v In Pairs(GetLayerStyle(l)) Do DebugPrint("key", k, fmt(v))
  DebugPrint("error", GetLastError())
EndFunction
""" + SNAP

# The keys every layer's table has.
COMMON = set("""type x y width height rotate scalex scaley anchorx anchory smoothscale transform
transparency tint tintcolor hidden clipregion shadow shadowcolor shadowdir shadowsize shadowradius
shadowsigma shadowpen border bordercolor bordersize borderpen outlinethickness edgecolor edgesize
filters group name z palettemode drawpen dithermode""".split())

# A triangle (1) and a box (3) for the vector-path layers.
PATHS = VECTOR_PATHS

# The draw library's style at the start: no fill, a blue-to-black linear gradient.
PLAIN_FILL = {"formstyle": "1", "fillstyle": "0", "gradientstyle": "2", "gradientstartcolor": "255",
              "gradientendcolor": "0", "gradientangle": "0", "gradientcenterx": "0", "gradientcentery": "0",
              "gradientbalance": "0", "gradientborder": "0", "texturebrush": "0", "texturex": "0",
              "texturey": "0"}


def fill(**changes):
    d = dict(PLAIN_FILL)
    d.update({k: str(v) for k, v in changes.items()})
    return d


# (name, drawing of layer 1, keys of its kind with their values; a few common keys may
# be added to check them too)
KEYS = [
    ("a box with a radial gradient of colour stops and even corners",
     'SetFillStyle(#FILLGRADIENT, #RADIAL, $FF0000, $0000FF, 0, {centerx = 0.25, centery = 0.75, border = 0.5, '
     'colors = {$FF0000, 0, $00FF00, 0.5, $0000FF, 1}})\nBox(50, 50, 80, 40, $FFFF00, {roundlevel = 20})',
     dict(fill(fillstyle=2, gradientstyle=3, gradientstartcolor=0xFF0000, gradientendcolor=0xFF,
               gradientcenterx=0.25, gradientcentery=0.75, gradientbalance=0.5, gradientborder=0.5),
          gradientcolors="{ 16711680 0 65280 0.5 255 1 }", color="16776960", sizex="80", sizey="40",
          roundlevel="20")),
    ("an anti-aliased box with a linear gradient and corners of their own",
     'SetFormStyle(#ANTIALIAS)\nSetFillStyle(#FILLGRADIENT, #LINEAR, $FF0000, $0000FF, 30)\n'
     'Box(50, 50, 80, 40, $FFFF00, {roundlevel = 10, cornerc = 0})',
     dict(fill(formstyle=16, fillstyle=2, gradientstartcolor=0xFF0000, gradientendcolor=0xFF, gradientangle=30,
               gradientcenterx=0.5, gradientcentery=0.5, gradientbalance=0.5),
          color="16776960", sizex="80", sizey="40", cornera="10", cornerb="10", cornerc="0", cornerd="10")),
    ("a textured circle", 'SetFillStyle(#FILLTEXTURE, 9, 3, 4)\nCircle(100, 100, 20, $00FF00)',
     dict(fill(fillstyle=3, texturebrush=9, texturex=3, texturey=4), color="65280", radius="20")),
    ("an outlined ellipse", 'SetFillStyle(#FILLNONE)\nEllipse(100, 100, 40, 20, $00FF00)',
     dict(fill(fillstyle=0), color="65280", radiusa="40", radiusb="20")),
    ("an arc drawn counter-clockwise", 'Arc(100, 100, 40, 20, 45, 270, $FF00FF, {clockwise = False})',
     dict(fill(), color="16711935", radiusa="40", radiusb="20", startangle="45", endangle="270", clockwise="0")),
    ("a thick line with an arrowhead reports its end points after a move",
     'Line(10, 10, 100, 50, $FFFFFF, {thickness = 5, arrowhead = 1})\nSetLayerStyle(1, {x = 100020, y = 100005})',
     dict(fill(), color="16777215", thickness="5", arrowhead="1", x1="30", y1="15", x2="120", y2="55")),
    ("a moved line given one new end point keeps the other where it stands",
     'Line(10, 10, 100, 50, $FFFFFF)\nSetLayerStyle(1, {x = 100020})\nSetLayerStyle(1, {x2 = 200})',
     dict(fill(), color="16777215", thickness="1", arrowhead="0", x1="30", y1="10", x2="200", y2="50")),
    ("a line drawn from right to left", 'Line(100, 10, 10, 50, $FFFFFF)',
     dict(fill(), color="16777215", thickness="1", arrowhead="0", x1="100", y1="10", x2="10", y2="50")),
] + [
    # A line's position is the corner of its end points, whatever its thickness grows
    # around them; it is where "x" and "y" put the line again.
    (f"a line of thickness {t} drawn up and left{how}", f'Line(50, 60, 10, 20, $FFFFFF, {{thickness = {t}}})' + move,
     dict(fill(), color="16777215", thickness=str(t), arrowhead="0", x1=str(50 + d), y1=str(60 + d), x2=str(10 + d),
          y2=str(20 + d), x=str(10 + d), y=str(20 + d)))
    for t in (1, 3, 8)
    for how, move, d in (("", "", 0), (", placed by x and y", "\nSetLayerStyle(1, {x = 30, y = 40})", 20))
] + [
    ("a polygon's vertices count from its top-left",
     'Polygon(20, 20, {10, 5, 60, 5, 35, 45}, 3, $FF8000)',
     dict(fill(), color="16744448", vertices="{ 0 0 50 0 25 40 }", numvertices="3")),
    ("a moved polygon keeps its vertices", 'Polygon(20, 20, {0, 0, 50, 0, 25, 40}, 3, $FF8000)\n'
     'SetLayerStyle(1, {x = 100010})', dict(fill(), color="16744448", vertices="{ 0 0 50 0 25 40 }",
                                            numvertices="3")),
    ("a new colour set in place is the colour read back", 'Box(50, 50, 80, 40, $FFFF00)\n'
     'SetLayerStyle(1, {color = $00FF00})', dict(fill(), color="65280", sizex="80", sizey="40", roundlevel="0")),
    ("a stroked vector path with its stroke settings", PATHS + 'SetLineJoin(#JOINROUND)\nSetLineCap(#CAPSQUARE)\n'
     'SetFillRule(#FILLRULEEVENODD)\nSetDash(2, 4, 3)\nSetMiterLimit(7)\nSetFillStyle(#FILLNONE, 3)\n'
     'DrawPath(1, 50, 50, $00FF00)',
     dict(fill(fillstyle=0), id="1", color="65280", linejoin="#JOINROUND", linecap="#CAPSQUARE",
          fillrule="#FILLRULEEVENODD", dashoffset="2", miterlimit="7", vectorengine="default",
          dashes="{ 4 3 }")),
    ("a filled vector path given another path and a gradient", PATHS + 'DrawPath(1, 50, 50, $00FF00)\n'
     'SetLayerStyle(1, {id = 3, fillstyle = #FILLGRADIENT, gradientstyle = #CONICAL, gradientcenterx = 0.2, '
     'gradientbalance = 0.7, gradientcolors = {$FF0000, 0, $0000FF, 1}})',
     dict(fill(fillstyle=2, gradientstyle=4, gradientcenterx=0.2, gradientbalance=0.7), id="3", color="65280",
          gradientcolors="{ 16711680 0 255 1 }", linejoin="#JOINMITER", linecap="#CAPBUTT",
          fillrule="#FILLRULEWINDING", dashoffset="0", miterlimit="10", vectorengine="default", dashes="{ }")),
    ("a text with its font, style and layout", 'SetFont(#SANS, 20)\nSetFontStyle(#BOLD)\nSetFontColor($00FF00)\n'
     'TextOut(10, 100, "Hello", {wordwrap = 200, align = #RIGHT, linespacing = 3, charspacing = 2, '
     'encoding = #ENCODING_ISO8859_1})',
     dict(text="Hello", color="65280", fontstyle="2", align="#RIGHT", leftmargin="0", rightmargin="200",
          wordwrap="200", fontsize="20", encoding="0", linespacing="3", charspacing="2", font="@SANS",
          frame="1", framemode="0", listmode="0")),
    ("a text given a new style, size and colour by a style table", 'SetFont(#SERIF, 12)\nTextOut(10, 100, "Hi")\n'
     'SetLayerStyle(1, {fontstyle = #ITALIC + #UNDERLINED, fontsize = 30, color = $FF0000, text = "Ho"})',
     dict(text="Ho", color="16711680", fontstyle="12", align="#LEFT", leftmargin="0", rightmargin="0",
          wordwrap="0", fontsize="30", encoding="1", linespacing="0", charspacing="0", font="@SERIF",
          frame="1", framemode="0", listmode="0")),
    ("a text given a colour in place reads back that colour", 'SetFont(#SANS, 20)\nTextOut(10, 100, "Hi")\n'
     'SetLayerStyle(1, {color = $FF0000})',
     dict(text="Hi", color="16711680", fontstyle="1", align="#LEFT", leftmargin="0", rightmargin="0",
          wordwrap="0", fontsize="20", encoding="1", linespacing="0", charspacing="0", font="@SANS",
          frame="1", framemode="0", listmode="0")),
    ("a printed text", 'Locate(30, 60)\nPrint("Printed")',
     dict(text="Printed", color="16777215", fontstyle="1", align="#LEFT", leftmargin="0", rightmargin="@WRAP",
          wordwrap="@WRAP", fontsize="@DEFAULTSIZE", encoding="1", linespacing="0", charspacing="0",
          font="@DEFAULT")),
]


def key_script(drawing):
    return (PRELUDE + drawing + '\nDebugPrint("drawn", GetLastError())\ndump(1)\n'
            'DebugPrint("const", #JOINROUND, #CAPSQUARE, #FILLRULEEVENODD, #JOINMITER, #CAPBUTT, #FILLRULEWINDING, '
            '#RIGHT, #LEFT)\n'
            'SetFont(#SANS, 20)\nTextOut(0, 0, "x")\nDebugPrint("sans", GetLayerStyle(2).font)\n'
            'SetFont(#SERIF, 20)\nTextOut(0, 0, "x")\nDebugPrint("serif", GetLayerStyle(3).font)\n')


def parse(out):
    keys, consts, other = {}, {}, []
    for line in out.splitlines():
        head, _, rest = line.partition(" ")
        if head == "key":
            k, _, v = rest.partition(" ")
            keys[k] = v
        elif head == "const":
            names = ["#JOINROUND", "#CAPSQUARE", "#FILLRULEEVENODD", "#JOINMITER", "#CAPBUTT", "#FILLRULEWINDING",
                     "#RIGHT", "#LEFT"]
            consts.update(zip(names, rest.split()))
        else:
            other.append(line)
    return keys, consts, other


def check_keys(case):
    name, drawing, expected = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, key_script(drawing))
    keys, consts, other = parse(out)
    extras = dict(l.split(" ", 1) for l in other if " " in l)
    if rc or extras.get("drawn") != "0" or extras.get("error") != "0":
        return f"FAIL {name}: status {rc}, printed {out!r} {err}"
    # Stand-ins for values of the program's own: constants, the default font and the
    # print state's wrap width and font size.
    default = keys.get("font") if expected.get("font") == "@DEFAULT" else None
    subst = dict(consts, **{"@SANS": extras.get("sans"), "@SERIF": extras.get("serif"), "@DEFAULT": default})
    want = {}
    for k, v in expected.items():
        if v in ("@WRAP", "@DEFAULTSIZE"):
            if k not in keys or not keys[k].lstrip("-").isdigit():
                return f"FAIL {name}: {k} is {keys.get(k)!r}"
            v = keys[k]
        want[k] = subst.get(v, v)
    own = {k: v for k, v in keys.items() if k not in COMMON}
    wanted_own = {k: v for k, v in want.items() if k not in COMMON}
    problems = []
    for k in sorted(set(own) | set(wanted_own)):
        if own.get(k) != wanted_own.get(k):
            problems.append(f"{k}: got {own.get(k)!r}, expected {wanted_own.get(k)!r}")
    for k in sorted(set(want) & COMMON):
        if keys.get(k) != want[k]:
            problems.append(f"{k}: got {keys.get(k)!r}, expected {want[k]!r}")
    if problems:
        return f"FAIL {name}:\n  " + "\n  ".join(problems)
    return None


# (name, drawing of layer 1, drawing of layer 2 of the same kind)
ROUND_TRIPS = [
    ("a box with a radial gradient of colour stops",
     'SetFillStyle(#FILLGRADIENT, #RADIAL, $FF0000, $0000FF, 0, {centerx = 0.25, centery = 0.75, border = 0.3, '
     'colors = {$FF0000, 0, $00FF00, 0.5, $0000FF, 1}})\nBox(40, 40, 90, 50, $FFFF00, {roundlevel = 20, cornerb = 0})',
     'SetFillStyle(#FILLCOLOR)\nBox(150, 120, 30, 30, $FFFFFF)'),
    ("a conical gradient circle", 'SetFillStyle(#FILLGRADIENT, #CONICAL, $FF0000, $0000FF, 40, {balance = 0.3})\n'
     'Circle(60, 60, 30, $FFFF00)', 'SetFillStyle(#FILLCOLOR)\nCircle(200, 100, 10, $FFFFFF)'),
    ("a textured ellipse", 'SetFillStyle(#FILLTEXTURE, 9, 3, 4)\nEllipse(60, 60, 40, 20, $00FF00)',
     'SetFillStyle(#FILLNONE)\nEllipse(200, 100, 10, 30, $FFFFFF)'),
    ("an anti-aliased arc", 'SetFormStyle(#ANTIALIAS)\nArc(60, 60, 40, 30, 30, 200, $FF00FF, {clockwise = False})',
     'SetFormStyle(#NORMAL)\nArc(200, 100, 10, 20, 0, 90, $FFFFFF)'),
    ("a moved thick line with an arrowhead", 'Line(10, 10, 100, 50, $FFFFFF, {thickness = 5, arrowhead = 1})\n'
     'SetLayerStyle(1, {x = 100020, y = 100005})', 'Line(200, 200, 150, 100, $FF0000)'),
    ("a polygon", 'Polygon(20, 20, {10, 5, 60, 5, 35, 45, 0, 30}, 4, $FF8000)',
     'Polygon(150, 150, {0, 0, 20, 0, 10, 20}, 3, $FFFFFF)'),
    ("a stroked vector path", PATHS + 'SetFormStyle(#ANTIALIAS)\nSetLineJoin(#JOINROUND)\nSetLineCap(#CAPROUND)\n'
     'SetFillStyle(#FILLNONE, 7)\nDrawPath(1, 50, 50, $00FF00)',
     'SetFormStyle(#NORMAL)\nSetLineJoin(#JOINMITER)\nSetLineCap(#CAPBUTT)\nSetFillStyle(#FILLCOLOR)\n'
     'DrawPath(3, 150, 120, $FFFFFF)'),
    ("a gradient-filled vector path", PATHS + 'SetFillStyle(#FILLGRADIENT, #LINEAR, $FF0000, $0000FF, 60)\n'
     'DrawPath(3, 50, 50, $00FF00)', 'SetFillStyle(#FILLCOLOR)\nDrawPath(1, 150, 120, $FFFFFF)'),
    ("a text in a font, style and colour of its own",
     'SetFont(#SANS, 24)\nSetFontStyle(#BOLD)\nSetFontColor($00FF00)\nTextOut(10, 60, "Hello, layers")',
     'SetFont(#SERIF, 12)\nSetFontStyle(#NORMAL)\nSetFontColor($FF0000)\nTextOut(100, 150, "x")'),
    ("a wrapped text with spacing", 'SetFontColor($FFFF00)\n'
     'TextOut(10, 60, "one two three four five six", {wordwrap = 90, linespacing = 4, charspacing = 2})',
     'SetFontColor($FF0000)\nTextOut(100, 150, "x")'),
]


def round_trip_script(first, second):
    return (PRELUDE + first + '\nsnap("first.png")\n' + second + '\nHideLayer(1)\nsnap("before.png")\n'
            'ShowLayer(1)\nLocal t = GetLayerStyle(1)\n'
            't.palettemode = Nil\nt.drawpen = Nil\nt.dithermode = Nil\n'
            'SetLayerStyle(2, t)\nDebugPrint("style", GetLastError())\nRemoveLayer(1)\n'
            'Local u = GetLayerStyle(1)\n'
            'For k, v In Pairs(t)\n'
            '  If GetType(v) <> #TABLE And k <> "z" And u[k] <> v Then DebugPrint("differs", k, v, u[k])\n'
            'Next\n'
            'snap("copied.png")\n')


def check_round_trip(case):
    name, first, second = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, round_trip_script(first, second))
        if rc or out != "style 0\n":
            return f"FAIL {name}: status {rc}, printed {out!r} {err}"
        made, before, copied = (read_png(os.path.join(folder, f)) for f in ("first.png", "before.png", "copied.png"))
    bad = differing(made, copied)
    if bad:
        return f"FAIL {name}: {bad} pixels differ between the first layer and the one given its style"
    if not differing(before, copied):
        return f"FAIL {name}: the second layer looked the same before"
    return None


def check(item):
    kind, case = item
    return {"keys": check_keys, "round trip": check_round_trip}[kind](case)


def main():
    return run_case_table([("keys", k) for k in KEYS] + [("round trip", r) for r in ROUND_TRIPS], check)


if __name__ == "__main__":
    sys.exit(main())
