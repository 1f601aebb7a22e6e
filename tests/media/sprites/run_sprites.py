#!/usr/bin/env python3
"""Sprites and moving objects through the real glimmerix program.

usage: run_sprites.py <glimmerix>

Each case runs a script in a fresh folder under SDL's dummy video driver; display 1
(640 x 480, black) leaves display1.ppm with what its window showed when it closed. A case
gives the lines the script must print and pixels of that snapshot ((x, y) -> RGB).
"""
import concurrent.futures
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import pixel_at, read_ppm, run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]

# Brushes 1 red, 2 blue (40 x 40), 3 a green picture area of 200 x 200 drawn at 0, 0;
# sprites 1 and 2 of brushes 1 and 2. strip(id, n): n squares of 32 x 32 in a row,
# square k coloured $RR0000 with RR = k * 40. att(s, a) is a sprite attribute.
PRELUDE = """
ExitOnError(False)
CreateBrush(1, 40, 40, $FF0000)
CreateBrush(2, 40, 40, $0000FF)
CreateBrush(3, 200, 200, $00FF00)
DisplayBrush(3, 0, 0)
CreateSprite(1, #BRUSH, 1)
CreateSprite(2, #BRUSH, 2)
Function strip(id, n)
  Local t = {}
  For yy = 0 To 31
    For xx = 0 To n * 32 - 1
      t[yy * n * 32 + xx] = $FF000000 + (Int(xx / 32) + 1) * 40 * $10000
    Next
  Next
  RGBArrayToBrush(id, t, n * 32, 32)
EndFunction
Function att(s, a)
  Return(GetAttribute(#SPRITE, s, a))
EndFunction
Function err(ok)
  DebugPrint(GetLastError())
EndFunction
"""

RED, BLUE, GREEN, BLACK = 0xFF0000, 0x0000FF, 0x00FF00, 0x000000

