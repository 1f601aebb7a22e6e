#!/usr/bin/env python3
"""Layer styles through the real glimmerix program under SDL's dummy driver.

usage: run_layer_style.py <glimmerix> <display/layers_lib.cpp> [--regenerate]

Output cases run a script that turns errors into return values (ExitOnError(False))
and prints what it reads back; report cases let an error end the run and look for its
message. The row case calls every row of the "layers" command table (read from the
source) and fails on a row that answers "Unimplemented command!". Picture cases save
display 1 as PNG and compare it pixel for pixel with golden/; --regenerate writes the
golden pictures anew (look at them before committing).
"""
import math
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "graphics_cmds"))
from gxtest.case_table import compare_run, run_case_table  # noqa: E402
from gxtest.display_scripts import run_display_script  # noqa: E402
from png_pixels import read_png  # noqa: E402

GLIMMERIX = sys.argv[1]
LAYERS_LIB = sys.argv[2]
REGENERATE = "--regenerate" in sys.argv[3:]

# Layer 1 shows brush 1 (50 x 100 red), layer 2 brush 2 (20 x 20 white); display 1 is
# small to keep the runs quick.
PRELUDE = """@DISPLAY {Width = 320, Height = 240}
EnableLayers()
CreateBrush(1, 50, 100, $FF0000)
CreateBrush(2, 20, 20, $FFFFFF)
InsertLayer(0, #BRUSH, 1, 10, 10)
InsertLayer(0, #BRUSH, 2, 100, 10)
Function filters(l)
  Local s = GetLayerStyle(l)
  Local t = ""
  For Local i = 0 To ListItems(s.filters) - 1 Do t = t .. s.filters[i].name .. " "
  Return(t)
EndFunction
ExitOnError(False)
"""

NAME200 = "L" * 200

