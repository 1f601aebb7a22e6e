#!/usr/bin/env python3
"""Background pictures through the real glimmerix program.

usage: run_bgpics.py <glimmerix>

Each case is a script run in the folder of the test files (files/, with grid.png: a
10 x 10 PNG written by ImageMagick whose pixel (x, y) is RGB(25x, 25y, 100);
alpha.png: the same pixels at half opacity (alpha $80); and
pal.gif: a 4 x 1 GIF of its four colours $196464, $4B6464, $966464, $C86464). The
script's output must equal the expected lines and its exit status the expected one.
Scripts that check error codes turn errors into return values with ExitOnError(False)
and print GetLastError(); the report cases let the error end the run.
"""
import os
import shutil
import subprocess
import sys
import tempfile

GLIMMERIX = sys.argv[1]
FILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "files")

# Shared by the scripts: the brush of a picture as a pixel list, and the grid's pixels.
PRELUDE = """
Function p_pixels(pic)
  BGPicToBrush(pic, 999)
  Local t = BrushToRGBArray(999)
  FreeBrush(999)
  Return(t)
EndFunction
Function p_grid(x, y)
  Return($FF000000 + (x * 25) * $10000 + (y * 25) * $100 + 100)
EndFunction
; The number of the w x h pixels of pic that differ from f(x, y).
Function p_diff(pic, w, h, f)
  Local t = p_pixels(pic)
  Local n = 0
  For Local y = 0 To h - 1
    For Local x = 0 To w - 1
      If t[y * w + x] <> f(x, y) Then n = n + 1
    Next
  Next
  Return(n)
EndFunction
Function p_red(x, y)
  Return($FFFF0000)
EndFunction
"""

