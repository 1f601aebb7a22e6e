#!/usr/bin/env python3
"""Text and shape layers drawn again from their description, through the real glimmerix
program under SDL's dummy driver.

usage: run_layer_redraw.py <glimmerix>

Each pair case runs one script that draws a layer, changes it with a style table and
saves the display ("changed.png"), then removes the layer, draws the changed thing
afresh with the drawing commands and saves the display again ("fresh.png"): the two
pictures must be the same pixel for pixel, and must differ from the picture before the
change ("before.png"), so that a change that did nothing cannot pass. Output cases
print what they read back.
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "graphics_cmds"))
from gxtest.case_table import compare_run, run_case_table  # noqa: E402
from gxtest.display_scripts import run_display_script  # noqa: E402
from png_pixels import read_png  # noqa: E402

GLIMMERIX = sys.argv[1]

PRELUDE = """@DISPLAY {Width = 320, Height = 240, Color = $102030}
EnableLayers()
ExitOnError(False)
CreateBrush(1, 20, 20, $FFFFFF)
InsertLayer(0, #BRUSH, 1, 280, 200)
Function snap(f)
  SaveSnapshot(f, #SNAPDISPLAY, #IMGFMT_PNG)
  If GetLastError() <> 0 Then DebugPrint("snapshot", f, GetLastError())
EndFunction
"""

# A triangle (1) and a box (3) for the vector-path layers.
VECTOR_PATHS = ('StartPath(1)\nMoveTo(1, 0, 0)\nLineTo(1, 60, 0)\nLineTo(1, 30, 50)\nClosePath(1)\n'
                'StartPath(3)\nAddBoxToPath(3, 0, 0, 80, 30)\n')

# (name, drawing, style table for layer 2, the changed thing drawn afresh)
PAIRS = [
    ("a text given a new text", 'TextOut(10, 100, "Hi")', '{text = "Hello, layers"}',
     'TextOut(10, 100, "Hello, layers")'),
    ("a text given a new text, colour and place", 'TextOut(10, 100, "Hi")',
     '{text = "Moved", color = $00FF00, x = 40, y = 30}', 'SetFontColor($00FF00)\nTextOut(40, 30, "Moved")'),
    ("a text given a new style and wrap", 'TextOut(10, 100, "one two three four five")',
     '{fontstyle = #UNDERLINED, wordwrap = 60}',
     'SetFontStyle(#UNDERLINED)\nTextOut(10, 100, "one two three four five", {wordwrap = 60})'),
    ("a text of a new size", 'SetFont(#SANS, 12)\nTextOut(10, 100, "Sized")', '{fontsize = 30}',
     'SetFont(#SANS, 30)\nTextOut(10, 100, "Sized")'),
    ("a printed text given a new text", 'Locate(30, 60)\nPrint("Hi")', '{text = "Printed anew"}',
     'Locate(30, 60)\nPrint("Printed anew")'),
    ("a box given a gradient fill", 'Box(50, 50, 80, 40, $FFFF00)',
     '{fillstyle = #FILLGRADIENT, gradientstyle = #LINEAR, gradientstartcolor = $FF0000, '
     'gradientendcolor = $0000FF}',
     'SetFillStyle(#FILLGRADIENT, #LINEAR, $FF0000, $0000FF)\nBox(50, 50, 80, 40, $FFFF00)'),
    ("a gradient box given a new colour and size", 'SetFillStyle(#FILLGRADIENT, #LINEAR, $FF0000, $0000FF)\n'
     'Box(50, 50, 80, 40)', '{gradientendcolor = $00FF00, sizex = 100, roundlevel = 30}',
     'SetFillStyle(#FILLGRADIENT, #LINEAR, $FF0000, $00FF00)\nBox(50, 50, 100, 40, {roundlevel = 30})'),
    ("a box given a colour in place keeps it when drawn again", 'Box(50, 50, 80, 40, $FFFF00)\n'
     'SetLayerStyle(2, {color = $00FF00})', '{sizex = 100}', 'Box(50, 50, 100, 40, $00FF00)'),
    ("a text given a colour in place keeps it when given a new text", 'TextOut(10, 100, "Hi")\n'
     'SetLayerStyle(2, {color = $00FF00})', '{text = "Hello"}', 'SetFontColor($00FF00)\nTextOut(10, 100, "Hello")'),
    ("a circle of a new radius, outlined", 'Circle(100, 100, 10, $00FF00)',
     '{radius = 30, fillstyle = #FILLNONE}', 'SetFillStyle(#FILLNONE)\nCircle(100, 100, 30, $00FF00)'),
    ("an arc with new angles", 'Arc(100, 100, 40, 20, 0, 90, $FF00FF)', '{startangle = 45, endangle = 270}',
     'Arc(100, 100, 40, 20, 45, 270, $FF00FF)'),
    ("a line with new end points and thickness", 'Line(10, 10, 100, 50, $FFFFFF)',
     '{x2 = 200, y2 = 150, thickness = 5}', 'Line(10, 10, 200, 150, $FFFFFF, {thickness = 5})'),
    ("a polygon with new vertices, moved", 'Polygon(20, 20, {0, 0, 50, 0, 25, 40}, 3, $FF8000)',
     '{vertices = {0, 0, 80, 10, 40, 90, 5, 60}, x = 100010, y = 100005}',
     'Polygon(30, 25, {0, 0, 80, 10, 40, 90, 5, 60}, 4, $FF8000)'),
    ("a turned text keeps its turn", 'TextOut(100, 100, "Hi")\nRotateLayer(2, 90)', '{text = "Turned"}',
     'TextOut(100, 100, "Turned")\nRotateLayer(2, 90)'),
    ("a text given an open font by its id", 'OpenFont(7, #SANS, 30)\nTextOut(10, 100, "Fonts")', '{id = 7}',
     'UseFont(7)\nTextOut(10, 100, "Fonts")'),
    ("a text given its own type and a new text", 'TextOut(10, 100, "Hi")', '{type = #TEXTOUT, text = "Typed"}',
     'TextOut(10, 100, "Typed")'),
    ("a printed text given its own type and a font by id", 'OpenFont(7, #SERIF, 20)\nLocate(30, 60)\nPrint("Hi")',
     '{type = #PRINT, id = 7}', 'UseFont(7)\nLocate(30, 60)\nPrint("Hi")'),
    ("a box given its own type and a new size", 'Box(50, 50, 80, 40, $FFFF00)', '{type = #BOX, sizex = 120}',
     'Box(50, 50, 120, 40, $FFFF00)'),
    ("a box made a circle", 'Box(50, 50, 80, 40, $FFFF00)', '{type = #CIRCLE, radius = 20}',
     'Circle(50, 50, 20, $FFFF00)'),
    ("a circle made an ellipse keeps its radius", 'Circle(100, 100, 20, $00FF00)', '{type = #ELLIPSE, radiusb = 8}',
     'Ellipse(100, 100, 20, 8, $00FF00)'),
    ("an ellipse made an arc, moved", 'Ellipse(100, 100, 40, 20, $FF00FF)',
     '{type = #ARC, radiusa = 40, radiusb = 10, startangle = 0, endangle = 180, x = 60}',
     'Arc(60, 100, 40, 10, 0, 180, $FF00FF)'),
    ("a box made a polygon in a new colour", 'Box(50, 50, 80, 40, $FF8000)',
     '{type = #POLYGON, vertices = {0, 0, 50, 0, 25, 40}, color = $00FFFF}',
     'Polygon(50, 50, {0, 0, 50, 0, 25, 40}, 3, $00FFFF)'),
    ("a circle made a line", 'Circle(100, 100, 20, $FFFFFF)', '{type = #LINE, x1 = 10, y1 = 10, x2 = 100, y2 = 50}',
     'Line(10, 10, 100, 50, $FFFFFF)'),
    ("an outlined circle made a box keeps its fill", 'SetFillStyle(#FILLNONE)\nCircle(100, 100, 20, $00FF00)\n'
     'SetFillStyle(#FILLCOLOR)', '{type = #BOX}', 'SetFillStyle(#FILLNONE)\nBox(100, 100, 41, 41, $00FF00)'),
    ("a text made a box of its size in the current style", 'TextOut(10, 100, "Hi")\n'
     'w = GetAttribute(#LAYER, 2, #ATTRWIDTH)\nh = GetAttribute(#LAYER, 2, #ATTRHEIGHT)\n'
     'SetFillStyle(#FILLGRADIENT, #LINEAR, $FF0000, $0000FF)', '{type = #BOX}', 'Box(10, 100, w, h, $FFFFFF)'),
    ("a box made a text in the current font", 'Box(50, 50, 80, 40, $FFFF00)\nSetFont(#SANS, 20)',
     '{type = #TEXTOUT, text = "Boxed", color = $FF0000}', 'SetFontColor($FF0000)\nTextOut(50, 50, "Boxed")'),
    ("a vector path given another path", VECTOR_PATHS + 'DrawPath(1, 50, 50, $00FF00)', '{id = 3}',
     'DrawPath(3, 50, 50, $00FF00)'),
    ("a vector path given another path, moved", VECTOR_PATHS + 'DrawPath(1, 50, 50, $00FF00)',
     '{id = 3, x = 100010, y = 99990}', 'DrawPath(3, 60, 40, $00FF00)'),
    ("a vector path outlined in a new colour", VECTOR_PATHS + 'DrawPath(1, 50, 50, $00FF00)',
     '{color = $FF0000, fillstyle = #FILLNONE}', 'SetFillStyle(#FILLNONE)\nDrawPath(1, 50, 50, $FF0000)'),
    ("a stroked vector path with new joins and caps", VECTOR_PATHS + 'SetFormStyle(#ANTIALIAS)\n'
     'SetFillStyle(#FILLNONE, 9)\nDrawPath(1, 50, 50, $FFFFFF)',
     '{linejoin = #JOINROUND, linecap = #CAPROUND}',
     'SetFormStyle(#ANTIALIAS)\nSetFillStyle(#FILLNONE, 9)\nSetLineJoin(#JOINROUND)\nSetLineCap(#CAPROUND)\n'
     'DrawPath(1, 50, 50, $FFFFFF)'),
]


def pair_script(drawing, style, fresh):
    return (PRELUDE + drawing + '\nsnap("before.png")\n'
            f'SetLayerStyle(2, {style})\nDebugPrint("style", GetLastError(), GetLayerStyle(2).type)\n'
            'snap("changed.png")\nLocal kind = GetLayerStyle(2).type\nRemoveLayer(2)\n'
            'SetFontColor($FFFFFF)\nSetFontStyle(#NORMAL)\n'
            f'{fresh}\nsnap("fresh.png")\n'
            'DebugPrint("fresh", GetLastError(), GetLayerStyle(2).type = kind)\n')


def differing(a, b):
    (wa, ha, pa), (wb, hb, pb) = a, b
    if (wa, ha) != (wb, hb):
        return wa * ha
    return sum(1 for y in range(ha) for x in range(wa) if (pa[y][x] ^ pb[y][x]) & 0xFFFFFF)


def check_pair(case):
    name, drawing, style, fresh = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, pair_script(drawing, style, fresh))
        lines = out.splitlines()
        if rc or len(lines) != 2 or not lines[0].startswith("style 0 ") or lines[1] != "fresh 0 1":
            return f"FAIL {name}: status {rc}, printed {out!r} {err}"
        before, changed, made = (read_png(os.path.join(folder, f)) for f in ("before.png", "changed.png", "fresh.png"))
    bad = differing(changed, made)
    if bad:
        return f"FAIL {name}: {bad} pixels differ between the changed layer and a fresh one"
    if not differing(before, changed):
        return f"FAIL {name}: the change drew nothing new"
    return None


NAME200 = "N" * 200

# (name, script, expected output, exit status)
CASES = [
    ("a long name, the list place and the layer's effects survive a new text", f"""
TextOut(10, 100, "Hi", {{name = "{NAME200}"}})
SetLayerStyle(2, {{shadow = True, transparency = 40}})
LayerToBack("{NAME200}")
SetLayerStyle("{NAME200}", {{text = "Ho"}})
Local s = GetLayerStyle("{NAME200}")
DebugPrint(GetLastError(), s.text, s.z, s.shadow, s.transparency, StrLen(s.name), GetLayerStyle(2).type)
""", "0 Ho 1 1 40 200 3\n", 0),
    ("a new text in a colour with a transparency byte takes it as the layer's", """
TextOut(10, 100, "Hi")
SetLayerStyle(2, {text = "Ho", color = $80FF0000})
DebugPrint(GetLastError(), GetLayerStyle(2).text, GetLayerStyle(2).transparency)
""", "0 Ho 128\n", 0),
    ("a text's shadow and border bits alone switch the layer's effects", """
TextOut(10, 100, "Hi")
SetLayerStyle(2, {fontstyle = #SHADOW + #BORDER})
Local s = GetLayerStyle(2)
DebugPrint(GetLastError(), s.shadow, s.border, s.text)
SetLayerStyle(2, {fontstyleclear = #SHADOW, text = "Ho"})
s = GetLayerStyle(2)
DebugPrint(GetLastError(), s.shadow, s.border, s.text)
""", "0 1 1 Hi\n0 0 1 Ho\n", 0),
    ("bad values are refused and leave the layer as it was", """
TextOut(10, 100, "Hi")
SetLayerStyle(2, {text = "Ho", encoding = 5})
DebugPrint("encoding", GetLastError(), GetLayerStyle(2).text)
Circle(50, 50, 10, $FF0000)
SetLayerStyle(3, {radius = 0})
DebugPrint("radius", GetLastError(), GetAttribute(#LAYER, 3, #ATTRWIDTH))
Line(0, 0, 10, 10, $FF0000)
SetLayerStyle(4, {arrowhead = 3})
DebugPrint("arrowhead", GetLastError())
SetLayerStyle(3, {fillstyle = 7})
DebugPrint("fillstyle", GetLastError(), GetAttribute(#LAYER, 3, #ATTRWIDTH))
SetLayerStyle(3, {color = $00FF00, radius = 20})
DebugPrint("grown", GetLastError(), GetAttribute(#LAYER, 3, #ATTRWIDTH) > 40, GetLayerStyle(3).color)
""", "encoding 1584 Hi\nradius 1055 21\narrowhead 1055\nfillstyle 1055 21\ngrown 0 1 65280\n", 0),
    ("a font id that names no font is refused and leaves the text as it was", """
TextOut(10, 100, "Hi")
SetLayerStyle(2, {id = 77, text = "Ho"})
DebugPrint(GetLastError(), GetLayerStyle(2).text)
""", "1334 Hi\n", 0),
    ("a scaled text layer drawn again keeps its scale", """
TextOut(10, 100, "Hi")
Local w = GetAttribute(#LAYER, 2, #ATTRWIDTH)
ScaleLayer(2, w * 2, GetAttribute(#LAYER, 2, #ATTRHEIGHT) * 2)
SetLayerStyle(2, {text = "HiHi"})
DebugPrint(GetLastError(), GetAttribute(#LAYER, 2, #ATTRWIDTH) >= w * 3, GetLayerStyle(2).text)
""", "0 1 HiHi\n", 0),
    ("a type that lacks the keys of its kind is refused and leaves the layer as it was", """
Box(50, 50, 80, 40, $FFFF00)
TextOut(10, 100, "Hi")
Circle(100, 100, 20, $00FF00)
Function try(layer, style)
  SetLayerStyle(layer, style)
  DebugPrint(GetLastError(), GetLayerStyle(layer).type, GetAttribute(#LAYER, layer, #ATTRWIDTH))
EndFunction
try(2, {type = #CIRCLE})
try(2, {type = #ELLIPSE, radiusa = 10})
try(2, {type = #ARC, radiusa = 10, radiusb = 5, startangle = 0})
try(4, {type = #ARC, startangle = 0})
try(4, {type = #ARC, endangle = 90, startangle = 0})
try(2, {type = #POLYGON})
try(2, {type = #LINE, x1 = 0, y1 = 0, x2 = 5})
try(3, {type = #CIRCLE})
try(2, {type = #TEXTOUT})
try(2, {type = #PRINT, text = "Hi"})
try(3, {type = #PRINT})
try(2, {type = #VIDEO})
try(2, {type = #CIRCLE, radius = 0})
""", "1014 14 80\n1014 14 80\n1014 14 80\n1014 15 41\n0 31 21\n1014 14 80\n1014 14 80\n1014 9 16\n"
     "1014 14 80\n1515 14 80\n1515 9 16\n1055 14 80\n1055 14 80\n", 0),
    ("a shape made another keeps its name, list place and effects", """
Box(50, 50, 80, 40, $FFFF00, {name = "shape"})
SetLayerStyle("shape", {shadow = True, transparency = 40})
LayerToBack("shape")
SetLayerStyle("shape", {type = #CIRCLE, radius = 10})
Local s = GetLayerStyle("shape")
DebugPrint(GetLastError(), s.type, GetAttribute(#LAYER, "shape", #ATTRWIDTH), s.z, s.shadow, s.transparency, s.x,
           s.y, GetLayerStyle(2).type)
""", "0 15 21 1 1 40 50 50 3\n", 0),
    ("a vector layer refuses a path it cannot draw and bad stroke keys, and stays as it was", """
StartPath(1)
MoveTo(1, 0, 0)
LineTo(1, 60, 0)
LineTo(1, 30, 50)
ClosePath(1)
StartPath(4)
DrawPath(1, 50, 50, $00FF00)
Function try(style)
  SetLayerStyle(2, style)
  DebugPrint(GetLastError(), GetLayerStyle(2).type, GetAttribute(#LAYER, 2, #ATTRWIDTH))
EndFunction
try({id = 99})
try({id = 4})
try({vectorengine = "nosuch"})
try({dashes = {4, "a"}})
try({fillstyle = 9})
try({type = #BOX})
try({id = 1, linejoin = #JOINROUND})
""", "1393 49 62\n1394 49 62\n1531 49 62\n1189 49 62\n1055 49 62\n1515 49 62\n0 49 62\n", 0),
]


def check_case(case):
    name, script, expected, status = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, PRELUDE + script)
    return compare_run(name, rc, status, out, expected, err)


def check(item):
    kind, case = item
    return {"pair": check_pair, "case": check_case}[kind](case)


def main():
    return run_case_table([("pair", p) for p in PAIRS] + [("case", c) for c in CASES], check)


if __name__ == "__main__":
    sys.exit(main())