# (name, script, expected output, exit status)
CASES = [
    ("GetLayerStyle: a group's or an unknown name fails with 1369; a selected brush reads the display's layers", """
GroupLayer("g", 1, 2)
GetLayerStyle("g")
DebugPrint("group", GetLastError())
GetLayerStyle("nosuch")
DebugPrint("unknown", GetLastError())
CreateBrush(5, 40, 40)
SelectBrush(5)
Local s = GetLayerStyle(2)
DebugPrint("brush", GetLastError(), s.x, s.id)
EndSelect()
DisableLayers()
GetLayerStyle(1)
DebugPrint("off", GetLastError())
""", "group 1369\nunknown 1369\nbrush 0 100 2\noff 1078\n", 0),

    ("an empty table changes nothing; levels clamp; a repeated value is no change", """
SetLayerStyle(1, {})
Local s = GetLayerStyle(1)
DebugPrint(GetLastError(), s.transparency, s.x, s.y, s.rotate, s.hidden, s.shadow, s.border, s.type, s.z)
SetLayerStyle(1, {transparency = 300})
DebugPrint(GetLastError(), GetLayerStyle(1).transparency)
SetLayerStyle(1, {transparency = "50%", tint = 128, tintcolor = $00FF00})
s = GetLayerStyle(1)
DebugPrint(s.transparency, s.tint, s.tintcolor, filters(1))
""", "0 0 10 10 0 0 0 0 3 1\n0 255\n127 128 65280 tint \n", 0),

    ("geometry: bad matrices and scales are refused, sizes keep the aspect ratio", """
SetLayerStyle(1, {transform = {1, 0, 0, 0}})
DebugPrint("matrix", GetLastError())
SetLayerStyle(1, {scalex = 0})
DebugPrint("scalex", GetLastError())
SetLayerStyle(1, {width = -5})
DebugPrint("negative", GetLastError())
SetLayerStyle(1, {width = 100000, height = 200})
Local s = GetLayerStyle(1)
DebugPrint("aspect", GetLastError(), s.width, s.height, s.scalex, s.scaley,
           GetAttribute(#LAYER, 1, #ATTRWIDTH), GetAttribute(#LAYER, 1, #ATTRHEIGHT))
ScaleLayer(2, "50%", "50%")
s = GetLayerStyle(2)
DebugPrint("percent", s.width, s.height, s.scalex, s.scaley)
RotateLayer(2, 370)
DebugPrint("rotate", GetLayerStyle(2).rotate)
TransformLayer(2, 2, 0, 0, 3)
s = GetLayerStyle(2)
DebugPrint("transform", s.transform[0], s.transform[3], s.rotate, s.scalex)
SetLayerStyle(2, {anchorx = 2})
DebugPrint("anchor", GetLastError())
SetLayerStyle(2, {x = 100000, y = 100010})
DebugPrint("moved", GetLayerStyle(2).x, GetLayerStyle(2).y)
""", "matrix 1055\nscalex 1218\nnegative 1218\naspect 0 100 200 2 2 100 200\npercent 0 0 0.5 0.5\n"
     "rotate 10\ntransform 2 3 0 1\nanchor 1055\nmoved 100 20\n", 0),

    ("filters: a new entry keeps the others, lists read back in slot order", """
SetLayerFilter(1, {{name = "sepiatone"}})
SetLayerStyle(1, {filters = {{name = "BLUR"}}})
DebugPrint(GetLastError(), filters(1), GetLayerStyle(1).filters[0].args[0])
SetLayerStyle(1, {filters = {{name = "blur", disable = 1}}})
DebugPrint(filters(1))
SetLayerStyle(1, {filters = {{args = {1}}}})
DebugPrint("no name", GetLastError(), filters(1))
SetLayerStyle(1, {filters = {{name = "nosuch"}}})
DebugPrint("unknown", GetLastError())
SetLayerFilter(1, 1)
DebugPrint("one", GetLastError())
SetLayerStyle(1, {tint = 200})
SetLayerFilter(1, 0)
DebugPrint("cleared", GetLastError(), "[" .. filters(1) .. "]", GetLayerStyle(1).tint)
""", "0 blur sepiatone  5\nsepiatone \nno name 1445 sepiatone \nunknown 1444\none 1055\ncleared 0 [] 0\n", 0),

    # The list's errors are returned, so that the script sees them as the command's;
    # the filters set before stay.
    ("filters: a field of the wrong type is the command's error; the layer keeps its filters", """
SetLayerFilter(1, {{name = "sepiatone"}})
Function try(f)
  SetLayerStyle(1, {filters = {f}})
  Return(GetLastError())
EndFunction
DebugPrint("disable", try({name = "invert", disable = "x"}), try({name = "invert", disable = {}}))
DebugPrint("name", try({name = {}}), try({name = "nosuch"}))
DebugPrint("priority", try({name = "invert", priority = "high"}))
DebugPrint("argument", try({name = "gamma", args = {"x"}}), try({name = "contrast", args = {1, {}}}))
DebugPrint("kept", filters(1))
DebugPrint("percent", try({name = "solarize", args = {"50%"}}), filters(1))
DebugPrint("disabled", try({name = "solarize", disable = 1, priority = "x"}), filters(1))
""", "disable 1189 1189\nname 1247 1444\npriority 1189\nargument 1189 1189\nkept sepiatone \n"
     "percent 0 sepiatone solarize \ndisabled 0 sepiatone \n", 0),

    ("shadows and borders by command and by style", """
SetLayerShadow(1, 1, $80000000, 0.5)
DebugPrint("radius", GetLastError(), GetLayerStyle(1).shadow)
SetLayerShadow(1, True, $40FF0000, 3, 6, #SHDWSOUTH)
Local s = GetLayerStyle(1)
DebugPrint("shadow", GetLastError(), s.shadow, s.shadowsize, s.shadowdir, s.shadowradius, s.shadowsigma)
SetLayerBorder(1, 1, $0000FF, 0)
DebugPrint("border size", GetLastError())
SetLayerBorder(1, 1, $0000FF)
s = GetLayerStyle(1)
DebugPrint("border", s.border, s.bordercolor, s.bordersize, s.edgesize)
SetLayerStyle(1, {border = 0, shadow = 0})
s = GetLayerStyle(1)
DebugPrint("off", s.border, s.shadow, HaveItem(s, "shadowsize"))
SetLayerStyle(1, {shadow = 1, shadowradius = 0})
DebugPrint("style radius", GetLastError())
""", "radius 1055 0\nshadow 0 1 6 4 3 1\nborder size 1055\nborder 1 255 2 2\noff 0 0 0\nstyle radius 1055\n", 0),

    ("a group applies to each member; an error on the third leaves the first two changed", """
InsertLayer(0, #BRUSH, 2, 200, 10)
MergeLayers(3, {autohide = False})
GroupLayer("g", 1, 2, 4)
SetLayerStyle("g", {rotate = 30})
DebugPrint(GetLastError(), GetLayerStyle(1).rotate, GetLayerStyle(2).rotate, GetLayerStyle(4).rotate)
SetLayerTransparency("g", 128)
DebugPrint(GetLastError(), GetLayerStyle(1).transparency, GetLayerStyle(4).transparency)
SetLayerStyle(1, {hidden = 1}, 2, {hidden = 1}, 3)
DebugPrint("odd", GetLastError(), GetLayerStyle(1).hidden, GetLayerStyle(2).hidden)
""", "1673 30 30 0\n0 128 128\nodd 1140 1 1\n", 0),

    ("a 200-byte name survives re-creating the layer from another brush", f"""
SetLayerName(1, "{NAME200}")
SetLayerStyle("{NAME200}", {{id = 2}})
Local s = GetLayerStyle("{NAME200}")
DebugPrint(GetLastError(), LayerExists("{NAME200}"), StrLen(s.name), s.id, s.z,
           GetAttribute(#LAYER, 1, #ATTRWIDTH))
SetLayerStyle(1, {{partx = 2, party = 2, partwidth = 5, partheight = 6}})
s = GetLayerStyle(1)
DebugPrint(GetLastError(), s.type, s.partx, s.partwidth, StrLen(s.name))
SetLayerStyle(1, {{type = #BRUSH}})
DebugPrint("type", GetLastError())
SetLayerStyle(1, {{type = #VIDEO}})
DebugPrint("video", GetLastError())
""", f"0 1 200 2 1 20\n0 12 2 5 200\ntype 1014\nvideo 1055\n", 0),

    ("merging: refusals, and the merged layer", """
MergeLayers(1, 1)
DebugPrint("twice", GetLastError())
HideLayer(2)
MergeLayers(2)
DebugPrint("hidden", GetLastError())
ShowLayer(2)
MergeLayers(1, 2)
DebugPrint("merged", GetLastError(), GetLayerStyle(3).type, GetLayerStyle(1).hidden, GetLayerStyle(2).hidden)
MergeLayers(3)
DebugPrint("again", GetLastError())
ScaleLayer(3, 10, 10)
DebugPrint("scale", GetLastError())
SetLayerStyle(3, {refresh = 1})
RefreshLayer(3)
DebugPrint("refresh", GetLastError())
RenderLayer(3)
DebugPrint("render", GetLastError(), GetLayerStyle(3).type)
""", "twice 1055\nhidden 1055\nmerged 0 63 1 1\nagain 1673\nscale 1673\nrefresh 0\nrender 0 3\n", 0),

    ("rendering, video and palette rows", """
TextOut(10, 150, "Hi")
Local n = 3
DebugPrint("text", GetLayerStyle(n).type, GetLayerStyle(n).text)
SetLayerStyle(n, {text = "Ho"})
DebugPrint("retext", GetLastError(), GetLayerStyle(n).text)
RenderLayer(n)
DebugPrint("render", GetLastError(), GetLayerStyle(n).type, HaveItem(GetLayerStyle(n), "text"))
PlayLayer(1)
DebugPrint("play", GetLastError())
SeekLayer(1, 10)
DebugPrint("seek", GetLastError())
SetLayerVolume(1, "50%")
DebugPrint("volume", GetLastError())
SetLayerPen(1, 1, $FF)
DebugPrint("pen", GetLastError())
GetLayerPen(1, 1)
DebugPrint("get pen", GetLastError())
SetLayerStyle(1, {drawpen = 2})
DebugPrint("drawpen", GetLastError())
""", "text 9 Hi\nretext 0 Ho\nrender 0 3 0\nplay 1515\nseek 1515\nvolume 1515\npen 1644\nget pen 1644\ndrawpen 1644\n", 0),
]

