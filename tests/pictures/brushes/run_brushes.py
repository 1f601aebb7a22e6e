#!/usr/bin/env python3
"""Brushes through the real glimmerix program.

usage: run_brushes.py <glimmerix> [<part>/<parts>]

BEHAVIOUR: each script runs on its own and must print exactly the expected lines and
end with status 0. FAILURES: each failing statement runs after its set-up in a script
of its own and must end the run with the system's report of that line and message and
exit status 1. With <part>/<parts> (as 2/4) only every <parts>-th script of the two
lists from the <part>-th on runs, so that the parts run side by side.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.brush_scripts import FIXTURE_PIXELS, PRELUDE, run_script, write_png  # noqa: E402

GLIMMERIX = sys.argv[1]
PART, PARTS = (int(n) for n in (sys.argv[2] if len(sys.argv) > 2 else "1/1").split("/"))

# (name, script, expected output lines)
BEHAVIOUR = [
    ("rgb array of a plain brush", """
CreateBrush(1, 2, 2, $FF0000)
t = BrushToRGBArray(1)
DebugPrint(HexStr(t[0]), HexStr(t[1]), HexStr(t[2]), HexStr(t[3]), HaveItem(t, 3), HaveItem(t, 4))
t = BrushToRGBArray(1, True)
DebugPrint(HexStr(t[0]), HexStr(t[3]))
""", ["$FFFF0000 $FFFF0000 $FFFF0000 $FFFF0000 1 0", "$FF0000 $FF0000"]),

    # Row order: the element of (x, y) is at y * width + x, also for a brush wider than tall.
    ("rgb array round trip in row order", """
RGBArrayToBrush(1, {$FF000001, $FF000002, $FF000003, $FF000004, $FF000005, $FF000006}, 3, 2)
DebugPrint(px(1, 2, 0), px(1, 0, 1))
t = BrushToRGBArray(1)
DebugPrint(t[0] - $FF000000, t[2] - $FF000000, t[3] - $FF000000, t[5] - $FF000000)
""", ["3/-1 4/-1", "1 3 4 6"]),

    # Alpha plane: the top byte is the opacity, or with the transparency switch its inverse.
    ("rgb array with an alpha plane", """