CASES = [
    ("sprites over the picture in z-order, moved down, taken off", """
DisplaySprite(1, 10, 10)
DisplaySprite(2, 30, 30)
DebugPrint(att(1, #ATTRZPOS), att(2, #ATTRZPOS), GetAttribute(#DISPLAY, 0, #ATTRSPRITES))
SetSpriteZPos(2, 1)
DebugPrint(att(1, #ATTRZPOS), att(2, #ATTRZPOS))
SetSpriteZPos(2, 1)
err()
SetSpriteZPos(1, 0)
err()
SetSpriteZPos(2, 99)
err()
SetSpriteZPos(9, 1)
err()
DisplaySprite(1, 300, 300)
DisplaySprite(2, 300, 300)
RemoveSprite(2)
DisplaySprite(2, 100, 100)
""", ["1 2 2", "2 1", "1055", "1055", "0", "1220"],
     {(20, 20): GREEN, (45, 45): GREEN, (110, 110): BLUE, (150, 150): GREEN, (250, 250): BLACK,
      (310, 310): RED}),

    ("the overlap of two sprites shows the upper one; the picture is left alone", """
DisplaySprite(1, 10, 10)
DisplaySprite(2, 30, 30)
SetSpriteZPos(1, 0)
""", [], {(20, 20): RED, (45, 45): RED, (60, 60): BLUE, (100, 100): GREEN, (300, 300): BLACK}),

    ("frames step with frame 0 and wrap; a frame past the count fails", """
strip(5, 3)
CreateSprite(3, #BRUSH, 5, 32, 32, 3, 3)
DebugPrint(att(3, #ATTRNUMFRAMES), att(3, #ATTRWIDTH), att(3, #ATTRONSCREEN))
For i = 1 To 5
  DisplaySprite(3, 400, 0)
  DebugPrint(att(3, #ATTRCURFRAME))
Next
DisplaySprite(3, 400, 0, 3)
err()
DisplaySprite(3, 400, 0, 4)
err()
DisplaySprite(3, #CENTER, #BOTTOM, 2)
DebugPrint(att(3, #ATTRXPOS), att(3, #ATTRYPOS), att(3, #ATTRONSCREEN))
CreateSprite(4, #BRUSH, 5, 32, 32)
err()
CreateSprite(4, #BRUSH, 5, 32, 32, 4, 4)
err()
CreateSprite(4, #BRUSH, 5, 0, 32, 1, 1)
err()
CreateSprite(4, 99, 5)
err()
""", ["3 32 0", "1", "2", "3", "1", "2", "0", "1094", "304 448 1", "1055", "1156", "1055", "1055"],
     {(320, 460): 0x500000}),

    ("copies, flips and scales touch only sprites that are off the screen", """
CopySprite(1, 1)
err()
c = CopySprite(1, Nil)
DebugPrint(IsNil(c), att(c, #ATTRWIDTH))
ScaleSprite(c, 80, "50%")
DebugPrint(att(c, #ATTRWIDTH), att(c, #ATTRHEIGHT))
ScaleSprite(c, #KEEPASPRAT, #KEEPASPRAT)
err()
ScaleSprite(c, 0, 10)
err()
DisplaySprite(c, 500, 0)
ScaleSprite(c, 10, 10)
err()
FlipSprite(c, True)
err()
strip(5, 2)
CreateSprite(6, #BRUSH, 5)
FlipSprite(6, True)
DisplaySprite(6, 500, 100)
FreeSprite(1)
DebugPrint(att(c, #ATTRWIDTH))
att(1, #ATTRWIDTH)
err()
""", ["1055", "0 40", "80 20", "1055", "1218", "1227", "1227", "80", "1219"],
     {(505, 105): 0x500000, (545, 105): 0x280000, (505, 5): RED}),

    ("linked sprites show their sources' frames; freeing a source frees the links", """
strip(5, 2)
CreateSprite(3, #BRUSH, 5, 32, 32, 2, 2)
CreateSprite(4, #BRUSH, 5, 32, 32, 2, 2)
CreateSprite(10, #SPRITE, 3, 4)
CreateSprite(11, #SPRITE, 4)
DebugPrint(att(10, #ATTRNUMFRAMES))
CreateSprite(12, #SPRITE, 10)
err()
CreateSprite(12, #SPRITE, 3, 1)
err()
ScaleSprite(3, 10, 10)
err()
ScaleSprite(10, 10, 10)
err()
DisplaySprite(10, 0, 300, 4)
DisplaySprite(11, 100, 300, 1)
DisplaySprite(3, 200, 300, 1)
FreeSprite(4)
att(10, #ATTRWIDTH)
err()
att(11, #ATTRWIDTH)
err()
DebugPrint(att(3, #ATTRWIDTH), GetAttribute(#DISPLAY, 0, #ATTRSPRITES))
""", ["4", "1381", "1382", "1228", "1228", "1219", "1219", "32 1"],
     {(10, 310): BLACK, (110, 310): BLACK, (210, 310): 0x280000}),

    ("Cls takes every sprite off and restores the picture; RemoveSprites(True) keeps them", """
DisplaySprite(1, 10, 10)
DisplaySprite(2, 300, 10)
Cls($FF00FF)
DebugPrint(att(1, #ATTRONSCREEN), GetAttribute(#DISPLAY, 0, #ATTRSPRITES))
DisplaySprite(1, 300, 300)
RemoveSprites(True)
DebugPrint(att(1, #ATTRONSCREEN))
RemoveSprite(1)
err()
c = CopySprite(2, Nil)
RemoveSprite(c)
err()
DisplaySprite(2, 400, 400)
RemoveSprites()
""", ["0 0", "0", "1220", "1325"],
     {(20, 20): BLACK, (100, 100): BLACK, (310, 20): BLACK, (310, 310): RED, (410, 410): BLACK}),

    # Moves are shown together when the display next reaches its window; whatever reads
    # the window back, and every move of a loop that holds the pump off, sees them all.
    ("moves reach the window before it is read back, also with the pump held off", """
Function shown(x, y)
  SaveSnapshot("w.png", #SNAPWINDOW)
  LoadBrush(9, "w.png")
  SelectBrush(9)
  Local c = ReadPixel(x, y)
  EndSelect()
  FreeBrush(9)
  Return(HexStr(c))
EndFunction
DisplaySprite(1, 10, 10)
DisplaySprite(1, 100, 100)
DisplaySprite(2, 120, 120)
DebugPrint(shown(15, 15), shown(105, 105), shown(150, 150), shown(125, 125))
SetSpriteZPos(2, 1)
DebugPrint(shown(125, 125))
DisableLineHook()
For i = 0 To 2999 Do DisplaySprite(2, 300 + i % 200, 300)
DebugPrint(shown(305, 305), shown(510, 310))
EnableLineHook()
RemoveSprite(1)
DebugPrint(shown(105, 105))
SetFillStyle(#FILLCOLOR)
Box(130, 130, 20, 20, $FFFF00)
DisplaySprite(1, 100, 100)
DebugPrint(shown(135, 135), shown(145, 145))
""", ["$FF00 $FF0000 $FF $FF", "$FF0000", "$0 $FF", "$FF00", "$FF0000 $FFFF00"],
     {(105, 105): RED, (145, 145): 0xFFFF00, (305, 305): BLACK, (510, 310): BLUE, (539, 310): BLACK}),

    ("sprites from anims and text objects; the display guard", """
strip(5, 3)
CreateAnim(1, 5, 32, 32, 3, 3)
CreateSprite(7, #ANIM, 1)
DebugPrint(att(7, #ATTRNUMFRAMES))
DisplaySprite(7, 0, 400, 3)
CreateTextObject(1, "Hi")
CreateSprite(8, #TEXTOBJECT, 1)
DebugPrint(att(8, #ATTRWIDTH) = GetAttribute(#TEXTOBJECT, 1, #ATTRWIDTH))
CreateSprite(8, #ANIM, 1, 2)
err()
CreateSprite(8, #ANIM, 9)
err()
SelectBrush(1)
DisplaySprite(7, 0, 0)
err()
EndSelect()
EnableLayers()
err()
""", ["3", "1", "1193", "1176", "1082", "1224"], {(10, 410): 0x780000}),

    ("moves: sync end, async steps to the same end, bounce and the out positions", """
Function run(h, s)
  Local xs, done = {}, False
  Repeat
    done = AsyncDrawFrame(h)
    xs[ListItems(xs)] = att(s, #ATTRXPOS)
  Until done = True
  Return(xs)
EndFunction
MoveSprite(1, 0, 100, 300, 200)
DebugPrint(att(1, #ATTRXPOS), att(1, #ATTRYPOS), att(1, #ATTRCURFRAME))
h = MoveSprite(1, 0, 100, 300, 200, {async = True})
FreeSprite(1)
err()
xs = run(h, 1)
DebugPrint(att(1, #ATTRXPOS), att(1, #ATTRYPOS), xs[0], xs[1])
FreeSprite(2)
err()
CreateSprite(2, #BRUSH, 2)
h = MoveSprite(2, 0, 0, 200, 0, {fx = #BOUNCE, async = True})
xs = run(h, 2)
Local turns = ""
For i = 1 To ListItems(xs) - 2
  If (xs[i] - xs[i - 1]) * (xs[i + 1] - xs[i]) < 0 Then turns = turns .. xs[i] .. " "
Next
DebugPrint(turns .. xs[ListItems(xs) - 1])
h = MoveSprite(2, #LEFTOUT, 0, #RIGHTOUT, 0, {speed = #FASTSPEED, async = True})
AsyncDrawFrame(h)
DebugPrint(att(2, #ATTRXPOS))
FinishAsyncDraw(h)
DebugPrint(att(2, #ATTRXPOS))
MoveSprite(2, 10, 10, 20, 20, 0)
err()
MoveSprite(2, 0, 400, 0, 200, #NORMALSPEED, #NORMALSPEED, #SINE)
DebugPrint(att(2, #ATTRXPOS), att(2, #ATTRYPOS))
RemoveSprites()
EnableLayers()
MoveSprite(2, 0, 0, 10, 10)
err()
DisplaySprite(2, 0, 0)
err()
""", ["300 200 1", "1314", "300 200 10 20", "0", "360 120 240 180 210 200", "-25", "640",
      "1055", "0 200", "1162", "1162"], {}),

    ("moves of brushes, text objects and anims leave the picture behind them", """
MoveBrush(1, 400, 300, 400, 300)
MoveBrush(1, 300, 250, 500, 250, #FASTSPEED)
h = MoveBrush(2, 300, 350, 500, 400, {async = True})
InvertBrush(2)
err()
FinishAsyncDraw(h)
InvertBrush(2)
err()
CreateTextObject(1, "Hello", {color = $FFFFFF})
MoveTextObject(1, 0, 440, 100, 440, #FASTSPEED, #SMOOTHOUT)
strip(5, 2)
CreateAnim(1, 5, 32, 32, 2, 2)
MoveAnim(1, 560, 0, 560, 100, #FASTSPEED, #FASTSPEED, #DAMPED)
""", ["1314", "0"],
     {(420, 320): BLACK, (310, 260): BLACK, (520, 260): RED, (320, 370): BLACK, (520, 420): BLUE, (5, 450): BLACK,
      (570, 20): BLACK, (570, 110): (0x500000, 0x280000)}),

    ("layer moves", """
EnableLayers()
DisplayBrush(1, 0, 300)
MoveLayer(1, 50, 320)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRXPOS), GetAttribute(#LAYER, 1, #ATTRYPOS))
MoveLayer(1, 50, 320, 250, 320, #FASTSPEED, #BOUNCE)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRXPOS), GetAttribute(#LAYER, 1, #ATTRYPOS))
MoveLayer(1, #USELAYERPOSITION, #USELAYERPOSITION, 100010, 100000)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRXPOS))
MoveLayer(9, 0, 0, 10, 10)
err()
MoveBrush(2, 0, 400, 100, 400)
DebugPrint(GetAttribute(#DISPLAY, 0, #ATTRLAYERS))
""", ["50 320", "250 320", "260", "1081", "2"], {(270, 330): RED, (110, 410): BLUE, (10, 410): BLACK}),

    ("anims moved with layers on step their layer's frames and end at the target", """
EnableLayers()
strip(5, 3)
CreateAnim(1, 5, 32, 32, 3, 3)
MoveAnim(1, 0, 300, 200, 300, 10, #FASTSPEED)
DebugPrint(GetAttribute(#DISPLAY, 0, #ATTRLAYERS), GetAttribute(#LAYER, 1, #ATTRXPOS),
           GetAttribute(#LAYER, 1, #ATTRYPOS), GetAttribute(#LAYER, 1, #ATTRCURFRAME))
MoveAnim(1, 200, 300, 200, 400, 50, 1000000)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRYPOS), GetAttribute(#LAYER, 1, #ATTRCURFRAME))
h = MoveAnim(1, 200, 400, 260, 400, {speed = 20, animspeed = #FASTSPEED, async = True})
Local seen = ""
Repeat
  done = AsyncDrawFrame(h)
  seen = seen .. GetAttribute(#LAYER, 1, #ATTRXPOS) .. ":" .. GetAttribute(#LAYER, 1, #ATTRCURFRAME) .. " "
Until done = True
DebugPrint(seen, GetAttribute(#DISPLAY, 0, #ATTRLAYERS))
DisplayAnimFrame(1, 500, 100, 2)
MoveAnim(1, 500, 100, 500, 200, 100, #FASTSPEED)
DebugPrint(GetAttribute(#DISPLAY, 0, #ATTRLAYERS), GetAttribute(#LAYER, 1, #ATTRYPOS),
           GetAttribute(#LAYER, 1, #ATTRCURFRAME))
""", ["1 200 300 3", "400 1", "220:2 240:3 260:1 260:1  1", "2 200 2"],
     {(265, 405): BLACK, (205, 305): BLACK, (205, 405): BLACK, (10, 310): BLACK, (505, 205): 0x500000,
      (505, 105): 0x500000}),

    ("pens of a palette sprite's frames: read back, shown in their new colours, extracted", """
Function check(what, f)
  f()
  DebugPrint(what, GetLastError())
EndFunction
CreatePalette(1, {$000000, $FF0000, $00FF00, $0000FF}, {depth = 2, transparentpen = 0})
PenArrayToBrush(4, {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 0, 0, 3, 3, 0, 0}, 4, 4, {palette = 1})
ScaleBrush(4, 40, 40)
CreateSprite(5, #BRUSH, 4)
CreateSprite(6, #SPRITE, 1, 5)
DisplaySprite(5, 300, 100)
DisplaySprite(6, 400, 100, 2)
Local s = {type = #SPRITE, id = 5}
DebugPrint(HexStr(GetPen(1, s)), ReadPen(0, 0, s), ReadPen(39, 39, s), ReadPen(40, 0, s))
SetPen(1, $FFFF00, s)
DebugPrint(HexStr(GetPen(1, s)), HexStr(GetPen(1, {type = #SPRITE, id = 6, frame = 2})))
check("write pen", Function() WritePen(0, 0, 2, s) EndFunction)
check("set depth", Function() SetDepth(4, s) EndFunction)
check("frame 2 of 1", Function() GetPen(1, {type = #SPRITE, id = 5, frame = 2}) EndFunction)
check("pen 4 of depth 2", Function() SetPen(4, 0, s) EndFunction)
check("rgb frame", Function() GetPen(1, {type = #SPRITE, id = 6, frame = 1}) EndFunction)
check("missing sprite", Function() GetPen(1, {type = #SPRITE, id = 9}) EndFunction)
p = ExtractPalette(Nil, #SPRITE, 5)
DebugPrint(HexStr(GetPalettePen(p, 1)), HexStr(GetPalettePen(p, 3)), GetAttribute(#PALETTE, p, #ATTRDEPTH))
ExtractPalette(2, #SPRITE, 6, 2)
DebugPrint(HexStr(GetPalettePen(2, 2)))
check("extract frame 3", Function() ExtractPalette(Nil, #SPRITE, 6, 3) EndFunction)
check("extract rgb", Function() ExtractPalette(Nil, #SPRITE, 1) EndFunction)
check("extract missing", Function() ExtractPalette(Nil, #SPRITE, 9) EndFunction)
SelectPalette(#SPRITE, 5)
SetTransparentPen(-1)
SetPen(0, $FFFFFF)
""", ["$FF0000 1 0 -1", "$FFFF00 $FFFF00", "write pen 1055", "set depth 1055", "frame 2 of 1 1094",
      "pen 4 of depth 2 1646", "rgb frame 1644", "missing sprite 1219", "$FFFF00 $FF 2", "$FF00",
      "extract frame 3 1094", "extract rgb 1644", "extract missing 1219"],
     {(305, 105): 0xFFFF00, (325, 105): GREEN, (305, 125): BLUE, (325, 125): 0xFFFFFF,
      (405, 105): 0xFFFF00, (425, 125): 0xFFFFFF, (200, 200): BLACK}),

    ("brushes from sprite frames copy the frame's images, colours and pen", """
strip(5, 3)
CreateSprite(3, #BRUSH, 5, 32, 32, 3, 3)
CreateSprite(8, #BRUSH, 5, 32, 32, 1, 1)
CreateSprite(4, #SPRITE, 8, 3)
ConvertToBrush(#SPRITE, 3, 10, 2)
b = GetBrushLink(Nil, #SPRITE, 4, 4)
DebugPrint(GetAttribute(#BRUSH, 10, #ATTRWIDTH), GetAttribute(#BRUSH, b, #ATTRHEIGHT))
ConvertToBrush(#SPRITE, 4, 11, {frame = 1})
FreeSprite(3)
DisplayBrush(10, 0, 300)
DisplayBrush(b, 100, 300)
DisplayBrush(11, 200, 300)
ConvertToBrush(#SPRITE, 8, 12, 0)
err()
ConvertToBrush(#SPRITE, 1, 12, 2)
err()
ConvertToBrush(#SPRITE, 9, 12)
err()
CreatePalette(1, {$000000, $FF0000, $00FF00, $0000FF}, {depth = 2, transparentpen = 0})
PenArrayToBrush(6, {0, 1, 2, 3}, 2, 2, {palette = 1})
CreateSprite(7, #BRUSH, 6)
SetPen(2, $FFFF00, {type = #SPRITE, id = 7})
ConvertToBrush(#SPRITE, 7, 13)
DebugPrint(HexStr(GetBrushPen(13, 2)), GetAttribute(#BRUSH, 13, #ATTRDEPTH), BrushToPenArray(13)[3])
""", ["32 32", "1094", "1094", "1219", "$FFFF00 2 3"],
     {(10, 310): 0x500000, (110, 310): 0x780000, (210, 310): 0x280000, (250, 310): BLACK}),

    ("values at the ends of the integer range are refused or clipped, never overflow", """
h = MoveSprite(1, -2000000000, 0, 2000000000, 0, {speed = 2000000000, async = True})
While AsyncDrawFrame(h) = False Do DebugPrint(att(1, #ATTRXPOS))
h = MoveSprite(1, 0, 0, 2147483647, 2147483647, {speed = 1000000000, fx = #BOUNCE, async = True})
For i = 1 To 3 Do AsyncDrawFrame(h)
DebugPrint(att(1, #ATTRXPOS) > 0)
CancelAsyncDraw(h)
MoveBrush(1, 0, 0, 2147483647, 0, 1000000000, #SINE)
DisplaySprite(2, 2147483647, -2147483647)
DisplaySprite(2, -2147483648, 2147483647)
CreateSprite(9, #BRUSH, 1, 2147483647, 2147483647, 2147483647, 1)
err()
RemoveSprite(2)
ScaleSprite(2, 100000000, 100000000)
err()
DebugPrint(att(2, #ATTRWIDTH))
""", ["0", "2000000000", "1", "1156", "1522", "40"], {(20, 20): GREEN}),

    ("mouse pointers from sprite frames", """
strip(5, 2)
CreateSprite(3, #BRUSH, 5, 32, 32, 2, 2)
CreatePointer(1, #SPRITE, 3, 2, 0, 0)
err()
DebugPrint(GetAttribute(#POINTER, 1, #ATTRWIDTH))
CreatePointer(2, #SPRITE, 3, 3)
err()
CreatePointer(2, #SPRITE, 99)
err()
""", ["0", "32", "1094", "1219"], {}),

    # Every row of both tables with arguments that reach the command's own checks.
    ("every row of the sprite and moveobject tables", """
""" + "\n".join(f"{stmt}\nerr()" for stmt in [
        "CreateSprite(9, #BRUSH, 99)", "DisplaySprite(99, 0, 0)", "RemoveSprite(99)", "FreeSprite(99)",
        'LoadSprite(9, "none.png")', "ScaleSprite(99, 1, 1)", "CopySprite(99, 1)", "FlipSprite(99, 1)",
        "RemoveSprites()", "SetSpriteZPos(99, 1)",
        "MoveBrush(99, 0, 0, 1, 1)", "MoveAnim(99, 0, 0, 1, 1)", "MoveTextObject(99, 0, 0, 1, 1)",
        "MoveLayer(1, 0, 0, 1, 1)", "MoveSprite(99, 0, 0, 1, 1)"]) + """
DebugPrint(#BOUNCE, #SMOOTHOUT, #DAMPED, #SINE, #BIGSINE, #LOWERCURVE, #UPPERCURVE)
""", ["1174", "1219", "1219", "1219", "1045", "1219", "1219", "1219", "0", "1220",
      "1174", "1176", "1175", "1078", "1219", "1 2 3 4 5 6 7"], {}),
]