# Clip regions, transforms and colours of text and shape layers.
CASES += [
    ("clipregion: a region clips a layer, -1 removes it, an unknown one is refused", """
CreateClipRegion(1, #BOX, 20, 20, 20, 30)
SetLayerStyle(1, {clipregion = 1})
DebugPrint("set", GetLastError(), GetLayerStyle(1).clipregion)
RotateLayer(2, 45)
SetLayerStyle(2, {clipregion = 1})
DebugPrint("turned", GetLastError(), GetLayerStyle(2).clipregion)
RotateLayer(2, 10)
SetLayerStyle(2, {clipregion = -1})
DebugPrint("removed", GetLastError(), GetLayerStyle(2).clipregion)
SetLayerStyle(1, {clipregion = 9})
DebugPrint("missing", GetLastError(), GetLayerStyle(1).clipregion)
""", "set 0 1\nturned 0 1\nremoved 0 -1\nmissing 1215 1\n", 0),

    ("text and shape layers: transforms show, a text colour changes in place", """
TextOut(10, 150, "Hi")
; the text turns as a brush of its size does
CreateBrush(9, GetAttribute(#LAYER, 3, #ATTRWIDTH), GetAttribute(#LAYER, 3, #ATTRHEIGHT))
InsertLayer(0, #BRUSH, 9, 0, 0)
RotateLayer(3, 90)
RotateLayer(4, 90)
DebugPrint("turned", GetLastError(), GetAttribute(#LAYER, 3, #ATTRWIDTH) = GetAttribute(#LAYER, 4, #ATTRWIDTH),
           GetAttribute(#LAYER, 3, #ATTRHEIGHT) = GetAttribute(#LAYER, 4, #ATTRHEIGHT),
           GetAttribute(#LAYER, 3, #ATTRWIDTH) <> GetAttribute(#LAYER, 3, #ATTRHEIGHT))
RemoveLayer(4)
SetLayerStyle(3, {color = $00FF00})
DebugPrint("color", GetLastError(), GetLayerStyle(3).type, GetLayerStyle(3).text)
SetLayerStyle(3, {color = $80FF0000})
DebugPrint("level", GetLastError(), GetLayerStyle(3).transparency)
Box(200, 100, 30, 20, $FFFF00)
ScaleLayer(4, 60, 40)
DebugPrint("box", GetLastError(), GetAttribute(#LAYER, 4, #ATTRWIDTH), GetAttribute(#LAYER, 4, #ATTRHEIGHT))
SetLayerStyle(4, {color = $FF0000})
DebugPrint("box color", GetLastError())
SetFillStyle(#FILLGRADIENT, #LINEAR, $FF0000, $0000FF)
Box(200, 150, 30, 20)
SetLayerStyle(5, {color = $00FF00})
DebugPrint("gradient color", GetLastError())
""", "turned 0 1 1 1\ncolor 0 9 Hi\nlevel 0 128\nbox 0 60 40\nbox color 0\ngradient color 0\n", 0),
]