RGBArrayToBrush(1, {$00102030, $80405060, $FF708090}, 3, 1, #ALPHACHANNEL)
DebugPrint(px(1, 0, 0), px(1, 1, 0), px(1, 2, 0))
t = BrushToRGBArray(1)
DebugPrint(HexStr(t[0]), HexStr(t[1]), HexStr(t[2]))
t = BrushToRGBArray(1, True)
DebugPrint(HexStr(t[0]), HexStr(t[2]))
RGBArrayToBrush(2, {$00102030, $FF405060}, 2, 1, #ALPHACHANNEL, True)
DebugPrint(px(2, 0, 0), px(2, 1, 0))
""", ["1056816/0 4214880/128 7372944/255",
      "$102030 $80405060 $FF708090",
      "$FF102030 $708090",
      "1056816/255 4214880/0"]),

    # Mask: a top byte of 0 is invisible, any other visible.
    ("rgb array with a mask", """
RGBArrayToBrush(1, {$00FF0000, $01FF0000, $FF00FF00}, 3, 1, #MASK)
DebugPrint(px(1, 0, 0), px(1, 1, 0), px(1, 2, 0))
t = BrushToRGBArray(1)
DebugPrint(HexStr(t[0]), HexStr(t[1]), HexStr(t[2]), IsBrushEmpty(1))
RGBArrayToBrush(1, {0, 0}, 2, 1, #MASK)
DebugPrint(IsBrushEmpty(1))
""", ["16711680/0 16711680/1 65280/1", "$FF0000 $FFFF0000 $FF00FF00 0", "1"]),

    # A failing conversion leaves no brush, not even the one the number named before.
    ("failed conversions leave nothing behind", """
ExitOnError(False)
CreateBrush(3, 1, 1)
RGBArrayToBrush(3, {1, 2, 3}, 2, 2)
DebugPrint(GetLastError())
RGBArrayToBrush(4, {1, "x"}, 2, 1)
DebugPrint(GetLastError())
PenArrayToBrush(5, {0, 1, 2, 3, 4, 5}, 3, 2, {transparentpen = 8})
DebugPrint(GetLastError())
PenArrayToBrush(6, {0, 256}, 2, 1)
DebugPrint(GetLastError())
t, n = GetObjects(#BRUSH)
DebugPrint(n)
""", ["1448", "1629", "1646", "1646", "0"]),

    # Pens 0 to 5 need depth 3: pen 7 can be written, pen 8 cannot.
    ("pen arrays", """
PenArrayToBrush(1, {0, 1, 2, 3, 4, 5}, 3, 2)
p = BrushToPenArray(1)
DebugPrint(p[0], p[2], p[3], p[5], HaveItem(p, 6))
WriteBrushPixel(1, 0, 0, 7)
DebugPrint(px(1, 0, 0))
ExitOnError(False)
WriteBrushPixel(1, 0, 0, 8)
DebugPrint(GetLastError())
PenArrayToBrush(2, {0, 1}, 2, 1, {transparentpen = 1})
DebugPrint(px(2, 0, 0), px(2, 1, 0), IsBrushEmpty(2))
PenArrayToBrush(3, {1, 1}, 2, 1, {transparentpen = 1})
DebugPrint(IsBrushEmpty(3))
t = BrushToRGBArray(2)
DebugPrint(HexStr(t[0]), HexStr(t[1]))
""", ["0 2 3 5 0", "7/0", "1646", "0/0 1/1 0", "1", "$FF000000 $0"]),

    # Numbers are free again at once; automatic identifiers are pointers, not numbers.
    ("freeing and identifiers", """
ExitOnError(False)
CreateBrush(1, 1, 1)
FreeBrush(1)
CreateBrush(1, 1, 1, $00FF00)
DebugPrint(px(1, 0, 0))
CreateBrush(1, 1, 1, $0000FF)
DebugPrint(px(1, 0, 0))
b = CreateBrush(Nil, 1, 1, $123456)
DebugPrint(GetType(b) = #LIGHTUSERDATA, px(b, 0, 0))
FreeBrush(0)
DebugPrint(GetLastError())
FreeBrush(b)
DebugPrint(GetLastError())
IsBrushEmpty(b)
DebugPrint(GetLastError())
t, n = GetObjects(#BRUSH)
DebugPrint(n)
""", ["65280/-1", "255/-1", "1 1193046/-1", "1174", "0", "1041", "1"]),

    ("creation options", """
CreateBrush(1, 2, 1, $102030, {depth = 32})
DebugPrint(px(1, 1, 0), IsBrushEmpty(1))
CreateBrush(2, 2, 1, {alphachannel = True, clear = True})
DebugPrint(px(2, 0, 0), IsBrushEmpty(2))
CreateBrush(3, 2, 1, $FF, {mask = True})
DebugPrint(px(3, 0, 0), IsBrushEmpty(3))
CreateBrush(4, 2, 1, {mask = True, clear = True})
DebugPrint(px(4, 0, 0), IsBrushEmpty(4))
CreateBrush(5, 2, 1, {depth = 2, fillpen = 3, transparentpen = 3})
DebugPrint(px(5, 1, 0), IsBrushEmpty(5))
CreateBrush(6, 2, 1, {depth = 2, fillpen = 2, transparentpen = 3})
DebugPrint(px(6, 1, 0), IsBrushEmpty(6))
CreateBrush(7, 2, 1, $FF, {depth = 24})
DebugPrint(px(7, 0, 0), IsBrushEmpty(7))
If IsBrushEmpty(4) = True Then DebugPrint("true compares")
""", ["1056816/255 0", "0/0 1", "255/1 0", "0/0 1", "3/1 1", "2/0 0", "255/-1 0", "true compares"]),

    ("option checks", """
ExitOnError(False)
CreateBrush(1, 2, 2, {depth = 32, mask = True})
DebugPrint(GetLastError())
CreateBrush(1, 2, 2, {mask = True, alphachannel = True})
DebugPrint(GetLastError())
CreateBrush(1, 2, 2, {depth = 16})
DebugPrint(GetLastError())
CreateBrush(1, 2, 2, {transparentpen = 1})
DebugPrint(GetLastError())
CreateBrush(1, 2, 2, {depth = 4, mask = True})
DebugPrint(GetLastError())
CreateBrush(1, 2, 2, {depth = 2, fillpen = 4})
DebugPrint(GetLastError())
CreateBrush(1, 2, 2, {depth = 2, transparentpen = 4})
DebugPrint(GetLastError())
t, n = GetObjects(#BRUSH)
DebugPrint(n)
""", ["1055", "1055", "1055", "1055", "1055", "1646", "1646", "0"]),

    # A copy is independent of its source; its own number may not be the source's.
    ("copies", """
ExitOnError(False)
CreateBrush(1, 2, 1, $FF0000, {mask = True})
CopyBrush(1, 2)
WriteBrushPixel(2, 0, 0, $00FF00, 0)
DebugPrint(px(1, 0, 0), px(2, 0, 0), px(2, 1, 0))
c = CopyBrush(2, Nil)
FreeBrush(2)
DebugPrint(px(c, 0, 0))
CopyBrush(1, 1)
DebugPrint(GetLastError())
CopyBrush(9, 3)
DebugPrint(GetLastError())
""", ["16711680/1 65280/0 16711680/1", "65280/0", "1055", "1174"]),

    # Without an adapter that offers them, hardware brushes are made in software.
    ("hardware brushes without an adapter", """
ExitOnError(False)
CreateBrush(1, 2, 1, $FF0000, {hardware = True})
DebugPrint(GetLastError(), GetAttribute(#BRUSH, 1, #ATTRHARDWARE), px(1, 1, 0))
CopyBrush(1, 2, {hardware = True})
DebugPrint(GetLastError(), GetAttribute(#BRUSH, 2, #ATTRHARDWARE), px(2, 0, 0))
""", ["0 0 16711680/-1", "0 0 16711680/-1"]),

    ("single pixels at the edges", """
CreateBrush(1, 2, 2, $FF, {mask = True})
DebugPrint(px(1, -1, 0), px(1, 2, 0), px(1, 0, 2))
WriteBrushPixel(1, 5, 5, $00FF00, 0)
WriteBrushPixel(1, 1, 1, $00FF00, 0)
DebugPrint(px(1, 1, 1))
WriteBrushPixel(1, 1, 1, $FF00FF00, 255)
DebugPrint(px(1, 1, 1))
WriteBrushPixel(1, 0, 0, $0000FE)
DebugPrint(px(1, 0, 0))
""", ["-1/-1 -1/-1 -1/-1", "65280/0", "65280/1", "254/1"]),

    # Saved as PNG and loaded back: the alpha plane only when asked for, a part of the
    # picture (cut at its edge), a transparent colour as a mask; pens through GIF.
    ("files", """
RGBArrayToBrush(1, {$FF102030, $80405060, $00708090, $FFA0B0C0}, 2, 2, #ALPHACHANNEL)
SaveBrush(1, "t.png", {format = 1})
LoadBrush(2, "t.png", {loadalpha = True})
t = BrushToRGBArray(2)
DebugPrint(HexStr(t[0]), HexStr(t[1]), HexStr(t[2]), HexStr(t[3]))
LoadBrush(3, "t.png")
t = BrushToRGBArray(3)
DebugPrint(HexStr(t[0]), HexStr(t[1]), HexStr(t[2]), HexStr(t[3]))
LoadBrush(4, "t.png", {x = 1, y = 0, width = 5})
t = BrushToRGBArray(4)
DebugPrint(ListItems(t), HexStr(t[0]), HexStr(t[1]))
LoadBrush(5, "t.png", $405060)
t = BrushToRGBArray(5)
DebugPrint(HexStr(t[0]), HexStr(t[1]))
b = LoadBrush(Nil, "t.png", {scalewidth = 4, scaleheight = 4})
t = BrushToRGBArray(b)
DebugPrint(ListItems(t), HexStr(t[15]))
PenArrayToBrush(6, {0, 1, 2, 3}, 2, 2)
SaveBrush(6, "p.gif", {format = 3})
LoadBrush(7, "p.gif", {loadpalette = True})
p = BrushToPenArray(7)
DebugPrint(p[0], p[1], p[2], p[3])
ExitOnError(False)
LoadBrush(8, "t.png", {x = 2})
DebugPrint(GetLastError())
LoadBrush(8, "t.png", {y = -1})
DebugPrint(GetLastError())
LoadBrush(8, "t.png", {loadalpha = True, loadpalette = True})
DebugPrint(GetLastError())
LoadBrush(8, "t.png", {transparentpen = 1})
DebugPrint(GetLastError())
LoadBrush(8, "t.png", {loadpalette = True, transparentpen = 20})
DebugPrint(GetLastError())
LoadBrush(8, "p.gif", {loadpalette = True, transparentpen = 20})
DebugPrint(GetLastError())
LoadBrush(8, "t.png", {loadalpha = True, transparency = $FF})
DebugPrint(GetLastError())
LoadBrush(8, "nothere.png")
DebugPrint(GetLastError())
t, n = GetObjects(#BRUSH)
DebugPrint(n)
""", ["$FF102030 $80405060 $708090 $FFA0B0C0", "$FF102030 $FF405060 $FF708090 $FFA0B0C0",
      "2 $FF405060 $FFA0B0C0", "$FF102030 $405060", "16 $FFA0B0C0", "0 1 2 3",
      "1217", "1154", "1055", "1055", "1643", "1646", "1223", "1045", "8"]),

    # "fix.png" is written here, not by the program: 3 x 2 RGBA pixels, row by row.
    ("a declared brush and a picture from elsewhere", """
@BRUSH 1, "fix.png", {LoadAlpha = True}
t = BrushToRGBArray(1)
DebugPrint(HexStr(t[0]), HexStr(t[2]), HexStr(t[4]), HexStr(t[5]))
LoadBrush(2, "fix.png", {x = 1, y = 1})
t = BrushToRGBArray(2)
DebugPrint(ListItems(t), HexStr(t[0]), HexStr(t[1]))
""", ["$FF112233 $445566 $FF778899 $80AABBCC", "2 $FF778899 $FFAABBCC"]),

    # Flips, turns, scaling, cropping, extending and trimming move pixels, not colours.
    ("geometry", """
RGBArrayToBrush(1, {$FF000001, $FF000002, $FF000003, $FF000004, $FF000005, $FF000006}, 3, 2)
FlipBrush(1, 1)
DebugPrint(row(1))
FlipBrush(1, 0)
DebugPrint(row(1))
ScaleBrush(1, 6, 100000)
DebugPrint(px(1, 5, 3), px(1, 0, 0))
ScaleBrush(1, "50%", "50%")
DebugPrint(row(1))
RotateBrush(1, 90)
DebugPrint(row(1))
TransformBrush(1, 1, 0, 0, 1)
DebugPrint(row(1))
CropBrush(1, 0, 1, 5, 5)
DebugPrint(row(1))
ExtendBrush(1, 1, 0, 1, 1, {color = $AB})
DebugPrint(row(1))
RGBArrayToBrush(2, {0, 0, 0, 0, $FF111111, 0, 0, 0, 0}, 3, 3, #MASK)
x, y = TrimBrush(2)
DebugPrint(x, y, row(2))
CreateBrush(3, 2, 2)
x, y = TrimBrush(3)
DebugPrint(x, y, px(3, 1, 1))
ExitOnError(False)
CropBrush(1, 4, 0, 1, 1)
DebugPrint(GetLastError())
CropBrush(1, -5, 0, 1, 1)
DebugPrint(GetLastError())
CropBrush(1, 0, 0, 0, 1)
DebugPrint(GetLastError())
RotateBrush(1, 10, 0)
DebugPrint(GetLastError())
RasterizeBrush(1)
DebugPrint(GetLastError())
ExtendBrush(1, -1, 0, 0, 0)
DebugPrint(GetLastError())
CreateBrush(4, 2, 2, {mask = True, clear = True})
TrimBrush(4)
DebugPrint(GetLastError())
""", [" $FF000003 $FF000002 $FF000001 $FF000006 $FF000005 $FF000004",
      " $FF000006 $FF000005 $FF000004 $FF000003 $FF000002 $FF000001",
      "1/-1 6/-1",
      " $FF000006 $FF000005 $FF000004 $FF000003 $FF000002 $FF000001",
      " $FF000004 $FF000001 $FF000005 $FF000002 $FF000006 $FF000003",
      " $FF000004 $FF000001 $FF000005 $FF000002 $FF000006 $FF000003",
      " $FF000005 $FF000002 $FF000006 $FF000003",
      " $FF0000AB $FF000005 $FF000002 $FF0000AB $FF0000AB $FF000006 $FF000003 $FF0000AB"
      " $FF0000AB $FF0000AB $FF0000AB $FF0000AB",
      "1 1  $FF111111", "0 0 0/-1",
      "1217", "1154", "1218", "1055", "1055", "1154", "1383"]),

    ("mask and alpha-channel edits", """
RGBArrayToBrush(3, {$00111111, $80222222, $FF333333}, 3, 1, #ALPHACHANNEL)
ChangeBrushTransparency(3, #MASK)
DebugPrint(row(3))
ChangeBrushTransparency(3, #ALPHACHANNEL)
DebugPrint(row(3))
InvertAlphaChannel(3)
DebugPrint(row(3))
ReduceAlphaChannel(3, "50%")
DebugPrint(row(3))
DeleteAlphaChannel(3)
DebugPrint(row(3))
SetBrushTransparency(3, $222222)
DebugPrint(row(3))
InvertMask(3)
DebugPrint(row(3))
DeleteMask(3)
DebugPrint(row(3), IsBrushEmpty(3))
ExitOnError(False)
InvertMask(3)
DebugPrint(GetLastError())
ReduceAlphaChannel(3, 10)
DebugPrint(GetLastError())
ChangeBrushTransparency(3, 5)
DebugPrint(GetLastError())
PenArrayToBrush(5, {0, 1}, 2, 1)
InvertMask(5)
DebugPrint(GetLastError())
""", [" $111111 $222222 $FF333333", " $111111 $222222 $FF333333", " $FF111111 $FF222222 $333333",
      " $7F111111 $7F222222 $333333", " $FF111111 $FF222222 $FF333333", " $FF111111 $222222 $FF333333",
      " $111111 $FF222222 $333333", " $FF111111 $FF222222 $FF333333 0", "1055", "1055", "1055", "1645"]),

    # Boundary fills stop at the border colour, seed fills take the seed's colour; the
    # pairs of ReplaceColors are applied in order.
    ("fills and colour replacement", """
RGBArrayToBrush(1, {1, 2, 1, 1,  1, 2, 1, 1,  1, 2, 3, 1}, 4, 3)
FloodFill(1, 0, 0, 2, 9)
DebugPrint(row(1))
FloodFill(1, 3, 0, -1, 7)
DebugPrint(row(1))
PenArrayToBrush(2, {0, 1, 0, 0, 1, 0}, 3, 2)
FloodFill(2, 2, 0, 1, 1)
DebugPrint(pens(2))
ReplaceColors(1, {7, 5, 9, 6})
DebugPrint(row(1))
ReplaceColors(1, {})
ReplaceColors(2, {0, 1, 1, 0})
DebugPrint(pens(2))
RGBArrayToBrush(3, {$FF000001, $80000001, $FF000002}, 3, 1, #ALPHACHANNEL)
FloodFill(3, 0, 0, 2, 200, {alphachannel = True, colorsource = True})
DebugPrint(row(3))
ExitOnError(False)
ReplaceColors(1, {1, 2, 3})
DebugPrint(GetLastError())
ReplaceColors(2, {0, 4})
DebugPrint(GetLastError())
ReplaceColors(1, {1, "x"})
DebugPrint(GetLastError())
FloodFill(1, 5, 0, 1, 1)
DebugPrint(GetLastError())
FloodFill(1, 0, 0, 1, 1, {alphachannel = True})
DebugPrint(GetLastError())
""", [" $FF000009 $FF000002 $FF000001 $FF000001 $FF000009 $FF000002 $FF000001 $FF000001"
      " $FF000009 $FF000002 $FF000003 $FF000001",
      " $FF000009 $FF000002 $FF000007 $FF000007 $FF000009 $FF000002 $FF000007 $FF000007"
      " $FF000009 $FF000002 $FF000003 $FF000007",
      " 0 1 1 0 1 1",
      " $FF000006 $FF000002 $FF000005 $FF000005 $FF000006 $FF000002 $FF000005 $FF000005"
      " $FF000006 $FF000002 $FF000003 $FF000005",
      " 0 0 0 0 0 0",
      " $C8000001 $C8000001 $FF000002",
      "1055", "1646", "1189", "1217", "1055"]),

    ("palette conversions", """
PenArrayToBrush(3, {0, 1, 2, 1}, 2, 2, {transparentpen = 2})
RemoveBrushPalette(3)
DebugPrint(row(3), px(3, 0, 1))
PenArrayToBrush(3, {0, 1, 2, 1}, 2, 2, {transparentpen = 2})
RemoveBrushPalette(3, #ALPHACHANNEL)
DebugPrint(px(3, 0, 1), px(3, 1, 1))
RGBArrayToBrush(4, {$FF0000, $FE0000, $00FF00, $00FE00, $0000FF, $0000FE}, 3, 2)
QuantizeBrush(4, 3, 0)
t = BrushToRGBArray(4)
DebugPrint(t[0] = t[1], t[2] = t[3], t[4] = t[5], t[0] <> t[2], t[2] <> t[4])
QuantizeBrush(4, {colors = 2, palette = True})
p = BrushToPenArray(4)
DebugPrint(p[0] = p[1], p[4] = p[5], p[0] <> p[2] Or p[2] <> p[4])
ExitOnError(False)
WriteBrushPixel(4, 0, 0, 2)
DebugPrint(GetLastError())
QuantizeBrush(4, {depth = 9})
DebugPrint(GetLastError())
QuantizeBrush(4, {colors = 300})
DebugPrint(GetLastError())
QuantizeBrush(4, {colors = 4, transparentpen = 4})
DebugPrint(GetLastError())
CreateBrush(5, 1, 1)
RemoveBrushPalette(5)
DebugPrint(GetLastError())
""", [" $FF000000 $FF000000 $0 $FF000000 0/0", "0/0 0/255", "1 1 1 1 1", "1 1 1",
      "1646", "1650", "1055", "1646", "1644"]),

    # Colour effects change a palette brush's pens' colours and leave its pens alone;
    # the filters refuse palette brushes.
    ("colour effects and filters", """
RGBArrayToBrush(1, {$FF102030, $FFF0E0D0}, 2, 1)
InvertBrush(1)
DebugPrint(row(1))
TintBrush(1, $FF0000, "150%")
DebugPrint(row(1))
PenArrayToBrush(2, {0, 15, 3}, 3, 1)
InvertBrush(2)
DebugPrint(pens(2), row(2))
RGBArrayToBrush(3, {$FF808080, $FF808080}, 2, 1)
RGBArrayToBrush(4, {$FFFFFFFF, $FF000000}, 2, 1)
MixBrush(3, 4, 128)
DebugPrint(row(3))
BrushToGray(1)
DebugPrint(row(1))
RGBArrayToBrush(5, {$FF102030, $FFF0E0D0, $FF102030, $FFF0E0D0}, 2, 2)
BlurBrush(5, 1)
SharpenBrush(5, 1)
EmbossBrush(5)
EdgeBrush(5)
SolarizeBrush(5, 128)
GammaBrush(5, 1, 2, 0.5)
SepiaToneBrush(5, "80%")
CharcoalBrush(5, 1)
OilPaintBrush(5, 1)
SwirlBrush(5, 90)
WaterRippleBrush(5)
PixelateBrush(5, 2)
BrushToMonochrome(5)
t = BrushToRGBArray(5)
DebugPrint(t[0] = $FFFFFFFF Or t[0] = $FF000000)
ExitOnError(False)
BlurBrush(2, 1)
DebugPrint(GetLastError())
PixelateBrush(1, 3)
DebugPrint(GetLastError())
BlurBrush(1, -1)
DebugPrint(GetLastError())
ContrastBrush(1, 1, 0)
DebugPrint(GetLastError())
ModulateBrush(1, 1, -1, 1)
DebugPrint(GetLastError())
MixBrush(1, 9, 10)
DebugPrint(GetLastError())
""", [" $FFEFDFCF $FF0F1F2F", " $FFFF0000 $FFFF0000", " 0 15 3  $FFFFFFFF $FFFFFFFF $FFFFFFFF",
      " $FFBFBFBF $FF404040", " $FF4C4C4C $FF4C4C4C", "1", "1645", "1055", "1055", "1055", "1055", "1174"]),

    # Shadows fade out towards the edges; a border of a half transparent colour is half
    # opaque; a border of a source without transparency is a plain rectangle.
    ("shadow and border brushes", """
CreateBrush(1, 4, 4, $FF, {mask = True})
s = CreateShadowBrush(Nil, 1, $000000, 2)
t = BrushToRGBArray(s)
DebugPrint(ListItems(t), HexStr(t[0]), t[8 * 4 + 4] > $F0000000)
CreateBrush(2, 4, 4, $FF)
CreateBorderBrush(3, 2, $80FF0000, 2)
t = BrushToRGBArray(3)
DebugPrint(ListItems(t), HexStr(t[0]), HexStr(t[35]))
CreateBorderBrush(4, 1, $80FF0000, 2)
t = BrushToRGBArray(4)
DebugPrint(ListItems(t), HexStr(t[0]), HexStr(t[8 * 4 + 4]))
ExitOnError(False)
CreateShadowBrush(1, 1, 0)
DebugPrint(GetLastError())
CreateShadowBrush(5, 1, 0, 0)
DebugPrint(GetLastError())
""", ["64 $0 1", "64 $FFFF0000 $FFFF0000", "64 $FF0000 $7FFF0000", "1055", "1055"]),

    # Palette brushes with a standard palette: its colours, its depth as the pens' limit,
    # and true-colour pixels mapped onto it.
    ("standard palettes", """
CreateBrush(1, 2, 1, {palette = #PALETTE_GRAY4, fillpen = 2})
DebugPrint(row(1))
PenArrayToBrush(2, {0, 1, 2, 3}, 4, 1, {palette = #PALETTE_GRAY4})
DebugPrint(row(2))
RGBArrayToBrush(3, {$FF000000, $FF505050, $FFB0B0B0, $FFFFFFFF}, 4, 1)
RemapBrush(3, #PALETTE_GRAY4)
DebugPrint(pens(3), row(3))
ExitOnError(False)
PenArrayToBrush(4, {0, 4}, 2, 1, {palette = #PALETTE_GRAY4})
DebugPrint(GetLastError())
CreateBrush(4, 2, 1, {palette = #PALETTE_GRAY4, fillpen = 4})
DebugPrint(GetLastError())
CreateBrush(4, 2, 1, {palette = #PALETTE_GRAY4, mask = True})
DebugPrint(GetLastError())
RemapBrush(3, 77)
DebugPrint(GetLastError())
""", [" $FFAAAAAA $FFAAAAAA", " $FF000000 $FF555555 $FFAAAAAA $FFFFFFFF",
      " 0 1 2 3  $FF000000 $FF555555 $FFAAAAAA $FFFFFFFF", "1646", "1646", "1055", "1649"]),

    # A gradient brush has the pixels of the picture made from the same description; a
    # textured brush repeats its texture from the offsets on.
    ("gradient and textured brushes", """
CreateGradientBrush(1, 1, 3, 2, $000000, $FFFFFF, 0)
DebugPrint(row(1))
CreateGradientBGPic(1, 2, $000000, $FFFFFF, 1, 3, 0)
BGPicToBrush(1, 5)
DebugPrint(row(5))
CreateGradientBrush(1, 3, 1, 2, $FF0000, $0000FF, 90)
DebugPrint(row(1))
RGBArrayToBrush(2, {$FF000001, $FF000002}, 2, 1)
CreateTexturedBrush(3, 2, 5, 1)
DebugPrint(row(3))
CreateTexturedBrush(3, 2, 3, 1, 1)
DebugPrint(row(3))
PenArrayToBrush(4, {1, 2}, 2, 1)
CreateTexturedBrush(5, 4, 3, 1)
DebugPrint(pens(5))
ExitOnError(False)
CreateTexturedBrush(2, 2, 3, 1)
DebugPrint(GetLastError())
CreateTexturedBrush(6, 2, 0, 1)
DebugPrint(GetLastError())
CreateGradientBrush(6, 0, 1, 2, 0, 0)
DebugPrint(GetLastError())
CreateTexturedBrush(6, 9, 1, 1)
DebugPrint(GetLastError())
""", [" $FF292929 $FF7F7F7F $FFD4D4D4", " $FF292929 $FF7F7F7F $FFD4D4D4", " $FFD50029 $FF7F007F $FF2A00D4",
      " $FF000001 $FF000002 $FF000001 $FF000002 $FF000001", " $FF000002 $FF000001 $FF000002", " 1 2 1",
      "1055", "1218", "1218", "1174"]),

    # Conversions copy: changing the source afterwards leaves the brush as it was; a kept
    # vector source still draws after the brush it came from is freed.
    ("conversions", """
RGBArrayToBrush(1, {$FF000001, $00000002}, 2, 1, #MASK)
ConvertToBrush(#BRUSH, 1, 2)
WriteBrushPixel(1, 0, 0, $FF)
DebugPrint(row(1), row(2))
CreateBGPic(1, 2, 1, $123456)
b = ConvertToBrush(#BGPIC, 1, Nil)
DebugPrint(row(b))
GetBrushLink(3, #BGPIC, 1)
DebugPrint(row(3))
Function draw(msg)
  WriteBrushPixel(msg.id, 0, 0, $0000FF)
EndFunction
CreateBrush(4, 2, 2, $FF0000, {callback = draw})
ConvertToBrush(#BRUSH, 4, 5, {vector = True})
FreeBrush(4)
ScaleBrush(5, 4, 4)
t = BrushToRGBArray(5)
DebugPrint(ListItems(t), HexStr(t[0]), HexStr(t[1]))
ExitOnError(False)
ConvertToBrush(#BRUSH, 1, 1)
DebugPrint(GetLastError())
ConvertToBrush(#ANIM, 1, 6, 0)
DebugPrint(GetLastError())
ConvertToBrush(#LAYER, 1, 6)
DebugPrint(GetLastError())
ConvertToBrush(#DISPLAY, 1, 6)
DebugPrint(GetLastError())
""", [" $FF0000FF $2  $FF000001 $2", " $FF123456 $FF123456", " $FF123456 $FF123456",
      "16 $FF0000FF $FFFF0000", "1055", "1176", "1078", "1055"]),

    # The callback draws into the brush it is given; its message carries the size and the
    # identity matrix; its user data comes back.
    ("callback brush", """
Function draw(msg)
  DebugPrint(msg.action, msg.width, msg.height, msg.sx, msg.rx, msg.ry, msg.sy, msg.userdata)
  For x = 0 To msg.width - 1 Do WriteBrushPixel(msg.id, x, 0, $0000FF, 255)
EndFunction
CreateBrush(1, 2, 2, $FF0000, {callback = draw, userdata = "u", mask = True})
t = BrushToRGBArray(1)
DebugPrint(HexStr(t[0]), HexStr(t[1]), HexStr(t[2]), HexStr(t[3]))
t, n = GetObjects(#BRUSH)
DebugPrint(n)
ScaleBrush(1, 4, 4)
t = BrushToRGBArray(1)
DebugPrint(ListItems(t), HexStr(t[3]), HexStr(t[4]))
RasterizeBrush(1)
ScaleBrush(1, 2, 2)
ExitOnError(False)
RasterizeBrush(1)
DebugPrint(GetLastError())
""", ["Draw 2 2 1 0 0 1 u", "$FF0000FF $FF0000FF $FFFF0000 $FFFF0000", "1",
      "Draw 4 4 2 0 0 2 u", "16 $FF0000FF $FFFF0000", "1055"]),

    # A callback brush made while brush 5 is selected: the callback draws into its own
    # brush (an ended or a left-open selection alike), brush 5 cannot be freed under it,
    # and afterwards brush 5 is still the output.
    ("callback brush during a selection", """
SetFillStyle(#FILLCOLOR)
CreateBrush(5, 40, 40, $0000FF)
SelectBrush(5)
Function ended(msg)
  SelectBrush(msg.id)
  Box(0, 0, msg.width, msg.height, $00FF00)
  EndSelect()
EndFunction
Function left_open(msg)
  ExitOnError(False)
  FreeBrush(5)
  DebugPrint(GetLastError())
  ExitOnError(True)
  SelectBrush(msg.id)
  Box(0, 0, msg.width, msg.height, $FFFF00)
EndFunction
CreateBrush(6, 10, 10, 0, {callback = ended})
CreateBrush(7, 10, 10, 0, {callback = left_open})
Box(0, 0, 5, 5, $FF0000)
EndSelect()
Local a = ReadBrushPixel(5, 2, 2)
Local b = ReadBrushPixel(5, 20, 20)
Local c = ReadBrushPixel(6, 3, 3)
Local d = ReadBrushPixel(7, 3, 3)
DebugPrint(HexStr(a), HexStr(b), HexStr(c), HexStr(d))
""", ["1149", "$FF0000 $FF $FF00 $FFFF00"]),
]

# (set-up statements, failing statement, message)
FAILURES = [
    ("", "FreeBrush(7)", "Could not find brush 7!"),
    ("CreateBrush(7, 1, 1)\nFreeBrush(7)", "FreeBrush(7)", "Could not find brush 7!"),
    ("", "CreateBrush(1, 0, 5)", "Width/height values must be greater than 0!"),
    ("", "CreateBrush(1, 5, -1)", "Width/height values must be greater than 0!"),
    # Past 2^28 pixels a brush is refused before anything is allocated.
    ("", "CreateBrush(1, 100000, 100000)", "Error allocating bitmap!"),
    ("", "CreateBrush(1, 16385, 16384, $FF0000, {mask = 1})", "Error allocating bitmap!"),
    ("CreateBrush(1, 10, 10)", "ScaleBrush(1, 20000, 20000)", "Error allocating bitmap!"),
    ("CreateBrush(1, 10, 10, 0, {alphachannel = 1})", "ScaleBrush(1, 16385, 16384)", "Error allocating bitmap!"),
    ("", "RGBArrayToBrush(1, {1, 2}, 0, 1)", "Width/height values must be greater than 0!"),
    ("", "RGBArrayToBrush(1, {1, 2, 3}, 2, 2)", "Table does not contain enough pixels for specified size!"),
    ("", "PenArrayToBrush(1, {0, 1, 2}, 2, 2)", "Table does not contain enough pixels for specified size!"),
    ("", "RGBArrayToBrush(1, 5, 1, 1)", "Table expected in argument 2!"),
    ("", "CreateBrush(1, 2, 2, 0, 6)", "Table expected in argument 5!"),
    ("", "CreateBrush(1, 2, 2, {depth = 2, fillpen = 4})", "Palette pen is out of range!"),
    ("", "CreateBrush(1, 2, 2, {callback = 5})", 'Function expected in table argument "callback"!'),
    ("CreateBrush(1, 2, 2)", "BrushToPenArray(1)", "Image data does not have a palette!"),
    ("b = CreateBrush(Nil, 1, 1)\nFreeBrush(b)", "BrushToRGBArray(b)", "Requested object not found!"),
    ("", "CreateBrush(1)", "Not enough arguments!"),
    ("CreateBrush(1, 2, 2)\nSaveBrush(1, \"t.png\", {format = 1})",
     "LoadBrush(2, \"t.png\", {loadpalette = True})", 'Image file "t.png" does not have a palette!'),
    ("CreateBrush(1, 1, 1)", "ArcDistortBrush(1)", "Not enough arguments!"),
    ("Function bad(msg)\n  Error(\"drawing failed\")\nEndFunction",
     "CreateBrush(1, 2, 2, {callback = bad})", "drawing failed"),
]


def run(folder, name, text):
    return run_script(GLIMMERIX, folder, name, text)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        write_png(os.path.join(d, "fix.png"), FIXTURE_PIXELS)
        for i, (title, script, want) in enumerate(BEHAVIOUR):
            if i % PARTS != PART - 1:
                continue
            rc, out, err = run(d, "b%d.gxs" % i, PRELUDE + script.lstrip("\n"))
            got = out.splitlines()
            if rc != 0 or got != want:
                failures.append("%s: status %d\n  want %r\n  got  %r\n%s" % (title, rc, want, got, err[-2000:]))
        for i, (setup, statement, message) in enumerate(FAILURES):
            if (len(BEHAVIOUR) + i) % PARTS != PART - 1:
                continue
            lines = (setup + "\n" if setup else "") + statement + "\nDebugPrint(\"not reached\")\n"
            line = lines.count("\n") - 1
            name = "f%d.gxs" % i
            rc, out, err = run(d, name, lines)
            want = "%s:%d: %s" % (name, line, message)
            got = out.replace(d + os.sep, "").strip().splitlines()
            # A callback's error names the callback's line, not the command's.
            ok = rc == 1 and got and got[-1].endswith(message) and (got[-1] == want or "Error(" in setup)
            if not ok:
                failures.append("%s: status %d\n  want %r\n  got  %r\n%s" % (statement, rc, want, got, err[-2000:]))
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


main()
