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

# The display with layers on, and snap(f) that saves it (run_get_layer_style.py too).
LAYERS_DISPLAY = """@DISPLAY {Width = 320, Height = 240, Color = $102030}
EnableLayers()
ExitOnError(False)
"""
SNAP = """Function snap(f)
  SaveSnapshot(f, #SNAPDISPLAY, #IMGFMT_PNG)
  If GetLastError() <> 0 Then DebugPrint("snapshot", f, GetLastError())
EndFunction
"""

PRELUDE = LAYERS_DISPLAY + """CreateBrush(1, 20, 20, $FFFFFF)
InsertLayer(0, #BRUSH, 1, 280, 200)
""" + SNAP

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

# The sources of the layers changed into another kind: a brush of two colours (5), an anim
# of a blue and a green frame (6), a text object (7) and a picture (8). at(): the changed
# layer's place before the change.
SOURCES = """CreateBrush(5, 40, 30, $FF0000)
SelectBrush(5)
Box(0, 0, 20, 15, $00FF00)
EndSelect()
CreateBrush(9, 64, 32, $0000FF)
SelectBrush(9)
Box(32, 0, 32, 32, $00FF00)
EndSelect()
CreateAnim(6, 9, 32, 32, 2, 2)
CreateTextObject(7, "Object")
CreateBGPic(8, 60, 40, $FF00FF)
Function at()
  Local s = GetLayerStyle(2)
  Return(s.x, s.y)
EndFunction
"""