def run_case(case):
    name, script, lines, pixels = case
    with tempfile.TemporaryDirectory() as folder:
        status, out, err = run_display_script(GLIMMERIX, folder, PRELUDE + script)
        problems = []
        got = [l for l in out.splitlines() if l.strip()]
        if status != 0:
            problems.append(f"exit status {status}: {err.strip()[-400:]}")
        if got != lines:
            problems.append(f"printed {got}, wanted {lines}")
        path = os.path.join(folder, "display1.ppm")
        if pixels and os.path.exists(path):
            w, _, data = read_ppm(path)
            for (x, y), want in pixels.items():
                choices = want if isinstance(want, tuple) else (want,)
                c = pixel_at(w, data, x, y)
                if c not in choices:
                    problems.append(f"pixel {x},{y} is {c:06x}, wanted " + " or ".join(f"{v:06x}" for v in choices))
        elif pixels:
            problems.append("no snapshot")
        return name, problems


# A headless window whose driver saves every presented frame to a file is watched: each
# VWait presents what changed, and every frame the driver wrote shows the picture with
# the sprite where it stood then, the places it left restored.
FRAMES_SCRIPT = """@DISPLAY {Width = 64, Height = 48}
CreateBrush(1, 64, 48, $00FF00)
DisplayBrush(1, 0, 0)
CreateBrush(2, 8, 8, $FF0000)
CreateSprite(1, #BRUSH, 2)
For Local x = 4 To 44 Step 10
  DisplaySprite(1, x, 20)
  VWait()
Next
"""