# Report cases: (name, script, text the report must hold); the error ends the run.
REPORTS = [
    ("a filter entry without a name names its field",
     "ExitOnError(True)\nSetLayerStyle(1, {filters = {{args = {1}}}})\n", "Missing filter name in table field 0!"),
    ("filter arguments that are not a table are raised even without ExitOnError",
     "SetLayerStyle(1, {filters = {{name = \"blur\", args = 5}}})\nDebugPrint(\"went on\")\n",
     "Table expected in argument 2!"),
]

# The border of an opaque picture is its rectangle grown by the border size, with square
# corners; turned by 30 degrees it is that box turned with the picture. Points of the
# turned 60 x 20 picture with a border of 6 (its own coordinates) and what they show:
# "W" the picture, "g" the border (the corner points lie farther from the picture than
# a rounded border of the size reaches), "." the background.
TURN = 30
TURNED_POINTS = [((1, 1), "W"), ((59, 19), "W"), ((30, 10), "W"), ((59, 1), "W"), ((1, 19), "W"),
                 ((-3, 10), "g"), ((63, 10), "g"), ((30, -3), "g"), ((30, 23), "g"),
                 ((-4.5, -4.5), "g"), ((64.5, -4.5), "g"), ((64.5, 24.5), "g"), ((-4.5, 24.5), "g"),
                 ((-9, 10), "."), ((69, 10), "."), ((30, -9), "."), ((30, 29), "."),
                 ((-7.5, -7.5), "."), ((67.5, -7.5), "."), ((67.5, 27.5), "."), ((-7.5, 27.5), ".")]