# Layers changed into another group of kinds: (name, drawing, style, the thing afresh).
KIND_PAIRS = [
    ("a text printed", 'TextOut(10, 100, "Hi")\nLocate(30, 60)', '{type = #PRINT}',
     'Locate(30, 60)\nPrint("Hi")'),
    ("a printed text put out at its place", 'Locate(30, 60)\nPrint("Hi")\nx0, y0 = at()',
     '{type = #TEXTOUT, text = "Out"}', 'TextOut(x0, y0, "Out")'),
    ("a box printed at the cursor", 'Box(50, 50, 80, 40, $FFFF00)\nLocate(30, 60)',
     '{type = #PRINT, text = "Printed", color = $00FF00}', 'SetFontColor($00FF00)\nLocate(30, 60)\nPrint("Printed")'),
    ("a brush made a text", 'DisplayBrush(5, 40, 40)', '{type = #TEXTOUT, text = "From a brush"}',
     'TextOut(40, 40, "From a brush")'),
    ("an anim printed", 'DisplayAnimFrame(6, 40, 40, 2)\nLocate(10, 20)', '{type = #PRINT, text = "Anim"}',
     'Locate(10, 20)\nPrint("Anim")'),
    ("a text object made a text, moved", 'DisplayTextObject(7, 40, 40)',
     '{type = #TEXTOUT, text = "Moved", x = 100010}', 'TextOut(50, 40, "Moved")'),
    ("a vector path made a text", VECTOR_PATHS + 'DrawPath(1, 50, 50, $00FF00)\nx0, y0 = at()',
     '{type = #TEXTOUT, text = "Path"}', 'TextOut(x0, y0, "Path")'),
    ("a text object made a box of its size", 'DisplayTextObject(7, 40, 40)\n'
     'w = GetAttribute(#LAYER, 2, #ATTRWIDTH)\nh = GetAttribute(#LAYER, 2, #ATTRHEIGHT)',
     '{type = #BOX, color = $00FF00}', 'Box(40, 40, w, h, $00FF00)'),
    ("a vector path made a circle in its colour", VECTOR_PATHS + 'DrawPath(1, 50, 50, $00FF00)\nx0, y0 = at()',
     '{type = #CIRCLE, radius = 20}', 'Circle(x0, y0, 20, $00FF00)'),
    ("an anim made an ellipse in the current style", 'DisplayAnimFrame(6, 40, 40, 1)\nSetFillStyle(#FILLNONE)',
     '{type = #ELLIPSE, radiusa = 30, radiusb = 10, color = $FFFF00}', 'Ellipse(40, 40, 30, 10, $FFFF00)'),
    ("a brush made a polygon, moved", 'DisplayBrush(5, 40, 40)',
     '{type = #POLYGON, vertices = {0, 0, 50, 0, 25, 40}, color = $00FFFF, y = 100020}',
     'Polygon(40, 60, {0, 0, 50, 0, 25, 40}, 3, $00FFFF)'),
    ("a picture part made a line", 'DisplayBGPicPart(8, 0, 0, 30, 20, 60, 60)',
     '{type = #LINE, x1 = 10, y1 = 10, x2 = 100, y2 = 50, color = $FF0000}', 'Line(10, 10, 100, 50, $FF0000)'),
    ("a box made a brush", 'Box(50, 50, 80, 40, $FFFF00)', '{type = #BRUSH, id = 5}', 'DisplayBrush(5, 50, 50)'),
    ("a text made a brush part", 'TextOut(10, 100, "Hi")',
     '{type = #BRUSHPART, id = 5, partx = 10, party = 5, partwidth = 20, partheight = 20}',
     'DisplayBrushPart(5, 10, 5, 10, 100, 20, 20)'),
    ("a vector path made a whole picture part", VECTOR_PATHS + 'DrawPath(1, 50, 50, $00FF00)\nx0, y0 = at()',
     '{type = #BGPICPART, id = 8}', 'DisplayBGPicPart(8, 0, 0, 60, 40, x0, y0)'),
    ("an anim made a brush", 'DisplayAnimFrame(6, 40, 40, 2)', '{type = #BRUSH, id = 5}',
     'DisplayBrush(5, 40, 40)'),
    ("a text object made a brush part, moved", 'DisplayTextObject(7, 40, 40)',
     '{type = #BRUSHPART, id = 5, partx = 0, party = 0, partwidth = 30, partheight = 20, x = 90}',
     'DisplayBrushPart(5, 0, 0, 90, 40, 30, 20)'),
    ("a circle made an anim at its first frame", 'Circle(100, 100, 20, $FFFFFF)', '{type = #ANIM, id = 6}',
     'DisplayAnimFrame(6, 100, 100, 1)'),
    ("a text made an anim at a frame", 'TextOut(10, 100, "Hi")', '{type = #ANIM, id = 6, frame = 2}',
     'DisplayAnimFrame(6, 10, 100, 2)'),
    ("a vector path made an anim", VECTOR_PATHS + 'DrawPath(1, 50, 50, $00FF00)\nx0, y0 = at()',
     '{type = #ANIM, id = 6}', 'DisplayAnimFrame(6, x0, y0, 1)'),
    ("a brush made a text object", 'DisplayBrush(5, 40, 40)', '{type = #TEXTOBJECT, id = 7}',
     'DisplayTextObject(7, 40, 40)'),
    ("an anim made a text object", 'DisplayAnimFrame(6, 40, 40, 2)', '{type = #TEXTOBJECT, id = 7}',
     'DisplayTextObject(7, 40, 40)'),
    ("a box made a path keeps its fill and colour", VECTOR_PATHS + 'SetFillStyle(#FILLNONE)\nBox(50, 50, 80, 40, $FFFF00)\n'
     'SetFillStyle(#FILLCOLOR)', '{type = #VECTORPATH, id = 3}',
     'SetFillStyle(#FILLNONE)\nDrawPath(3, 50, 50, $FFFF00)'),
    ("a text made a path in its colour", VECTOR_PATHS + 'SetFontColor($FF0000)\nTextOut(10, 100, "Hi")',
     '{type = #VECTORPATH, id = 1}', 'DrawPath(1, 10, 100, $FF0000)'),
    ("a brush made a path with stroke keys", VECTOR_PATHS + 'DisplayBrush(5, 40, 40)\nSetFillStyle(#FILLNONE, 5)',
     '{type = #VECTORPATH, id = 1, color = $00FFFF, linejoin = #JOINROUND}',
     'SetFillStyle(#FILLNONE, 5)\nSetLineJoin(#JOINROUND)\nDrawPath(1, 40, 40, $00FFFF)'),
    ("an anim made a path", VECTOR_PATHS + 'DisplayAnimFrame(6, 40, 40, 1)', '{type = #VECTORPATH, id = 3}',
     'DrawPath(3, 40, 40, $FFFFFF)'),
    ("a text object made a path", VECTOR_PATHS + 'DisplayTextObject(7, 40, 40)',
     '{type = #VECTORPATH, id = 1, color = $FF00FF}', 'DrawPath(1, 40, 40, $FF00FF)'),
    ("an anim given another anim starts at its first frame", 'DisplayAnimFrame(6, 40, 40, 2)\n'
     'CreateBrush(11, 32, 32, $FFFF00)\nCreateAnim(10, 11, 32, 32, 1, 1)', '{id = 10}',
     'DisplayAnimFrame(10, 40, 40, 1)'),
    ("a box made a text in a font by its id", 'Box(50, 50, 80, 40, $FFFF00)\nOpenFont(13, #SANS, 30)',
     '{type = #TEXTOUT, text = "Font", id = 13}', 'UseFont(13)\nTextOut(50, 50, "Font")'),
    ("a box printed in a font by its id", 'Box(50, 50, 80, 40, $FFFF00)\nOpenFont(13, #SERIF, 20)\nLocate(30, 60)',
     '{type = #PRINT, text = "Font", id = 13}', 'UseFont(13)\nLocate(30, 60)\nPrint("Font")'),
    ("a turned brush made a text keeps its turn", 'DisplayBrush(5, 100, 100)\nRotateLayer(2, 90)',
     '{type = #TEXTOUT, text = "Turned"}', 'TextOut(100, 100, "Turned")\nRotateLayer(2, 90)'),
    ("a turned text made an anim keeps its turn", 'TextOut(100, 100, "Hi")\nRotateLayer(2, 45)',
     '{type = #ANIM, id = 6}', 'DisplayAnimFrame(6, 100, 100, 1)\nRotateLayer(2, 45)'),
    ("an anim given its own type keeps its frame", 'DisplayAnimFrame(6, 40, 40, 2)\nSetLayerStyle(2, {x = 60})',
     '{type = #ANIM, y = 50}', 'DisplayAnimFrame(6, 60, 50, 2)'),
    ("a text object given another object", 'DisplayTextObject(7, 40, 40)\n'
     'CreateTextObject(12, "Another", {color = $00FF00})', '{id = 12}', 'DisplayTextObject(12, 40, 40)'),
]
PAIRS += [(name, SOURCES + drawing, style, fresh) for name, drawing, style, fresh in KIND_PAIRS]

