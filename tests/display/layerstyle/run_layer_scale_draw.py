#!/usr/bin/env python3
"""Layers on a display scaled by the layer scaling engine, through the real glimmerix
program under SDL's dummy driver.

usage: run_layer_scale_draw.py <glimmerix>

Each pair case draws a shape on a 160 x 120 display shown at 200% ("scaled.png") and the
same shape at twice its place and size on a plain 320 x 240 display with layers
("double.png"): a shape drawn again at the scale equals it pixel for pixel, where the
finished image stretched to twice its size would show blocks at the edges. Each case
also checks that the stretched image would differ, so that a case that cannot tell the
two apart does not pass. Shapes with a shadow, a border, a texture or drawn with pens
are among them: their shadow and border are made from the shape drawn at the scale,
with the scaled sizes and blur, and a texture grows with the shape.
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "graphics_cmds"))
from gxtest.case_table import run_case_table  # noqa: E402
from gxtest.display_scripts import run_display_script, snapshot_bytes  # noqa: E402
from png_pixels import read_png  # noqa: E402

GLIMMERIX = sys.argv[1]

SCALED = """@DISPLAY {Width = 160, Height = 120, Color = $102030, ScaleWidth = 320, ScaleHeight = 240,
          ScaleMode = #SCALEMODE_LAYER}
SetFillStyle(#FILLCOLOR)
"""
PLAIN = """@DISPLAY {Width = 320, Height = 240, Color = $102030}
EnableLayers()
SetFillStyle(#FILLCOLOR)
"""
# Drawn straight into the display: a thick outline drawn as a layer becomes a thin one
# with a border effect, so the outline's reference at twice its size is drawn directly.
DIRECT = PLAIN.replace("EnableLayers()\n", "")
SAVE = """DebugPrint(GetLastError(), GetAttribute(#DISPLAY, 1, #ATTRSCALEMODE))
SaveSnapshot("{name}", #SNAPDISPLAY, #IMGFMT_PNG)
DebugPrint(GetLastError())
"""

# (name, drawing at 1x, the same drawing at 2x[, the display it is drawn on at 2x])
PAIRS = [
    ("an antialiased circle", "SetFormStyle(#ANTIALIAS)\nCircle(40, 30, 20, $FFFF00)",
     "SetFormStyle(#ANTIALIAS)\nCircle(80, 60, 40, $FFFF00)"),
    ("an outlined ellipse", "SetFillStyle(#FILLNONE)\nSetFormStyle(#ANTIALIAS)\nEllipse(80, 60, 50, 25, $00FF00)",
     "SetFillStyle(#FILLNONE, 2)\nSetFormStyle(#ANTIALIAS)\nEllipse(160, 120, 100, 50, $00FF00)", DIRECT),
    ("a polygon", "SetFormStyle(#ANTIALIAS)\nPolygon(20, 20, {0, 0, 50, 5, 25, 40}, 3, $FF8000)",
     "SetFormStyle(#ANTIALIAS)\nPolygon(40, 40, {0, 0, 100, 10, 50, 80}, 3, $FF8000)"),
    ("a thick line", "SetFormStyle(#ANTIALIAS)\nLine(10, 10, 120, 70, $FFFFFF, {thickness = 3})",
     "SetFormStyle(#ANTIALIAS)\nLine(20, 20, 240, 140, $FFFFFF, {thickness = 6})"),
    ("a rounded box", "Box(30, 30, 60, 40, $0000FF, {roundlevel = 40})",
     "Box(60, 60, 120, 80, $0000FF, {roundlevel = 40})"),
    ("a moved box", "Box(10, 20, 30, 20, $FF0000, {roundlevel = 30})\nMoveLayer(1, 40, 50)",
     "Box(80, 100, 60, 40, $FF0000, {roundlevel = 30})"),
    ("an anchored circle, moved", "SetFormStyle(#ANTIALIAS)\n"
     "Circle(60, 40, 20, $FFFF00, {anchorx = 0.5, anchory = 0.5})\nMoveLayer(1, 100, 60)",
     "SetFormStyle(#ANTIALIAS)\nCircle(120, 80, 40, $FFFF00, {anchorx = 0.5, anchory = 0.5})\nMoveLayer(1, 200, 120)"),
    # A transformed layer: drawn at the scale, then turned or scaled.
    ("a turned antialiased box", "SetFormStyle(#ANTIALIAS)\nBox(30, 30, 60, 40, $0000FF, {roundlevel = 40})\n"
     "RotateLayer(1, 30)", "SetFormStyle(#ANTIALIAS)\nBox(60, 60, 120, 80, $0000FF, {roundlevel = 40})\n"
     "RotateLayer(1, 30)"),
    ("a scaled circle", "SetFormStyle(#ANTIALIAS)\nCircle(40, 30, 20, $FFFF00)\n"
     "SetLayerStyle(1, {scalex = 1.5, scaley = 0.5})", "SetFormStyle(#ANTIALIAS)\nCircle(80, 60, 40, $FFFF00)\n"
     "SetLayerStyle(1, {scalex = 1.5, scaley = 0.5})"),
    # Texts are drawn again with their font opened at the scaled size.
    ("an antialiased text", 'SetFont(#SANS, 12)\nSetFontStyle(#ANTIALIAS)\nTextOut(10, 20, "Scaled text")',
     'SetFont(#SANS, 24)\nSetFontStyle(#ANTIALIAS)\nTextOut(20, 40, "Scaled text")'),
    ("a printed text", 'SetFont(#SANS, 12)\nLocate(10, 30)\nPrint("Printed text")',
     'SetFont(#SANS, 24)\nLocate(20, 60)\nPrint("Printed text")'),
    ("a wrapped text", 'SetFont(#SERIF, 10)\nSetFontStyle(#ANTIALIAS)\n'
     'TextOut(5, 5, "one two three four five six", {wordwrap = 70})',
     'SetFont(#SERIF, 20)\nSetFontStyle(#ANTIALIAS)\nTextOut(10, 10, "one two three four five six", {wordwrap = 140})'),
    ("a text given a new text and colour", 'SetFont(#SANS, 12)\nTextOut(10, 20, "Hi")\n'
     'SetLayerStyle(1, {text = "Changed", color = $FF0000})',
     'SetFont(#SANS, 24)\nSetFontColor($FF0000)\nTextOut(20, 40, "Changed")'),
    ("a turned text", 'SetFont(#SANS, 12)\nSetFontStyle(#ANTIALIAS)\nTextOut(30, 40, "Turned")\nRotateLayer(1, 45)',
     'SetFont(#SANS, 24)\nSetFontStyle(#ANTIALIAS)\nTextOut(60, 80, "Turned")\nRotateLayer(1, 45)'),
    ("a sheared text", 'SetFont(#SANS, 12)\nSetFontStyle(#ANTIALIAS)\nTextOut(30, 40, "Sheared")\n'
     'SetLayerStyle(1, {transform = {1, 0.3, 0, 1}})', 'SetFont(#SANS, 24)\nSetFontStyle(#ANTIALIAS)\n'
     'TextOut(60, 80, "Sheared")\nSetLayerStyle(1, {transform = {1, 0.3, 0, 1}})'),
    ("an anchored text", 'SetFont(#SANS, 12)\nSetFontStyle(#ANTIALIAS)\n'
     'TextOut(60, 40, "Anchored", {anchorx = 0.5, anchory = 1})', 'SetFont(#SANS, 24)\nSetFontStyle(#ANTIALIAS)\n'
     'TextOut(120, 80, "Anchored", {anchorx = 0.5, anchory = 1})'),
    ("a moved text", 'SetFont(#SANS, 12)\nSetFontStyle(#ANTIALIAS)\nTextOut(10, 20, "Moved")\nMoveLayer(1, 40, 50)',
     'SetFont(#SANS, 24)\nSetFontStyle(#ANTIALIAS)\nTextOut(80, 100, "Moved")'),
]

# A palette picture of 8 pens in place of the display's own, drawn into with pens.
PENS = """CreatePalette(1, {$000000, $FF0000, $00FF00, $0000FF, $FFFFFF, $FF00FF, $404040, $FFFF00}, {depth = 3})
Local t = {}
For Local i = 0 To {size} - 1 Do t[i] = 6
PenArrayToBrush(1, t, {width}, {height}, {palette = 1})
BrushToBGPic(1, 2)
DisplayBGPic(2)
SetPaletteMode(#PALETTEMODE_PEN)
"""
SCALED_PENS = SCALED + PENS.replace("{size}", "160 * 120").replace("{width}", "160").replace("{height}", "120")
PLAIN_PENS = PLAIN + PENS.replace("{size}", "320 * 240").replace("{width}", "320").replace("{height}", "240")
# The texture brush: an 8 x 6 brush of three colours, and the same brush at twice its
# size (the layer's texture grows with it as the rest of the picture does).
TEXTURE = """CreateBrush(1, 8, 6, $FF0000)
SelectBrush(1)
Box(0, 0, 4, 3, $00FF00)
Box(4, 3, 4, 3, $FFFFFF)
EndSelect()
"""
TEXTURE_2X = TEXTURE + "ScaleBrush(1, 16, 12)\n"

# Shapes whose shadow, border, texture or pens are drawn anew at the scale too: (name,
# drawing at 1x, the same drawing at 2x with every size, offset, border width and shadow
# radius doubled[, the display it is drawn on at 2x, the scaled display]). A shape's
# shadow takes the layer's blur radius (5 unless given), so the drawing at 2x gives 10.
EFFECT_PAIRS = [
    ("a shadowed circle", "SetFormStyle(#ANTIALIAS)\nSetFormStyle(#SHADOW, $80000000, 3, #SHDWSOUTHWEST)\n"
     "Circle(40, 30, 20, $FFFF00)", "SetFormStyle(#ANTIALIAS)\nSetFormStyle(#SHADOW, $80000000, 6, #SHDWSOUTHWEST)\n"
     "Circle(80, 60, 40, $FFFF00)\nSetLayerShadow(1, 1, $80000000, 10, 6, #SHDWSOUTHWEST)"),
    ("a rounded box with a border", "SetFormStyle(#BORDER, $FF0000, 2)\nBox(30, 30, 60, 40, $0000FF, "
     "{roundlevel = 40})",
     "SetFormStyle(#BORDER, $FF0000, 4)\nBox(60, 60, 120, 80, $0000FF, {roundlevel = 40})"),
    ("a shadowed ellipse with a border", "SetFormStyle(#ANTIALIAS)\nSetFormStyle(#BORDER, $00FF00, 3)\n"
     "SetFormStyle(#SHADOW, $000000, 4, #SHDWSOUTHEAST)\nEllipse(50, 30, 40, 25, $0000FF)\n"
     "SetLayerShadow(1, 1, $000000, 3, 4, #SHDWSOUTHEAST)",
     "SetFormStyle(#ANTIALIAS)\nSetFormStyle(#BORDER, $00FF00, 6)\nSetFormStyle(#SHADOW, $000000, 8, #SHDWSOUTHEAST)\n"
     "Ellipse(100, 60, 80, 50, $0000FF)\nSetLayerShadow(1, 1, $000000, 6, 8, #SHDWSOUTHEAST)"),
    ("a texture-filled circle", TEXTURE + "SetFillStyle(#FILLTEXTURE, 1, 3, 2)\nSetFormStyle(#ANTIALIAS)\n"
     "Circle(40, 30, 25)", TEXTURE_2X + "SetFillStyle(#FILLTEXTURE, 1, 6, 4)\nSetFormStyle(#ANTIALIAS)\n"
     "Circle(80, 60, 50)"),
    ("a gradient-filled box with a border", "SetFillStyle(#FILLGRADIENT, #LINEAR, $FF0000, $0000FF)\n"
     "SetFormStyle(#BORDER, $FFFFFF, 3)\nBox(20, 20, 70, 50, 0, {roundlevel = 20})",
     "SetFillStyle(#FILLGRADIENT, #LINEAR, $FF0000, $0000FF)\nSetFormStyle(#BORDER, $FFFFFF, 6)\n"
     "Box(40, 40, 140, 100, 0, {roundlevel = 20})"),
    ("a thick outline", "SetFillStyle(#FILLNONE, 4)\nBox(20, 20, 70, 50, $FFFF00, {roundlevel = 30})",
     "SetFillStyle(#FILLNONE, 8)\nBox(40, 40, 140, 100, $FFFF00, {roundlevel = 30})"),
    ("a line with a layer border", "Line(10, 10, 120, 70, $FFFFFF, {thickness = 3})\nSetLayerBorder(1, 1, $FF0000, 2)",
     "Line(20, 20, 240, 140, $FFFFFF, {thickness = 6})\nSetLayerBorder(1, 1, $FF0000, 4)"),
    ("a circle drawn with pens, with a border pen and a shadow pen",
     "SetDrawPen(2)\nSetBorderPen(4)\nSetShadowPen(3)\nSetFormStyle(#BORDER, $FFFFFF, 2)\n"
     "SetFormStyle(#SHADOW, $000000, 3, #SHDWSOUTHEAST)\nCircle(40, 30, 20, $FFFF00)",
     "SetDrawPen(2)\nSetBorderPen(4)\nSetShadowPen(3)\nSetFormStyle(#BORDER, $FFFFFF, 4)\n"
     "SetFormStyle(#SHADOW, $000000, 6, #SHDWSOUTHEAST)\nCircle(80, 60, 40, $FFFF00)\n"
     "SetLayerShadow(1, 1, $000000, 10, 6, #SHDWSOUTHEAST)", PLAIN_PENS, SCALED_PENS),
    ("a textured box drawn with pens", "Local u = {}\nFor Local i = 0 To 47 Do u[i] = IIf(i % 8 < 3, 1, 5)\n"
     "PenArrayToBrush(3, u, 8, 6, {palette = 1})\nSetFillStyle(#FILLTEXTURE, 3, 1, 1)\n"
     "Box(20, 20, 50, 30, 0, {roundlevel = 30})",
     "Local u = {}\nFor Local i = 0 To 47 Do u[i] = IIf(i % 8 < 3, 1, 5)\n"
     "PenArrayToBrush(3, u, 8, 6, {palette = 1})\nScaleBrush(3, 16, 12)\nSetFillStyle(#FILLTEXTURE, 3, 2, 2)\n"
     "Box(40, 40, 100, 60, 0, {roundlevel = 30})", PLAIN_PENS, SCALED_PENS),
    # Turned: the drawing at the scale turns, and the border is made around the turned
    # drawing with the scaled size.
    ("a turned box with a border", "SetFormStyle(#ANTIALIAS)\nSetFormStyle(#BORDER, $FF0000, 2)\n"
     "Box(40, 30, 60, 40, $0000FF, {roundlevel = 40})\nRotateLayer(1, 30)",
     "SetFormStyle(#ANTIALIAS)\nSetFormStyle(#BORDER, $FF0000, 4)\nBox(80, 60, 120, 80, $0000FF, {roundlevel = 40})\n"
     "RotateLayer(1, 30)"),
]


def stretched(picture):
    """The picture's top-left quarter stretched to twice its size (nearest pixel)."""
    w, h, rows = picture
    return (w, h, [[rows[y // 2][x // 2] for x in range(w)] for y in range(h)])


def differing(a, b):
    (wa, ha, pa), (wb, hb, pb) = a, b
    if (wa, ha) != (wb, hb):
        return wa * ha
    return sum(1 for y in range(ha) for x in range(wa) if (pa[y][x] ^ pb[y][x]) & 0xFFFFFF)


def picture_of(folder, head, drawing, name, scalemode):
    rc, out, err = run_display_script(GLIMMERIX, folder, head + drawing + "\n" + SAVE.replace("{name}", name))
    if rc or out != f"0 {scalemode}\n0\n":
        return None, f"status {rc}, printed {out!r} {err}"
    return read_png(os.path.join(folder, name)), None


def check_pair(case):
    name, small, large = case[:3]
    reference = case[3] if len(case) > 3 else PLAIN
    display = case[4] if len(case) > 4 else SCALED
    with tempfile.TemporaryDirectory() as folder:
        scaled, why = picture_of(folder, display, small, "scaled.png", 2)
        if why:
            return f"FAIL {name} (scaled): {why}"
        double, why = picture_of(folder, reference, large, "double.png", 0)
        if why:
            return f"FAIL {name} (double): {why}"
        # The 1x drawing stretched, as a scaled finished image would show.
        plain, why = picture_of(folder, PLAIN_PENS if display == SCALED_PENS else PLAIN, small, "plain.png", 0)
        if why:
            return f"FAIL {name} (plain): {why}"
    bad = differing(scaled, double)
    if bad:
        return f"FAIL {name}: {bad} pixels differ between the scaled display and the shape drawn at twice its size"
    if not differing(stretched(plain), double):
        return f"FAIL {name}: a stretched image would look the same"
    return None


RECOLOURED = SCALED + """Circle(40, 30, 20, $FFFF00)
SetLayerStyle(1, {color = $FF0000})
ChangeDisplaySize(480, 360)
DebugPrint(GetLastError(), GetAttribute(#DISPLAY, 1, #ATTRSCALEWIDTH))
SaveSnapshot("recoloured.png", #SNAPDISPLAY, #IMGFMT_PNG)
DebugPrint(GetLastError())
"""


def check_recoloured(_):
    """A shape given a new colour in place keeps it when the display's scale changes
    afterwards (its description still holds the old colour)."""
    name = "a recoloured circle drawn at a new scale"
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, RECOLOURED)
        if rc or out != "0 480\n0\n":
            return f"FAIL {name}: status {rc}, printed {out!r} {err}"
        w, h, rows = read_png(os.path.join(folder, "recoloured.png"))
    # the circle of radius 20 with its box at (40, 30) has its centre at (60, 50), x 3
    centre = rows[150][180] & 0xFFFFFF if (w, h) == (480, 360) else None
    return None if centre == 0xFF0000 else f"FAIL {name}: {w} x {h}, centre {centre}"


BORDERED = """@DISPLAY {Width = 160, Height = 120, Color = $102030, ScaleWidth = 281, ScaleHeight = 180,
          ScaleMode = #SCALEMODE_LAYER, KeepProportions = True}
SetFont(#SANS, 12)
TextOut(10, 20, "Kept")
Box(100, 60, 60, 60, $FF0000)
DebugPrint(GetLastError(), GetAttribute(#DISPLAY, 1, #ATTRSCALEWIDTH), GetAttribute(#DISPLAY, 1, #ATTRSCALEHEIGHT))
SaveSnapshot("picture.png", #SNAPDISPLAY, #IMGFMT_PNG)
DebugPrint(GetLastError())
"""


def ppm_rows(data):
    """(width, height, rows of 0xRRGGBB) of a P6 picture with a maxval of 255, or None."""
    magic, size, maxval, pixels = data.split(b"\n", 3)
    w, h = map(int, size.split())
    if magic != b"P6" or maxval != b"255" or len(pixels) != w * h * 3:
        return None
    return (w, h, [[int.from_bytes(pixels[(y * w + x) * 3:(y * w + x) * 3 + 3], "big") for x in range(w)]
                   for y in range(h)])


def check_bordered(_):
    """A layer-scaled display keeping its proportions in a wider window: the picture, built
    at the largest size of its aspect ratio (240 x 180), stands between black borders of
    20 and 21 pixels (the odd one on the right), as the window shows it."""
    name = "a layer-scaled picture between borders"
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, BORDERED)
        if rc or out != "0 240 180\n0\n":
            return f"FAIL {name}: status {rc}, printed {out!r} {err}"
        picture = read_png(os.path.join(folder, "picture.png"))
        data = snapshot_bytes(folder)
        window = ppm_rows(data) if data else None
    if not window or window[:2] != (281, 180) or picture[:2] != (240, 180):
        return f"FAIL {name}: window {window and window[:2]}, picture {picture[:2]}"
    want = [[0] * 20 + [p & 0xFFFFFF for p in row] + [0] * 21 for row in picture[2]]
    bad = differing(window, (281, 180, want))
    return f"FAIL {name}: {bad} pixels of the window differ" if bad else None


SHOT = """DebugPrint(GetLastError())
SaveSnapshot("shot.png", #SNAPDISPLAY, #IMGFMT_PNG)
"""
# (name, script, what it prints, {(x, y): colour} of the picture it leaves)
PICTURES = [
    # Exchanged pens are in the pixels only: at a new scale the layer keeps them.
    ("pens exchanged, then a new scale", SCALED_PENS + "SetDrawPen(2)\nCircle(40, 30, 20)\n"
     "SetLayerStyle(1, {drawpen = 5})\nChangeDisplaySize(480, 360)\n" + SHOT, "0\n",
     {(180, 150): 0xFF00FF, (95, 95): 0x404040}),
    # A turned shape drawn with pens shows the picture in the corners of its image.
    ("a turned shape drawn with pens", PLAIN_PENS + "SetDrawPen(2)\nBox(40, 30, 40, 60)\nRotateLayer(1, 30)\n"
     "DebugPrint(GetAttribute(#LAYER, 1, #ATTRWIDTH))\n" + SHOT, "66\n0\n",
     {(41, 11): 0x404040, (60, 60): 0x00FF00}),
    # A vector path becomes a layer on a layer-scaled display (scaled as an image).
    ("a vector path", SCALED + "StartPath(1)\nMoveTo(1, 10, 10)\nLineTo(1, 60, 20)\nLineTo(1, 30, 50)\n"
     "ClosePath(1)\nDrawPath(1, 0, 0, $FFD040)\nDebugPrint(GetLastError(), GetAttribute(#DISPLAY, 1, #ATTRLAYERS))\n"
     + SHOT, "0 1\n0\n", {(66, 54): 0xFFD040, (10, 90): 0x102030}),
]


def check_picture(case):
    name, script, printed, want = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, script)
        if rc or out != printed:
            return f"FAIL {name}: status {rc}, printed {out!r} {err}"
        _, _, rows = read_png(os.path.join(folder, "shot.png"))
    bad = {xy: hex(rows[xy[1]][xy[0]] & 0xFFFFFF) for xy, c in want.items() if rows[xy[1]][xy[0]] & 0xFFFFFF != c}
    return f"FAIL {name}: {bad}" if bad else None


def check(item):
    kind, case = item
    return {"pair": check_pair, "recoloured": check_recoloured, "bordered": check_bordered,
            "picture": check_picture}[kind](case)


def main():
    return run_case_table([("pair", p) for p in PAIRS + EFFECT_PAIRS] + [("picture", p) for p in PICTURES] +
                          [("recoloured", None), ("bordered", None)], check)


if __name__ == "__main__":
    sys.exit(main())