# (name, script, expected output lines, exit status, quiet)
CASES = [
    ("a created picture converts to a brush of its colour", """
CreateBGPic(1, 10, 10, $FF0000)
BGPicToBrush(1, 2)
t = BrushToRGBArray(2)
DebugPrint(p_diff(1, 10, 10, p_red), HaveItem(t, 99), HaveItem(t, 100))
""", ["0 1 0"], 0, True),

    ("a loaded PNG gives its pixels", """
LoadBGPic(1, "grid.png")
DebugPrint(p_diff(1, 10, 10, p_grid))
""", ["0"], 0, True),

    # Scaling always starts from the base set: after 10 -> 5 -> 10 the pixels are the
    # file's again, and the same after a second round.
    ("scaling back to the loaded size restores the pixels", """
LoadBGPic(1, "grid.png")
For i = 1 To 2
  ScaleBGPic(1, 5, 5)
  t = p_pixels(1)
  DebugPrint("small", HexStr(t[24]), HaveItem(t, 25))
  ScaleBGPic(1, 10, 10, True)
  DebugPrint("back", p_diff(1, 10, 10, p_grid))
Next
ScaleBGPic(1, "50%", 100000)
t = p_pixels(1)
DebugPrint("aspect", HaveItem(t, 24), HaveItem(t, 25))
""", ["small $FFC8C864 0", "back 0", "small $FFC8C864 0", "back 0", "aspect 1 0"], 0, True),

    # A transparent colour becomes a mask; with a fill the mask is replaced by the fill.
    ("transparent colour and fill of a load", """
LoadBGPic(1, "grid.png", $000064)
t = p_pixels(1)
DebugPrint(HexStr(t[0]), HexStr(t[1]))
LoadBGPic(2, "grid.png", {transparency = $000064, fillstyle = 1, fillcolor = $FFFFFF})
t = p_pixels(2)
DebugPrint(HexStr(t[0]), HexStr(t[1]))
LoadBGPic(3, "grid.png", {transparency = $000064, fillstyle = 2, gradientstartcolor = $000000, gradientendcolor = $0000FF})
t = p_pixels(3)
DebugPrint(HexStr(t[0]), HexStr(t[1]))
""", ["$64 $FF190064", "$FFFFFFFF $FF190064", "$FF00000B $FF190064"], 0, True),

    ("a palette load keeps the file's pens and colours", """
LoadBGPic(1, "pal.gif", {loadpalette = 1})
BGPicToBrush(1, 2)
t = BrushToRGBArray(2)
DebugPrint(HexStr(t[0]), HexStr(t[1]), HexStr(t[2]), HexStr(t[3]))
t = BrushToPenArray(2)
DebugPrint(t[0], t[1], t[2], t[3])
ExitOnError(False)
LoadBGPic(3, "pal.gif", {loadpalette = 1, fillstyle = 2})
DebugPrint("gradient fill", GetLastError())
LoadBGPic(3, "pal.gif", {loadpalette = 1, fillstyle = 1, fillpen = 4})
DebugPrint("fill pen 4 of depth 2", GetLastError())
LoadBGPic(3, "pal.gif", {transparency = $FF, loadpalette = 1})
DebugPrint("colour key with palette", GetLastError())
LoadBGPic(3, "grid.png", 0, {$FF0000, $00FF00, -1})
DebugPrint("palette list", GetLastError())
LoadBGPic(3, "grid.png", 0, 5)
DebugPrint("palette not a table", GetLastError())
""", ["$FF196464 $FF4B6464 $FF966464 $FFC86464", "0 1 2 3", "gradient fill 1653",
      "fill pen 4 of depth 2 1646", "colour key with palette 1055", "palette list 0",
      "palette not a table 1140"], 0, True),

    # An alpha channel stays with the picture; a fill under it leaves one opaque bitmap.
    ("alpha channel of a load", """
LoadBGPic(1, "alpha.png", {loadalpha = 1})
t = p_pixels(1)
DebugPrint(HexStr(t[0]), HexStr(t[11]))
LoadBGPic(2, "alpha.png", {loadalpha = 1, fillstyle = 1, fillcolor = $FFFFFF})
t = p_pixels(2)
DebugPrint(HexStr(t[0]), HexStr(t[11]))
ExitOnError(False)
LoadBGPic(3, "grid.png", {loadalpha = 1})
DebugPrint("file without alpha", GetLastError())
""", ["$80000064 $80191964", "$FF7F7FB1 $FF8C8CB1", "file without alpha 1170"], 0, True),

    ("copies are independent and keep the working size", """
LoadBGPic(1, "grid.png")
ScaleBGPic(1, 4, 4)
CopyBGPic(1, 2)
FreeBGPic(1)
t = p_pixels(2)
DebugPrint(HaveItem(t, 15), HaveItem(t, 16))
; The copy scales from its own base set: the file's pixels come back.
ScaleBGPic(2, 10, 10)
DebugPrint(p_diff(2, 10, 10, p_grid))
""", ["1 0", "0"], 0, True),

    ("automatic identifiers and reuse of numbers", """
p = CreateBGPic(Nil, 3, 3, $FF0000)
q = CopyBGPic(p, Nil)
DebugPrint(p_diff(q, 3, 3, p_red))
FreeBGPic(p)
FreeBGPic(q)
CreateBGPic(1, 2, 2)
FreeBGPic(1)
CreateBGPic(1, 2, 2, $FF0000)
DebugPrint(p_diff(1, 2, 2, p_red))
CreateBGPic(1, 2, 2, $FF0000, {palette = -1000, fillpen = 1})
BGPicToBrush(1, 2)
t = BrushToPenArray(2)
DebugPrint(t[0], t[3], HaveItem(t, 4))
""", ["0", "0", "1 1 0"], 0, True),

    ("a brush becomes a picture and back", """
CreateBrush(1, 3, 2, $00FF00)
BrushToBGPic(1, 5)
FreeBrush(1)
BGPicToBrush(5, 1)
t = BrushToRGBArray(1)
DebugPrint(HexStr(t[0]), HexStr(t[5]), HaveItem(t, 6))
""", ["$FF00FF00 $FF00FF00 0"], 0, True),

    # Gradients render at every size from their description; textures tile a private
    # copy of the brush, so a changed brush leaves the picture as it was.
    ("gradient and textured pictures", """
CreateGradientBGPic(1, 2, $000000, $0000FF, 4, 4, 90)
t = p_pixels(1)
DebugPrint(HexStr(t[0]), HexStr(t[3]))
CreateGradientBGPic(2, 2, $000000, $0000FF, 4, 4, 0, {colors = {$FF0000, 0, $00FF00, 0.5, $0000FF, 1}})
t = p_pixels(2)
DebugPrint(HexStr(t[0]), HexStr(t[12]))
RGBArrayToBrush(7, {$FF000001, $FF000002}, 2, 1)
CreateTexturedBGPic(3, 7, 5, 1, 1)
FreeBrush(7)
t = p_pixels(3)
DebugPrint(t[0] - $FF000000, t[1] - $FF000000, t[4] - $FF000000, HaveItem(t, 5))
""", ["$FF00001F $FF0000DF", "$FFBF3F00 $FF003FBF", "2 1 2 0"], 0, True),

    ("error codes", """
ExitOnError(False)
CreateBGPic(1, 10, 10, $FF0000)
CreateBGPic(3, 10, 10)
CopyBGPic(1, 1)
DebugPrint("copy to itself", GetLastError())
CreateBGPic(2, 0, 10)
DebugPrint("width 0", GetLastError())
CreateBGPic(2, 10, -1)
DebugPrint("height -1", GetLastError())
CreateBGPic(2, 4, 4, 0, {transparentpen = 3})
DebugPrint("pen without palette", GetLastError())
CreateBGPic(2, 4, 4, 0, {palette = -985, fillpen = 2})
DebugPrint("fill pen range", GetLastError())
FreeBGPic(7)
DebugPrint("free missing", GetLastError())
ScaleBGPic(1, 0, 5)
DebugPrint("scale 0", GetLastError())
ScaleBGPic(1, 100000, 100000)
DebugPrint("scale both aspect", GetLastError())
LoadBGPic(3, "grid.png", {loadalpha = 1, loadpalette = 1})
DebugPrint("alpha and palette", GetLastError())
LoadBGPic(3, "grid.png", {loadalpha = 1, transparency = $FF})
DebugPrint("alpha and transparency", GetLastError())
LoadBGPic(3, "grid.png", {transparentpen = 1})
DebugPrint("pen without palette", GetLastError())
LoadBGPic(3, "grid.png", {fillstyle = 7})
DebugPrint("fill style", GetLastError())
LoadBGPic(3, "grid.png", {loadpalette = 1})
DebugPrint("no palette", GetLastError())
LoadBGPic(3, "missing.png")
DebugPrint("missing file", GetLastError())
CreateGradientBGPic(4, 2, 0, $FF, 10, 10, 0, {colors = {$FF0000, 0.5}})
DebugPrint("one stop", GetLastError())
CreateGradientBGPic(4, 2, 0, $FF, 10, 10, 0, {colors = {$FF0000, 0, $FF, 1.01}})
DebugPrint("position 1.01", GetLastError())
c = {}
For i = 0 To 63
  c[i * 2] = i
  c[i * 2 + 1] = i / 63
Next
CreateGradientBGPic(4, 2, 0, $FF, 10, 10, 0, {colors = c})
DebugPrint("64 stops", GetLastError())
c[128] = 0
c[129] = 1
CreateGradientBGPic(4, 2, 0, $FF, 10, 10, 0, {colors = c})
DebugPrint("65 stops", GetLastError())
CreateGradientBGPic(5, 2, 0, $FF)
DebugPrint("size of the shown picture", GetLastError())
CreateGradientBGPic(6, 2, 0, $FF, 0, 10)
DebugPrint("no size", GetLastError())
ScaleBGPic(4, 20, 20)
BGPicToBrush(4, 1)
DebugPrint("scaled vector to brush", GetLastError())
BGPicToBrush(8, 1)
DebugPrint("missing picture", GetLastError())
CreateTexturedBGPic(6, 42, 5, 5)
DebugPrint("missing texture", GetLastError())
; None of the failed creations left a picture behind, and a failed load freed the
; picture it was to replace.
FreeBGPic(2)
DebugPrint("nothing left", GetLastError())
FreeBGPic(3)
DebugPrint("replaced by a failed load", GetLastError())
""", ["copy to itself 1055", "width 0 1055", "height -1 1055", "pen without palette 1055",
      "fill pen range 1646", "free missing 1177", "scale 0 1218", "scale both aspect 1055",
      "alpha and palette 1055", "alpha and transparency 1223", "pen without palette 1055",
      "fill style 1055", "no palette 1643", "missing file 1045", "one stop 1055", "position 1.01 1055",
      "64 stops 0", "65 stops 1066", "size of the shown picture 0", "no size 1218", "scaled vector to brush 1392",
      "missing picture 1177", "missing texture 1174", "nothing left 1177",
      "replaced by a failed load 1177"], 0, True),

    ("a missing picture's report", """
FreeBGPic(7)
""", ["", "@LINE: Could not find BGPic 7!"], 1, True),

    ("the load notice", """
LoadBGPic(1, "grid.png")
DebugPrint("loaded")
""", ["Loading background picture grid.png...done", "loaded"], 0, False),
]