# Changes refused: (name, drawing, style, error). The layer must stay as it was, pixel for
# pixel and in its style table.
REFUSED = [
    ("a brush made a text without its text", 'DisplayBrush(5, 40, 40)', '{type = #TEXTOUT}', 1014),
    ("a vector path printed without a text", VECTOR_PATHS + 'DrawPath(1, 50, 50, $00FF00)', '{type = #PRINT}', 1014),
    ("an anim made a circle without its radius", 'DisplayAnimFrame(6, 40, 40, 2)', '{type = #CIRCLE}', 1014),
    ("a text object made an arc without its angles", 'DisplayTextObject(7, 40, 40)',
     '{type = #ARC, radiusa = 10, radiusb = 5}', 1014),
    ("a brush made a polygon without vertices", 'DisplayBrush(5, 40, 40)', '{type = #POLYGON}', 1014),
    ("a text made a brush without its brush", 'TextOut(10, 100, "Hi")', '{type = #BRUSH}', 1014),
    ("an anim made a picture part without its picture", 'DisplayAnimFrame(6, 40, 40, 2)',
     '{type = #BGPICPART, partwidth = 10, partheight = 10}', 1014),
    ("a box made an anim without its anim", 'Box(50, 50, 80, 40, $FFFF00)', '{type = #ANIM, frame = 1}', 1014),
    ("a vector path made a text object without its object", VECTOR_PATHS + 'DrawPath(1, 50, 50, $00FF00)',
     '{type = #TEXTOBJECT}', 1014),
    ("a brush made a path without its path", 'DisplayBrush(5, 40, 40)', '{type = #VECTORPATH, color = $FF0000}',
     1014),
    ("a text made a path without its path", 'TextOut(10, 100, "Hi")', '{type = #VECTORPATH}', 1014),
    ("an anim made a video", 'DisplayAnimFrame(6, 40, 40, 2)', '{type = #VIDEO, id = 1}', 1055),
    ("a text object made a merged layer", 'DisplayTextObject(7, 40, 40)', '{type = 63}', 1055),
    ("a vector path made a video", VECTOR_PATHS + 'DrawPath(1, 50, 50, $00FF00)', '{type = #VIDEO}', 1055),
    ("a brush made a merged layer", 'DisplayBrush(5, 40, 40)', '{type = 63, id = 5}', 1055),
    ("a text made an anim of an unknown frame", 'TextOut(10, 100, "Hi")', '{type = #ANIM, id = 6, frame = 3}', 1094),
    ("a brush made an anim that does not exist", 'DisplayBrush(5, 40, 40)', '{type = #ANIM, id = 99}', 1176),
    ("a vector path made a text object that does not exist", VECTOR_PATHS + 'DrawPath(1, 50, 50, $00FF00)',
     '{type = #TEXTOBJECT, id = 99}', 1175),
    ("an anim made a brush that does not exist", 'DisplayAnimFrame(6, 40, 40, 2)', '{type = #BRUSH, id = 99}', 1174),
    ("a box made a brush part outside the brush", 'Box(50, 50, 80, 40, $FFFF00)',
     '{type = #BRUSHPART, id = 5, partx = 30, party = 0, partwidth = 20, partheight = 10}', 1218),
]