def turned_pixel(point, left, top, width=60, height=20, degrees=TURN):
    """The display pixel showing a point of the turned picture whose bounding box starts at
    left, top: the turn about the picture's origin, shifted so its box starts at 0, 0."""
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    turn = lambda x, y: (c * x + s * y, -s * x + c * y)  # noqa: E731
    corners = [turn(x, y) for x, y in ((0, 0), (width, 0), (width, height), (0, height))]
    tx, ty = turn(*point)
    return (left + math.floor(tx - min(x for x, _ in corners)), top + math.floor(ty - min(y for _, y in corners)))


def border_case():
    script = """CreateLayer(100, 100, 10, 10, {color = $FFFFFF})
SetLayerBorder(3, True, $00FF00, 3)
Local bg = ReadPixel(300, 230)
Local green, white, other, x0, y0, x1, y1 = 0, 0, 0, 1000, 1000, -1, -1
For Local y = 85 To 124
  For Local x = 85 To 124
    Local c = ReadPixel(x, y)
    If c = $00FF00
      green = green + 1
      x0, y0, x1, y1 = Min(x0, x), Min(y0, y), Max(x1, x), Max(y1, y)
    ElseIf c = $FFFFFF
      white = white + 1
    ElseIf c <> bg
      other = other + 1
    EndIf
  Next
Next
DebugPrint("plain", green, white, other, x0, y0, x1, y1, ReadPixel(100, 100) = $FFFFFF, ReadPixel(109, 109) = $FFFFFF)
CreateLayer(150, 150, 60, 20, {color = $FFFFFF})
SetLayerBorder(4, True, $00FF00, 6)
RotateLayer(4, %d)
Local left, top = GetAttribute(#LAYER, 4, #ATTRXPOS), GetAttribute(#LAYER, 4, #ATTRYPOS)
Function shows(x, y)
  Local c = ReadPixel(left + x, top + y)
  If c = $FFFFFF Then Return("W")
  If c = $00FF00 Then Return("g")
  If c = bg Then Return(".")
  Return("?")
EndFunction
DebugPrint("turned", GetLastError())
Local s = ""
""" % TURN
    expect = ""
    for point, what in TURNED_POINTS:
        x, y = turned_pixel(point, 0, 0)
        script += f"s = s .. shows({x}, {y})\n"
        expect += what
    script += "DebugPrint(s)\n"
    return ("an opaque layer's border is its rectangle grown by the size; turned, the box turned with it",
            script, f"plain 156 100 0 97 97 112 112 1 1\nturned 0\n{expect}\n", 0)


# A 16 x 16 brush with four coloured quarters, so that every filter shows.
QUARTERS = """CreateBrush(3, 16, 16, $FF0000)
CreateBrush(4, 8, 8, $00FF00)
CreateBrush(5, 8, 8, $2040C0)
SelectBrush(3)
DisplayBrush(4, 8, 0)
DisplayBrush(5, 0, 8)
DisplayBrush(2, 8, 8, {width = 8, height = 8})
EndSelect()
"""
FILTER_NAMES = ["blur", "charcoal", "contrast", "edge", "emboss", "gamma", "grayscale", "invert", "modulate",
                "monochrome", "oilpaint", "pixelate", "sepiatone", "sharpen", "solarize", "swirl", "tint",
                "waterripple", "xflip", "yflip", "quantize"]
EACH_FILTER = QUARTERS + "".join(
    f'InsertLayer(0, #BRUSH, 3, {12 + (i % 7) * 24}, {130 + (i // 7) * 24})\n'
    f'SetLayerFilter({3 + i}, {{{{name = "{f}"}}}})\n'
    for i, f in enumerate(FILTER_NAMES))
