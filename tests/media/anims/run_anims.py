#!/usr/bin/env python3
"""Anims through the real glimmerix program.

usage: run_anims.py <glimmerix>

Each case runs a script in a fresh folder under SDL's dummy video driver; display 1
(640 x 480, black) leaves display1.ppm with what its window showed when it closed. A case
gives the lines the script must print, pixels of that snapshot ((x, y) -> RGB, or
(RGB, tolerance per channel)) and optionally a check of the files the script wrote.
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import pixel_at, read_ppm, run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]
GIFTEXT = "/usr/bin/giftext"

# strip(id, n, per): a brush of n squares of 32 x 32, per to a row, square k (from 1)
# coloured $RR0000 with RR = k * 20; the unused rest is black. Frame colours are then
# told apart by their red channel. row(a, n): frames 1..n of anim a side by side at
# y 0, 40 pixels apart.
PRELUDE = """
Function strip(id, n, per)
  Local t = {}
  Local rows = Int((n + per - 1) / per)
  For yy = 0 To rows * 32 - 1
    For xx = 0 To per * 32 - 1
      Local f = Int(yy / 32) * per + Int(xx / 32) + 1
      If f > n Then f = 0
      t[yy * per * 32 + xx] = $FF000000 + f * 20 * $10000
    Next
  Next
  RGBArrayToBrush(id, t, per * 32, rows * 32)
EndFunction
Function row(a, n, y)
  For k = 1 To n Do DisplayAnimFrame(a, (k - 1) * 40, y, k)
EndFunction
ExitOnError(False)
"""


def red(k):
    return (k * 20) << 16


def frames_at(colours, y=0, tolerance=None):
    """Pixels in the middle of frames shown by row(): colours in order."""
    out = {}
    for i, c in enumerate(colours):
        out[(i * 40 + 16, y + 16)] = c if tolerance is None else (c, tolerance)
    return out


def giftext_maps(path):
    """Entries of each image's local colour map as giftext reports the images (0: none)."""
    text = subprocess.run([GIFTEXT, path], capture_output=True, text=True, check=True).stdout
    return [(1 << int(bits)) if has else 0
            for bits, has in re.findall(r"BitsPerPixel = (\d+)\.\n(\s*Image Has Color Map)?", text)]


def check_gif16(folder):
    sizes = giftext_maps(os.path.join(folder, "o.gif"))
    if len(sizes) != 3 or any(s != 16 for s in sizes):
        return [f"o.gif local colour maps {sizes}, wanted three of 16"]
    return []


def make_alpha_pictures(folder):
    """a.png for the alpha case, and g.png: a picture without alpha."""
    convert = "/usr/bin/convert"
    subprocess.run([convert, "-size", "32x32", "xc:rgba(255,0,0,0.5)", "-size", "32x32", "xc:#00FF00",
                    "+append", "PNG32:" + os.path.join(folder, "a.png")], check=True)
    subprocess.run([convert, "-size", "8x8", "xc:#102030", "PNG24:" + os.path.join(folder, "g.png")], check=True)