def refused_script(drawing, style):
    keys = ("type", "x", "y", "z", "name", "shadow", "transparency", "hidden", "rotate")
    shown = ' .. " " .. '.join([f'ToString(s.{k})' for k in keys] +
                               [f'GetAttribute(#LAYER, 2, #ATTR{a})' for a in ("WIDTH", "HEIGHT")])
    return (PRELUDE + SOURCES + drawing + '\nSetLayerStyle(2, {name = "kept", shadow = True, transparency = 30})\n'
            f'Function show()\n  Local s = GetLayerStyle(2)\n  Return({shown})\n'
            'EndFunction\nLocal before = show()\nsnap("before.png")\n'
            f'SetLayerStyle(2, {style})\nLocal e = GetLastError()\nsnap("changed.png")\n'
            'DebugPrint(e, show() = before, GetAttribute(#LAYER, 2, #ATTRWIDTH))\n')


def check_refused(case):
    name, drawing, style, code = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, refused_script(drawing, style))
        words = out.split()
        if rc or len(words) != 3 or words[:2] != [str(code), "1"]:
            return f"FAIL {name}: status {rc}, printed {out!r} (expected {code} 1 ...) {err}"
        before, changed = (read_png(os.path.join(folder, f)) for f in ("before.png", "changed.png"))
    bad = differing(before, changed)
    return f"FAIL {name}: {bad} pixels changed by a refused change" if bad else None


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
    ("a brush made a text in a colour with a transparency byte takes it as the layer's", """
DisplayBrush(1, 10, 100)
SetLayerStyle(2, {type = #TEXTOUT, text = "Ho", color = $80FF0000})
DebugPrint(GetLastError(), GetLayerStyle(2).type, GetLayerStyle(2).text, GetLayerStyle(2).transparency)
""", "0 9 Ho 128\n", 0),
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
try(2, {type = #PRINT})
try(2, {type = #VIDEO})
try(2, {type = #CIRCLE, radius = 0})
try(3, {type = #PRINT})
""", "1014 14 80\n1014 14 80\n1014 14 80\n1014 15 41\n0 31 21\n1014 14 80\n1014 14 80\n1014 9 16\n"
     "1014 14 80\n1014 14 80\n1055 14 80\n1055 14 80\n0 11 16\n", 0),
    ("a shape made another keeps its name, list place and effects", """
Box(50, 50, 80, 40, $FFFF00, {name = "shape"})
SetLayerStyle("shape", {shadow = True, transparency = 40})
LayerToBack("shape")
SetLayerStyle("shape", {type = #CIRCLE, radius = 10})
Local s = GetLayerStyle("shape")
DebugPrint(GetLastError(), s.type, GetAttribute(#LAYER, "shape", #ATTRWIDTH), s.z, s.shadow, s.transparency, s.x,
           s.y, GetLayerStyle(2).type)
""", "0 15 21 1 1 40 50 50 3\n", 0),
    ("a layer changed through every group keeps its name, list place and effects", SOURCES + VECTOR_PATHS + """
DisplayBrush(5, 40, 40, {name = "kept"})
Box(200, 10, 20, 20, $FFFFFF)
SetLayerStyle("kept", {shadow = True, shadowsize = 3, border = True, bordersize = 2, transparency = 40,
                       filters = {{name = "invert"}}, hidden = True})
Function show(style)
  SetLayerStyle("kept", style)
  Local s = GetLayerStyle("kept")
  DebugPrint(GetLastError(), s.type, s.z, s.shadow, s.shadowsize, s.border, s.bordersize, s.transparency,
             s.hidden, s.filters[0].name, ListItems(s.filters), GetLayerStyle(3).type)
EndFunction
show({type = #TEXTOUT, text = "text"})
show({type = #ANIM, id = 6})
show({type = #VECTORPATH, id = 1})
show({type = #TEXTOBJECT, id = 7})
show({type = #PRINT, text = "printed"})
show({type = #BGPICPART, id = 8})
show({type = #CIRCLE, radius = 5})
show({type = #BRUSH, id = 5})
""", "".join(f"0 {t} 2 1 3 1 2 40 1 invert 1 14\n" for t in (9, 4, 49, 8, 11, 13, 15, 3)), 0),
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
try({type = #BOX, sizex = 0})
try({id = 1, linejoin = #JOINROUND})
""", "1393 49 62\n1394 49 62\n1531 49 62\n1189 49 62\n1055 49 62\n1055 49 62\n0 49 62\n", 0),
]


def check_case(case):
    name, script, expected, status = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, PRELUDE + script)
    return compare_run(name, rc, status, out, expected, err)


def check(item):
    kind, case = item
    return {"pair": check_pair, "case": check_case, "refused": check_refused}[kind](case)


def main():
    return run_case_table([("pair", p) for p in PAIRS] + [("case", c) for c in CASES] +
                          [("refused", r) for r in REFUSED], check)


if __name__ == "__main__":
    sys.exit(main())