DECORATED = """InsertLayer(0, #BRUSH, 2, 230, 60)
SetLayerStyle(3, {rotate = 30, shadow = True, shadowcolor = $0000FFFF, shadowsize = 6, shadowradius = 1,
                  border = True, bordercolor = $FFFF00, bordersize = 2})
"""
MERGED = """SetLayerTransparency(2, 128)
SetLayerStyle(1, {x = 90, y = 5})
MergeLayers(1, 2, {name = "m"})
SetLayerStyle("m", {x = 200, y = 150, border = True, bordercolor = $00FF00})
"""

TURNED = """CreateClipRegion(1, #BOX, 20, 20, 30, 40)
SetLayerStyle(1, {clipregion = 1})
SetFontColor($00FFFF)
TextOut(150, 60, "Turned")
RotateLayer(3, 45)
SetLayerStyle(3, {color = $FF00FF})
Box(240, 150, 40, 20, $FFFF00)
RotateLayer(4, 30)
"""

# (name, script, golden file)
PICTURES = [
    ("a clipped layer, a turned and recoloured text and a turned box", TURNED, "turned.png"),
    ("each filter on a layer", EACH_FILTER, "filters.png"),
    ("a rotated layer with shadow and border", DECORATED, "decorated.png"),
    ("a merged layer moved and bordered", MERGED, "merged.png"),
]
CASES.append(border_case())


def check_case(case):
    name, script, expected, status = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, PRELUDE + script)
    return compare_run(name, rc, status, out, expected, err)


def check_report(case):
    name, script, text = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, PRELUDE + script + 'DebugPrint("not reached")\n')
    if rc == 0 or "not reached" in out or text not in out + err:
        return f"FAIL {name}: status {rc}, output {out!r} {err!r}, expected {text!r}"
    return None


def layer_rows():
    """The command names of the "layers" table, in table order."""
    with open(LAYERS_LIB, encoding="utf-8") as f:
        source = f.read()
    table = source[source.index("kLayersCommands[]"):]
    table = table[:table.index("{nullptr, nullptr}")]
    return re.findall(r'\{"(\w+)", (\w+)\}', table)


# Rows that the frame work builds; they answer "Unimplemented command!" until it lands and
# are not called here.
FRAME_ROWS = {"SelectLayer", "ModifyLayerFrames", "NextFrame"}
RESTORE = "InsertLayer(0, #BRUSH, 1, 10, 10)\nInsertLayer(0, #BRUSH, 2, 100, 10)\n"
VIDEO_ROWS = {"PlayLayer", "StopLayer", "PauseLayer", "ResumeLayer", "SeekLayer", "SetLayerVolume"}