# (name, script, expected lines, pixels, file check or None[, setup of the folder])
CASES = [
    ("a strip cut in rows; sizes that do not fit", """
strip(1, 10, 4)
CreateAnim(1, 1, 32, 32, 10, 4)
DebugPrint(GetAttribute(#ANIM, 1, #ATTRNUMFRAMES), GetAttribute(#ANIM, 1, #ATTRWIDTH), GetAttribute(#ANIM, 1, #ATTRHEIGHT))
row(1, 10, 0)
CreateBrush(2, 120, 96)
CreateAnim(2, 2, 32, 32, 10, 4)
DebugPrint(GetLastError(), IsAnim("none.gif"))
CreateAnim(2, 1, 32, 32, 3, 10)
DebugPrint(GetLastError())
CreateAnim(2, 1, 32, 32, 2, 2, 96, 0)
DebugPrint(GetLastError())
CreateAnim(2, 1, 32, 32, 2, 2, -1, 0)
DebugPrint(GetLastError())
CreateAnim(2, 1, 32, 32, 0, 2)
DebugPrint(GetLastError())
CreateAnim(2, 1, 1, 1, 2147483647, 2147483647)
DebugPrint(GetLastError())
a = CreateAnim(Nil, 1, 32, 32, 2, 0, 32, 64)
row(a, 2, 40)
DisplayAnimFrame(a, 0, 0, 3)
DebugPrint(GetLastError(), GetAttribute(#ANIM, a, #ATTRNUMFRAMES))
""", ["10 32 32", "1156 0", "1156", "1156", "1154", "1055", "1156", "1094 2"],
     {**frames_at([red(k) for k in range(1, 11)]), **frames_at([red(10), 0], 40)}, None),

    ("copies, freeing and attributes", """
strip(1, 3, 3)
CreateAnim(1, 1, 32, 32, 3, 3)
CopyAnim(1, 1)
DebugPrint(GetLastError())
CreateAnim(2, 1, 32, 32, 1, 1)
CopyAnim(1, 2)
ScaleAnim(1, 16, 16)
DebugPrint(GetAttribute(#ANIM, 2, #ATTRNUMFRAMES), GetAttribute(#ANIM, 2, #ATTRWIDTH), GetAttribute(#ANIM, 1, #ATTRWIDTH))
row(2, 3, 0)
SetAnimFrameDelay(2, 2, 70)
DebugPrint(GetAttribute(#ANIM, 2, #ATTRFRAMEDELAY, 2), GetAttribute(#ANIM, 2, #ATTRFRAMEDELAY, 1))
SetAnimFrameDelay(2, 2, -1)
DebugPrint(GetLastError())
SetAnimFrameDelay(2, 4, 10)
DebugPrint(GetLastError())
FreeAnim(2)
FreeAnim(2)
DebugPrint(GetLastError())
c = CopyAnim(1, Nil)
DebugPrint(GetAttribute(#ANIM, c, #ATTRWIDTH))
CloseAnim(c)
DebugPrint(GetLastError())
""", ["1055", "3 32 16", "70 0", "1055", "1094", "1176", "16", "0"],
     frames_at([red(1), red(2), red(3)]), None),

    # 5 frames: remove two at the end, two from frame 2, insert three before frame 1.
    ("inserting and removing frames", """
strip(1, 5, 5)
For n = 1 To 3 Do CreateAnim(n, 1, 32, 32, 5, 5)
ModifyAnimFrames(1, -2, 0)
ModifyAnimFrames(2, -2, 2)
ModifyAnimFrames(3, 3, 1)
DebugPrint(GetAttribute(#ANIM, 1, #ATTRNUMFRAMES), GetAttribute(#ANIM, 2, #ATTRNUMFRAMES), GetAttribute(#ANIM, 3, #ATTRNUMFRAMES))
row(1, 3, 0)
row(2, 3, 40)
row(3, 8, 80)
CreateAnim(4, 1, 32, 32, 5, 5)
ModifyAnimFrames(4, 1, 7)
DebugPrint(GetLastError())
ModifyAnimFrames(4, -5)
DebugPrint(GetLastError())
ModifyAnimFrames(4, 0)
DebugPrint(GetLastError())
ModifyAnimFrames(4, 2)
DebugPrint(GetAttribute(#ANIM, 4, #ATTRNUMFRAMES))
""", ["3 3 8", "1055", "1055", "1055", "7"],
     {**frames_at([red(1), red(2), red(3)]), **frames_at([red(1), red(4), red(5)], 40),
      **frames_at([0, 0, 0, red(1), red(2), red(3), red(4), red(5)], 80)}, None),

    ("scaling and frames as brushes", """
strip(1, 2, 2)
CreateAnim(1, 1, 32, 32, 2, 2)
ScaleAnim(1, "200%", "50%")
DebugPrint(GetAttribute(#ANIM, 1, #ATTRWIDTH), GetAttribute(#ANIM, 1, #ATTRHEIGHT))
GetAnimFrame(5, 2, 1)
DebugPrint(GetAttribute(#BRUSH, 5, #ATTRWIDTH), GetAttribute(#BRUSH, 5, #ATTRHEIGHT), ReadBrushPixel(5, 63, 15))
b = GetAnimFrame(Nil, 1, 1)
DebugPrint(ReadBrushPixel(b, 0, 0))
GetAnimFrame(6, 3, 1)
DebugPrint(GetLastError())
DisplayAnimFrame(1, 0, 0, 2)
""", ["64 16", f"64 16 {red(2)} -1", f"{red(1)} -1", "1094"], {(63, 15): red(2), (64, 15): 0, (63, 16): 0}, None),

    ("GIF with 16 colours, read back in memory and from disk", """
strip(1, 3, 3)
CreateAnim(1, 1, 32, 32, 3, 3)
SetAnimFrameDelay(1, 1, 200)
SaveAnim(1, "o.gif", #ANMFMT_GIF, {colors = 16})
DebugPrint(GetLastError(), IsAnim("o.gif"))
SaveAnim(1, "p.gif", #ANMFMT_GIF, {colors = 300})
DebugPrint(GetLastError(), Exists("p.gif"))
SaveAnim(9, "p.gif")
DebugPrint(GetLastError())
LoadAnim(2, "o.gif")
DebugPrint(GetLastError(), GetAttribute(#ANIM, 2, #ATTRNUMFRAMES), GetAttribute(#ANIM, 2, #ATTRFRAMEDELAY, 1))
row(2, 3, 0)
OpenAnim(3, "o.gif")
DebugPrint(GetAttribute(#ANIM, 3, #ATTRFRAMEDELAY, 1), GetAttribute(#ANIM, 3, #ATTRFRAMEDELAY, 2))
ScaleAnim(3, "200%", "200%")
row(3, 3, 40)
GetAnimFrame(4, 3, 3)
DebugPrint(GetAttribute(#BRUSH, 4, #ATTRWIDTH), ReadBrushPixel(4, 63, 63))
ModifyAnimFrames(3, 1)
DebugPrint(GetLastError())
LoadAnim(5, "o.gif", {loadalpha = True})
DebugPrint(GetLastError())
""", ["0 1", "1650 0", "1176", "0 3 200", "200 0", f"64 {red(3)} -1", "1338", "1170"],
     {**frames_at([red(1), red(2), red(3)]), (16, 56): red(1), (56, 56): red(2), (96, 56): red(3),
      (143, 103): red(3), (144, 56): 0}, check_gif16),

    ("IFF ANIM and Motion-JPEG AVI written and read back", """
strip(1, 3, 3)
CreateAnim(1, 1, 32, 32, 3, 3)
SaveAnim(1, "o.anim", #ANMFMT_IFF)
DebugPrint(GetLastError())
LoadAnim(2, "o.anim")
DebugPrint(GetLastError(), GetAttribute(#ANIM, 2, #ATTRNUMFRAMES))
row(2, 3, 0)
SaveAnim(1, "o.avi", #ANMFMT_MJPEG, {fps = 10, quality = 95})
DebugPrint(GetLastError())
OpenAnim(3, "o.avi")
DebugPrint(GetLastError(), GetAttribute(#ANIM, 3, #ATTRNUMFRAMES))
row(3, 3, 40)
SaveAnim(1, "o.x", 7)
DebugPrint(GetLastError())
""", ["0", "0 3", "0", "0 3", "1488"],
     {**frames_at([red(1), red(2), red(3)]), **frames_at([red(1), red(2), red(3)], 40, 8)}, None),

    # Speed 5 is 100 ms a frame; only lower bounds are checked. Frames after the first
    # wait for their time: stepping in a loop shows the last one after 300 ms or more.
    ("playback, synchronous and asynchronous", """
strip(1, 4, 4)
CreateAnim(1, 1, 32, 32, 4, 4)
StartTimer(1)
PlayAnim(1, 0, 0, 5, 1)
t = GetTimer(1)
DebugPrint(t >= 390)
h = PlayAnim(1, 40, 0, {speed = 5, async = True})
FreeAnim(1)
DebugPrint(GetLastError())
ScaleAnim(1, 8, 8)
DebugPrint(GetLastError())
StartTimer(2)
n = 0
Repeat
  n = n + 1
  done = AsyncDrawFrame(h)
Until done = True Or GetTimer(2) > 10000
DebugPrint(done, GetTimer(2) >= 290)
FreeAnim(1)
DebugPrint(GetLastError())
EnableLayers()
CreateAnim(2, 1, 32, 32, 1, 1)
DisplayAnimFrame(2, 0, 100, 1)
PlayAnim(2, 0, 100)
DebugPrint(GetLastError(), GetAttribute(#DISPLAY, 1, #ATTRLAYERS))
""", ["1", "1314", "1314", "1 1", "0", "0 2"], {(16, 16): red(4), (56, 16): red(4), (16, 116): red(1)}, None),
    # Where the display draws decides first: a selected picture, brush, anim or double
    # buffer, a refresh block; the anim that is itself selected is let go of and played.
    # Without layers an anim wholly off the left or top edge has nothing to draw on.
    ("playback refusals by the drawing target", """
strip(1, 2, 2)
For i = 1 To 3 Do CreateAnim(i, 1, 32, 32, 2, 2)
CreateBrush(5, 40, 40)
CreateBGPic(6, 100, 100)
Function said(what)
  Local e = GetLastError()
  If e = 0 Then DebugPrint(what, 0) Else DebugPrint(what, e, GetErrorName(e))
EndFunction
PlayAnim(2, -40, 300, 0, 1)
said("off left")
PlayAnim(2, 10, -32, 0, 1)
said("off top")
PlayAnim(2, -31, 300, 0, 1)
said("partly on")
SelectBrush(5)
PlayAnim(1)
said("brush")
EndSelect()
SelectAnim(2, 1)
PlayAnim(3)
said("anim")
PlayAnim(2, 0, 100)
said("itself")
SetFillStyle(#FILLCOLOR)
Box(200, 200, 10, 10, $00FF00)
DebugPrint(HexStr(ReadPixel(16, 116)), HexStr(ReadPixel(205, 205)))
BeginDoubleBuffer()
PlayAnim(1)
said("double buffer")
EndDoubleBuffer()
BeginRefresh(True)
PlayAnim(1)
said("refresh")
EndRefresh()
EnableLayers()
SelectBGPic(6)
PlayAnim(1)
said("bgpic")
EndSelect()
""", ["off left 1055 Wrong usage/parameters for this command!", "Read the documentation!",
      "off top 1055 Wrong usage/parameters for this command!", "Read the documentation!",
      "partly on 0",
      "brush 1082 This command cannot be used when SelectBrush() is active!",
      "anim 1339 This command cannot be used when SelectAnim() is active!",
      "itself 0", "$280000 $FF00",
      "double buffer 1229 Please end double buffering first!",
      "refresh 1511 Cannot call this command while in BeginRefresh() mode!",
      "bgpic 1056 This command cannot be used when SelectBGPic() is active!"],
     {}, None),
    # Without layers each frame shows over what the display held when the playback
    # began: frame 1 a red square, frame 2 a green 8 x 8 square at 8, 8 in a transparent
    # rest, played over a blue box. Frame 1 leaves nothing behind.
    ("playback without layers keeps the background under transparent frames", """
SetFillStyle(#FILLCOLOR)
CreateBrush(1, 64, 32, $000000)
SelectBrush(1)
Box(0, 0, 32, 32, $FF0000)
Box(40, 8, 8, 8, $00FF00)
EndSelect()
SetBrushTransparency(1, $000000)
CreateAnim(1, 1, 32, 32, 2, 2)
Box(0, 0, 100, 100, $0000FF)
PlayAnim(1, 0, 0)
PlayAnim(1, 600, 0)
DebugPrint(GetLastError())
h = PlayAnim(1, 50, 50, {async = True})
Repeat
  done = AsyncDrawFrame(h)
Until done = True
""", ["0"], {(2, 2): 0x0000FF, (10, 10): 0x00FF00, (31, 31): 0x0000FF, (40, 40): 0x0000FF, (52, 52): 0x0000FF,
             (60, 60): 0x00FF00, (620, 2): 0x000000, (610, 10): 0x00FF00}, None),
    # A 10 x 10 brush at 5, 5 of a 32 x 32 stream: the fill colour around it.
    ("anim streams from brushes", """
CreateBrush(1, 10, 10, $00FF00)
CreateBrush(2, 32, 32, $0000FF)
s = BeginAnimStream(Nil, "s.gif", 32, 32, #ANMFMT_GIF)
WriteAnimFrame(s, 1, {x = 5, y = 5, fillcolor = $FF0000, delay = 120})
WriteAnimFrame(s, 2)
FinishAnimStream(s)
BeginAnimStream(3, "t.anim", 32, 32, #ANMFMT_IFF)
BeginAnimStream(3, "t.anim", 32, 32, #ANMFMT_IFF)
WriteAnimFrame(3, 1, {x = #RIGHT, y = #BOTTOM})
WriteAnimFrame(3, 2)
WriteAnimFrame(3, 1, {depth = 9})
DebugPrint(GetLastError())
FinishAnimStream(3)
FinishAnimStream(3)
DebugPrint(GetLastError())
BeginAnimStream(4, "", 32, 32)
DebugPrint(GetLastError())
BeginAnimStream(4, "big.avi", 32767, 32767, #ANMFMT_MJPEG)
DebugPrint(GetLastError())
WriteAnimFrame(4, 1)
DebugPrint(GetLastError())
LoadAnim(1, "s.gif")
DebugPrint(GetAttribute(#ANIM, 1, #ATTRNUMFRAMES), GetAttribute(#ANIM, 1, #ATTRFRAMEDELAY, 1))
row(1, 2, 0)
LoadAnim(2, "t.anim")
DebugPrint(GetAttribute(#ANIM, 2, #ATTRNUMFRAMES))
row(2, 2, 40)
""", ["1650", "1341", "1055", "1218", "1341", "2 120", "2"],
     {(2, 2): 0xFF0000, (5, 5): 0x00FF00, (14, 14): 0x00FF00, (15, 15): 0xFF0000, (56, 16): 0x0000FF,
      (21, 61): 0, (22, 62): 0x00FF00, (31, 71): 0x00FF00, (56, 56): 0x0000FF}, None),

    ("frames loaded as brushes and anims played from disk", """
strip(1, 3, 3)
CreateAnim(1, 1, 32, 32, 3, 3)
SaveAnim(1, "o.gif")
LoadAnimFrame(5, -1, "o.gif")
b = LoadAnimFrame(Nil, 2, "o.gif")
DebugPrint(ReadBrushPixel(5, 3, 3), ReadBrushPixel(b, 3, 3))
LoadAnimFrame(6, 4, "o.gif")
DebugPrint(GetLastError())
LoadAnimFrame(6, 1, "none.gif")
DebugPrint(GetLastError())
StartTimer(1)
PlayAnimDisk("o.gif", 40, 0, 0, 5)
DebugPrint(GetTimer(1) >= 290, GetAttribute(#ANIM, 1, #ATTRNUMFRAMES))
t, n = GetObjects(#ANIM)
DebugPrint(n)
""", [f"{red(3)} {red(2)} -1", "1094", "1045", "1 3", "1"], {(56, 16): red(3)}, None),

    # g.png: strip(1, 6, 3) saved as a picture, cells 32 x 32 in a 3 x 2 grid. Cut into
    # frames row by row, from an offset, as one frame, with a transparent colour; then the
    # cuts that do not fit and the options that refuse.
    ("pictures as anims: cut into frames or whole", """
strip(1, 6, 3)
SaveBrush(1, "g.png", {Format = #IMGFMT_PNG})
StringToFile("x", "t.txt")
LoadAnim(2, "g.png", {frames = 6, width = 32, height = 32, fpr = 3})
DebugPrint(GetLastError(), GetAttribute(#ANIM, 2, #ATTRNUMFRAMES), GetAttribute(#ANIM, 2, #ATTRWIDTH), GetAttribute(#ANIM, 2, #ATTRHEIGHT))
row(2, 6, 0)
a = LoadAnim(Nil, "g.png", {frames = 2, width = 32, height = 32, x = 32, y = 32})
DebugPrint(GetAttribute(#ANIM, a, #ATTRNUMFRAMES))
row(a, 2, 40)
OpenAnim(3, "g.png")
DebugPrint(GetLastError(), GetAttribute(#ANIM, 3, #ATTRNUMFRAMES), GetAttribute(#ANIM, 3, #ATTRWIDTH), GetAttribute(#ANIM, 3, #ATTRHEIGHT))
DisplayAnimFrame(3, 0, 80, 1)
ModifyAnimFrames(3, 1)
DebugPrint(GetLastError(), GetAttribute(#ANIM, 3, #ATTRNUMFRAMES))
LoadAnim(4, "g.png", {frames = 6})
DebugPrint(GetAttribute(#ANIM, 4, #ATTRNUMFRAMES), GetAttribute(#ANIM, 4, #ATTRWIDTH))
LoadAnim(5, "g.png", {frames = 3, width = 32, height = 32, fpr = 3, transparency = """ + str(red(2)) + """})
DisplayAnimFrame(5, 120, 80, 1)
DisplayAnimFrame(5, 120, 80, 2)
DisplayAnimFrame(5, 160, 80, 3)
""" + "\n".join(f"{stmt}\nDebugPrint(GetLastError())" for stmt in [
        'LoadAnim(6, "g.png", {frames = 6, width = 32, height = 32, fpr = 4})',
        'LoadAnim(6, "g.png", {frames = 7, width = 32, height = 32, fpr = 3})',
        'LoadAnim(6, "g.png", {frames = 2, width = 32, height = 32, fpr = 2, x = 33, y = 32})',
        'LoadAnim(6, "g.png", {frames = 2, width = 32, height = 32, x = -1})',
        'LoadAnim(6, "g.png", {width = 32, height = 32})',
        'LoadAnim(6, "g.png", {frames = 1, fromdisk = True})',
        'OpenAnim(6, "g.png", {frames = 6, width = 32, height = 32, fpr = 3})',
        'LoadAnim(6, "t.txt")',
        'LoadAnim(6, "t.txt", {frames = 2})',
        'LoadAnimFrame(6, 1, "g.png")',
        'LoadAnim(6, "none.png", {frames = 2})']) + """
OpenAnim(6, "g.png", {frames = 6, width = 32, height = 32, fpr = 3, fromdisk = False})
DebugPrint(GetLastError(), GetAttribute(#ANIM, 6, #ATTRNUMFRAMES))
LoadSprite(1, "g.png", {frames = 4, width = 32, height = 32, fpr = 2})
DebugPrint(GetLastError(), GetAttribute(#SPRITE, 1, #ATTRNUMFRAMES), GetAttribute(#SPRITE, 1, #ATTRWIDTH))
""", ["0 6 32 32", "2", "0 1 96 64", "0 2", "1 96",
      "1156", "1156", "1156", "1154", "1055", "1055", "1055", "1356", "1356", "1356", "1045", "0 6", "0 4 32"],
     {**frames_at([red(k) for k in range(1, 7)]), **frames_at([red(5), red(6)], 40),
      (16, 96): red(1), (48, 96): red(2), (80, 96): red(3), (16, 128): red(4), (80, 128): red(6),
      (136, 96): red(1), (176, 96): red(3)}, None),

    # a.png (ImageMagick): 64 x 32, the left half red at half alpha, the right half
    # opaque green. Its two frames over a blue box: blended with "loadalpha", plain without.
    ("a picture's alpha channel carried into its frames", """
SetFillStyle(#FILLCOLOR)
Box(0, 0, 200, 100, $0000FF)
LoadAnim(1, "a.png", {frames = 2, width = 32, height = 32, loadalpha = True})
DebugPrint(GetLastError())
row(1, 2, 0)
LoadAnim(2, "a.png", {frames = 2, width = 32, height = 32})
row(2, 2, 40)
LoadAnim(3, "g.png", {frames = 1, loadalpha = True})
DebugPrint(GetLastError())
""", ["0", "1170"],
     {(16, 16): (0x80007F, 3), (56, 16): 0x00FF00, (16, 56): 0xFF0000, (56, 56): 0x00FF00}, None,
     lambda folder: make_alpha_pictures(folder)),

    # p.png (ImageMagick): a 4-colour palette picture, red and green halves; g.png has no
    # palette. Palette frames hold the halves' two pens (0 and 1 in some order).
    ("palette pictures cut into palette frames", """
LoadAnim(1, "p.png", {frames = 2, width = 8, height = 8, loadpalette = True, transparentpen = 1})
DebugPrint(GetLastError(), GetAttribute(#ANIM, 1, #ATTRNUMFRAMES))
GetAnimFrame(5, 1, 1)
GetAnimFrame(6, 2, 1)
a = ReadBrushPixel(5, 1, 1)
b = ReadBrushPixel(6, 1, 1)
DebugPrint(a + b, a <> b)
LoadAnim(2, "p.png", {frames = 2, width = 8, height = 8, loadpalette = True, transparentpen = 300})
DebugPrint(GetLastError())
LoadAnim(3, "g.png", {frames = 2, loadpalette = True})
DebugPrint(GetLastError())
""", ["0 2", "1 1", "1646", "1643"], {}, None,
     lambda folder: (make_alpha_pictures(folder),
                     subprocess.run(["/usr/bin/convert", "-size", "8x8", "xc:#FF0000", "-size", "8x8", "xc:#00FF00",
                                     "+append", "-colors", "4", "PNG8:" + os.path.join(folder, "p.png")],
                                    check=True))),

    # Declared at start-up: the anim, the sprite and the brush share one decoded picture.
    ("declared anims and sprites cut from a picture", """
@ANIM 1, "d.png", {Frames = 2, Width = 8, Height = 8}
@BRUSH 2, "d.png"
@SPRITE 3, "d.png", {Frames = 2, Width = 8, Height = 8, FPR = 2}
DebugPrint(GetAttribute(#ANIM, 1, #ATTRNUMFRAMES), GetAttribute(#ANIM, 1, #ATTRWIDTH), GetAttribute(#BRUSH, 2, #ATTRWIDTH), GetAttribute(#SPRITE, 3, #ATTRNUMFRAMES))
GetAnimFrame(5, 1, 1)
GetAnimFrame(6, 2, 1)
DebugPrint(ReadBrushPixel(5, 7, 7), ReadBrushPixel(6, 0, 0))
""", ["2 8 16 2", f"{0xFF0000} {0x00FF00} -1"], {}, None,
     lambda folder: subprocess.run(["/usr/bin/convert", "-size", "8x8", "xc:#FF0000", "-size", "8x8", "xc:#00FF00",
                                    "+append", "PNG24:" + os.path.join(folder, "d.png")], check=True)),

    # Every row of the "anim" table with arguments that reach the command's own checks.
    ("every row of the anim table", """
""" + "\n".join(f"{stmt}\nDebugPrint(GetLastError())" for stmt, _ in [
        ("PlayAnim(9)", 0), ("FreeAnim(9)", 0), ("ScaleAnim(9, 1, 1)", 0), ('PlayAnimDisk("none.gif")', 0),
        ('LoadAnimFrame(1, 1, "none.gif")', 0), ('LoadAnim(1, "none.gif")', 0), ('IsAnim("none.gif")', 0),
        ("CreateAnim(1, 9, 1, 1, 1, 1)", 0), ("CopyAnim(9, 1)", 0), ("GetAnimFrame(1, 1, 9)", 0),
        ("DisplayAnimFrame(9, 0, 0, 1)", 0), ("ModifyAnimFrames(9, 1)", 0), ("SelectAnim(9, 1)", 0),
        ('SaveAnim(9, "o.gif")', 0), ('BeginAnimStream(1, "", 1, 1)', 0), ("WriteAnimFrame(9, 1)", 0),
        ("FinishAnimStream(9)", 0), ("SetAnimFrameDelay(9, 1, 1)", 0), ('OpenAnim(1, "none.gif")', 0),
        ("CloseAnim(9)", 0)]) + """
DebugPrint(#ANMFMT_GIF, #ANMFMT_MJPEG, #ANMFMT_IFF, #DEFAULTSPEED, #DEINTERLACE_DEFAULT, #DEINTERLACE_DOUBLE)
""", ["1176", "1176", "1176", "1045", "1045", "1045", "0", "1174", "1176", "1176", "1176", "1176",
      "1176",
      "1176", "1055", "1341", "1341", "1176", "1045", "1176", "0 1 2 -4 0 1"], {}, None),

]


def run_case(case):
    name, script, lines, pixels, check, *setup = case
    with tempfile.TemporaryDirectory() as folder:
        for prepare in setup:
            prepare(folder)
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
                colour, tol = want if isinstance(want, tuple) else (want, 0)
                c = pixel_at(w, data, x, y)
                if any(abs(((c >> s) & 255) - ((colour >> s) & 255)) > tol for s in (0, 8, 16)):
                    problems.append(f"pixel {x},{y} is {c:06x}, wanted {colour:06x}")
        elif pixels:
            problems.append("no snapshot")
        if check and not problems:
            problems += check(folder)
        return name, problems


def main(cases=None):
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for name, problems in pool.map(run_case, CASES if cases is None else cases):
            print(("FAIL " if problems else "ok   ") + name)
            for p in problems:
                print("     " + p)
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