def read_bmp(path):
    """(width, height, rows of RGB tuples, top row first) of an uncompressed 24 or 32-bit BMP."""
    with open(path, "rb") as f:
        data = f.read()
    offset = int.from_bytes(data[10:14], "little")
    w = int.from_bytes(data[18:22], "little", signed=True)
    h = int.from_bytes(data[22:26], "little", signed=True)
    bpp = int.from_bytes(data[28:30], "little")
    step = bpp // 8
    stride = (w * step + 3) & ~3
    rows = []
    for j in range(abs(h)):
        at = offset + (abs(h) - 1 - j if h > 0 else j) * stride
        rows.append([(data[at + i * step + 2], data[at + i * step + 1], data[at + i * step]) for i in range(w)])
    return w, abs(h), rows


def run_saved_frames():
    name = "a watched headless window presents each frame's moves"
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        status, _, err = run_display_script(GLIMMERIX, folder, FRAMES_SCRIPT,
                                            env_extra={"SDL_VIDEO_DUMMY_SAVE_FRAMES": "1"})
        if status != 0:
            problems.append(f"exit status {status}: {err.strip()[-400:]}")
        seen = []
        for file in sorted(f for f in os.listdir(folder) if f.endswith(".bmp")):
            w, h, rows = read_bmp(os.path.join(folder, file))
            red = [(x, y) for y in range(h) for x in range(w) if rows[y][x] == (255, 0, 0)]
            others = [(x, y) for y in range(h) for x in range(w) if rows[y][x] not in ((255, 0, 0), (0, 255, 0))]
            if len(others) == w * h or (not red and not others):
                continue  # the black window before the picture, the picture before the sprite
            if others or len(red) != 64 or red[0][1] != 20:
                problems.append(f"{file}: {len(red)} sprite pixels from {red[:1]}, {len(others)} stray ones")
                continue
            if not seen or seen[-1] != red[0][0]:
                seen.append(red[0][0])
        if seen != [4, 14, 24, 34, 44]:
            problems.append(f"the frames showed the sprite at x {seen}, wanted 4 14 24 34 44")
    return name, problems


def main():
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for name, problems in [*pool.map(run_case, CASES), run_saved_frames()]:
            print(("FAIL " if problems else "ok   ") + name)
            for p in problems:
                print("     " + p)
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