# One call per row with arguments its argument checks accept (an error it returns is
# printed, an error it raises ends the script), and what runs after it.
ROW_CALLS = {
    "Undo": ("Undo(#BRUSH, 99)", ""),
    "EnableLayers": ("EnableLayers()", ""),
    "DisableLayers": ("DisableLayers()", "EnableLayers()\n"),
    "SwapLayers": ("SwapLayers(1, 2)", ""),
    "InsertLayer": ("InsertLayer(0, #BRUSH, 1, 5, 5)", ""),
    "ShowLayer": ("ShowLayer(1)", ""),
    "HideLayer": ("HideLayer(3)", ""),
    "RemoveLayer": ("RemoveLayer(3)", ""),
    "SetLayerTransparency": ("SetLayerTransparency(1, 0)", ""),
    "SetLayerLight": ("SetLayerLight(1, $FFFFFF, 0)", ""),
    "SetLayerTint": ("SetLayerTint(1, $FFFFFF, 0)", ""),
    "AddMove": ("mv = AddMove(Nil, #LAYER, 1, 10, 10)", ""),
    "ClearMove": ("ClearMove(mv)", ""),
    "DoMove": ("DoMove(mv)", ""),
    "FreeLayers": ("FreeLayers()", RESTORE),
    "SetLayerName": ("SetLayerName(1, \"one\")", ""),
    "Collision": ("Collision(#BOX, 0, 0, 1, 1, 0, 0, 1, 1)", ""),
    "DumpLayers": ("DumpLayers()", ""),
    "ScaleLayer": ("ScaleLayer(1, 50, 100)", ""),
    "RotateLayer": ("RotateLayer(1, 0)", ""),
    "SetLayerStyle": ("SetLayerStyle(1, {})", ""),
    "GetLayerStyle": ("GetLayerStyle(1)", ""),
    "TransformLayer": ("TransformLayer(1, 1, 0, 0, 1)", ""),
    "SetLayerAnchor": ("SetLayerAnchor(1, 0, 0)", ""),
    "LayerExists": ("LayerExists(\"one\")", ""),
    "SetLayerZPos": ("SetLayerZPos(1, 2)", ""),
    "TranslateLayer": ("TranslateLayer(1, 0, 0)", ""),
    "CreateLayer": ("CreateLayer(0, 0, 10, 10)", ""),
    "GetLayerAtPos": ("GetLayerAtPos(0, 0)", ""),
    "SetLayerShadow": ("SetLayerShadow(1, 0)", ""),
    "SetLayerFilter": ("SetLayerFilter(1, 0)", ""),
    "SetLayerBorder": ("SetLayerBorder(1, 0)", ""),
    "LayerToFront": ("LayerToFront(1)", ""),
    "LayerToBack": ("LayerToBack(1)", ""),
    "PlayLayer": ("PlayLayer(1)", ""),
    "StopLayer": ("StopLayer(1)", ""),
    "PauseLayer": ("PauseLayer(1)", ""),
    "ResumeLayer": ("ResumeLayer(1)", ""),
    "SeekLayer": ("SeekLayer(1, 0)", ""),
    "SetLayerVolume": ("SetLayerVolume(1, 64)", ""),
    "RemoveLayers": ("RemoveLayers()", RESTORE),
    "SetLayerPalette": ("SetLayerPalette(1, 1)", ""),
    "SetLayerPen": ("SetLayerPen(1, 1, 0)", ""),
    "GetLayerPen": ("GetLayerPen(1, 1)", ""),
    "SetLayerTransparentPen": ("SetLayerTransparentPen(1, 0)", ""),
    "SetLayerDepth": ("SetLayerDepth(1, 8)", ""),
    "CopyLayer": ("CopyLayer(1, 0)", ""),
    "GroupLayer": ("GroupLayer(\"g\", 1)", ""),
    "UngroupLayer": ("UngroupLayer(1)", ""),
    "GetLayerGroups": ("GetLayerGroups()", ""),
    "GetLayerGroupMembers": ("GetLayerGroupMembers(\"nosuch\")", ""),
    "LayerGroupExists": ("LayerGroupExists(\"g\")", ""),
    "MergeLayers": ("MergeLayers(1, 2)", ""),
    "RefreshLayer": ("RefreshLayer(1)", ""),
    "RenderLayer": ("RenderLayer(1)", ""),
}


def check_rows(_):
    rows = [name for name, _ in layer_rows()]
    if len(rows) < 50:
        return f"FAIL rows: only {len(rows)} rows read from {LAYERS_LIB}"
    missing = [name for name in rows if name not in ROW_CALLS and name not in FRAME_ROWS]
    if missing:
        return f"FAIL rows: no call for {missing}"
    script = "Local mv\n" + "".join(f'{ROW_CALLS[name][0]}\nDebugPrint("row {name}", GetLastError())\n'
                                     f'{ROW_CALLS[name][1]}' for name in rows if name not in FRAME_ROWS)
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, PRELUDE + script)
    answers = dict(line.split(" ")[1:3] for line in out.splitlines() if line.startswith("row "))
    problems = [f"{name} did not run" for name in rows if name not in answers and name not in FRAME_ROWS]
    problems += [f"{name} answers 1001" for name, code in answers.items() if code == "1001"]
    problems += [f"{name} answers {answers.get(name)}, expected 1515" for name in VIDEO_ROWS
                 if answers.get(name) != "1515"]
    if rc or problems:
        return f"FAIL rows: status {rc}\n  " + "\n  ".join(problems) + f"\n{out}{err}"
    return None


def compare_with_golden(name, path, golden):
    """None when the PNG at path holds the pixels of golden/<golden> (written anew from it
    with --regenerate), else the failure."""
    golden_path = os.path.join(HERE, "golden", golden)
    if REGENERATE:
        shutil.copyfile(path, golden_path)
    width, height, got = read_png(path)
    gw, gh, want = read_png(golden_path)
    if (gw, gh) != (width, height):
        return f"FAIL {name}: {width} x {height}, golden {gw} x {gh}"
    bad = sum(1 for y in range(gh) for x in range(gw) if (got[y][x] ^ want[y][x]) & 0xFFFFFF)
    return f"FAIL {name}: {bad} pixels differ from golden/{golden}" if bad else None