def run(name, body, want_lines, want_status, quiet):
    script = PRELUDE + body
    folder = tempfile.mkdtemp(prefix="gx_bgpics_")
    try:
        for fixture in ("grid.png", "alpha.png", "pal.gif"):
            shutil.copy(os.path.join(FILES, fixture), folder)
        with open(os.path.join(folder, "case.gxs"), "w", encoding="utf-8") as f:
            f.write(script)
        args = [GLIMMERIX, "case.gxs", "-printerror"] + (["-quiet"] if quiet else [])
        p = subprocess.run(args, cwd=folder, capture_output=True, timeout=120)
    finally:
        shutil.rmtree(folder)
    # The reported line of a failing statement is the last line of the script.
    line = script.rstrip("\n").count("\n") + 1
    out = p.stdout.decode("utf-8", "replace").replace(folder + os.sep, "")
    want = "\n".join(want_lines).replace("@LINE", f"case.gxs:{line}") + "\n"
    # Without -quiet the program's own start-up lines come first.
    if p.returncode == want_status and (out == want or (not quiet and out.endswith("\n" + want))):
        return True
    print(f"FAIL {name}: exit status {p.returncode}, expected {want_status}")
    print("--- expected ---\n" + want + "--- got ---\n" + out)
    print("--- stderr ---\n" + p.stderr.decode("utf-8", "replace"))
    return False


failed = [name for (name, body, lines, status, quiet) in CASES if not run(name, body, lines, status, quiet)]
if failed:
    print(f"{len(failed)} failing: {', '.join(failed)}")
    sys.exit(1)