def check_picture(case):
    name, script, golden = case
    with tempfile.TemporaryDirectory() as folder:
        save = 'SaveSnapshot("snap.png", #SNAPDISPLAY, #IMGFMT_PNG)\nDebugPrint(GetLastError())\n'
        rc, out, err = run_display_script(GLIMMERIX, folder, PRELUDE + script + save)
        if not out.endswith("0\n"):
            return f"FAIL {name}: status {rc}, printed {out!r} {err}"
        return compare_with_golden(name, os.path.join(folder, "snap.png"), golden)


def check_layer_scale(_):
    """The display of scripts/layerscale.gxs at 150%: its picture (240 x 180) holds the
    layers drawn again at the scale, as golden/layerscale.png (also the window's pixels
    in the X test)."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(HERE, "scripts", "layerscale.gxs"), encoding="utf-8") as f:
            rc, out, err = run_display_script(GLIMMERIX, folder, f.read())
        if rc or out != "2 240 180 20\n0\n":
            return f"FAIL layer scale: status {rc}, printed {out!r} {err}"
        return compare_with_golden("layer scale", os.path.join(folder, "snap.png"), "layerscale.png")


RESIZED = """@DISPLAY {Width = 160, Height = 120, Color = $203040, ScaleWidth = 240, ScaleHeight = 180,
          ScaleMode = #SCALEMODE_LAYER}
ExitOnError(False)
CreateBrush(1, 20, 10, $FF0000)
DisplayBrush(1, 10, 10)
RotateLayer(1, 90)
ChangeDisplaySize(320, 240)
DebugPrint(GetLastError(), GetAttribute(#DISPLAY, 1, #ATTRWIDTH), GetAttribute(#DISPLAY, 1, #ATTRSCALEWIDTH))
SaveSnapshot("double.png", #SNAPDISPLAY, #IMGFMT_PNG)
ChangeDisplaySize(160, 120)
DebugPrint(GetLastError(), GetAttribute(#DISPLAY, 1, #ATTRWIDTH), GetAttribute(#DISPLAY, 1, #ATTRSCALEWIDTH))
SaveSnapshot("plain.png", #SNAPDISPLAY, #IMGFMT_PNG)
"""


def check_layer_scale_resized(_):
    """A window resized to twice and back to the picture's size: the picture and its
    turned layer follow (red where the layer lands at each scale, not beside it)."""
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, RESIZED)
        if rc or out != "0 320 320\n0 160 160\n":
            return f"FAIL resized layer scale: status {rc}, printed {out!r} {err}"
        shots = [read_png(os.path.join(folder, f)) for f in ("double.png", "plain.png")]
    sizes = [(w, h) for w, h, _ in shots]
    if sizes != [(320, 240), (160, 120)]:
        return f"FAIL resized layer scale: snapshots of {sizes}"
    # The 20 x 10 brush turned a quarter about its corner at (10, 10) covers x 10..19
    # above y 10; at twice the scale x 20..39 above y 20.
    red = [rows[y][x] & 0xFFFFFF for (_, _, rows), (x, y) in zip(shots, [(30, 10), (15, 5)])]
    beside = [rows[y][x] & 0xFFFFFF for (_, _, rows), (x, y) in zip(shots, [(50, 10), (25, 5)])]
    if red != [0xFF0000, 0xFF0000] or beside != [0x203040, 0x203040]:
        return f"FAIL resized layer scale: layer pixels {red}, beside it {beside}"
    return None


def check(item):
    kind, case = item
    return {"case": check_case, "report": check_report, "rows": check_rows, "picture": check_picture,
            "scale": check_layer_scale, "resized": check_layer_scale_resized}[kind](case)


def main():
    items = [("case", c) for c in CASES] + [("report", r) for r in REPORTS] + [("rows", None)]
    items += [("picture", p) for p in PICTURES] + [("scale", None), ("resized", None)]
    return run_case_table(items, check)


if __name__ == "__main__":
    sys.exit(main())
