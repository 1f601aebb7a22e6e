#!/usr/bin/env python3
"""The "graphics" library through the real glimmerix program (SDL dummy driver).

usage: run_graphics_lib.py <glimmerix> [--regenerate]

Each case runs a script in a fresh folder and compares what it prints. The snapshot
cases save the display with SaveSnapshot and compare the file, read back with an
independent PNG reader, pixel for pixel with a committed golden picture in golden/.
--regenerate writes the golden pictures anew from this run (look at them before
committing).
"""
import os
import shutil
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
from gxtest.display_scripts import run_display_script  # noqa: E402
from png_pixels import read_png  # noqa: E402

GLIMMERIX = sys.argv[1]
REGENERATE = "--regenerate" in sys.argv[2:]
QUIET = "ExitOnError(False)\n"
SMALL = "@DISPLAY {Width = 64, Height = 48, Color = $203040}\n" + QUIET


def errors(*lines):
    """Script lines each followed by printing the error it left."""
    return "".join(f"{line}\nDebugPrint(GetLastError())\n" for line in lines)


# The scene of the layered snapshot: an opaque red layer under a half-transparent
# light-blue one that overlaps it and the background.
LAYERS = (SMALL + "EnableLayers()\nCreateBrush(1, 30, 20, $FF0000)\nCreateBrush(2, 24, 24, $00C0FF)\n"
          "DisplayBrush(1, 6, 8)\nDisplayBrush(2, 26, 16, {Transparency = 128})\n")

# The same scene with a line of anti-aliased text on top, crossing the blue layer.
LAYERS_TEXT = (LAYERS + "SetFont(#SANS, 12)\nSetFontStyle(#ANTIALIAS)\nSetFontColor($FFFF80)\n"
               'TextOut(20, 32, "Glim")\n')

# (name, script, expected output)
CASES = [
    ("colour channels, RGB and ARGB keep their bits",
     QUIET + "DebugPrint(Red($FF123456), Green($FF123456), Blue($FF123456))\n"
     "DebugPrint(ARGB(255, 0), ARGB(128, $123456))\n"
     "DebugPrint(RGB(18, 52, 86), RGB(256, 0, 0), RGB(-1, 0, 0))\n",
     "18 52 86\n4278190080 2148676694\n1193046 16777216 -65536\n"),
    ("MixRGB rounds each channel toward minus infinity and drops the alpha bytes",
     QUIET + "DebugPrint(MixRGB(0, $FFFFFF, 255), MixRGB($FFFFFF, 0, 128), MixRGB($FF102030, $00000000, 0))\n"
     'DebugPrint(MixRGB(0, $FFFFFF, "50%"), MixRGB($102030, $302010, 128))\n'
     + errors("MixRGB(0, $FFFFFF, 256)", "MixRGB(0, $FFFFFF, -1)"),
     "16711422 8355711 1056816\n8289918 2105376\n1055\n1055\n"),
    ("GetRealColor keeps a colour on a 32-bit screen, alpha included",
     QUIET + "DebugPrint(GetRealColor($FF123456))\n", "4279383126\n"),
    ("GetRandomColor picks 12-bit colours widened by 17",
     QUIET + "Local bad = 0\nFor Local i = 1 To 200\n  Local c = GetRandomColor()\n"
     "  If c < 0 Or c > $FFFFFF Or Mod(Red(c), 17) <> 0 Or Mod(Green(c), 17) <> 0 Or Mod(Blue(c), 17) <> 0 "
     "Then bad = bad + 1\nNext\nDebugPrint(bad)\n",
     "0\n"),
    ("Intersection of overlapping, touching and disjoint boxes",
     QUIET + "DebugPrint(Intersection(0, 0, 10, 10, 9, 9, 5, 5))\n"
     "DebugPrint(Intersection(0, 0, 10, 10, 10, 0, 5, 5))\n"
     "DebugPrint(Intersection(0, 0, 10, 10, 30, 30, 5, 5))\n"
     "DebugPrint(Intersection(5, 5, 20, 4, 0, 0, 10, 30))\n",
     "9 9 1 1\n0 0 0 0\n0 0 0 0\n5 5 5 4\n"),
    ("TransformPoint, TransformBox and Matrix2D",
     QUIET + "DebugPrint(TransformPoint(1, 0, {sx = 2}))\n"
     "DebugPrint(TransformPoint(3, 4, {sx = 1, rx = 2, ry = 3, sy = 4}))\n"
     "DebugPrint(TransformBox(10, 20, 10, 10, {sx = 1, sy = 1}))\n"
     "DebugPrint(TransformBox(10, 20, 10, 10, {sx = 2, sy = 1}, False))\n"
     "DebugPrint(TransformBox(0, 0, 10, 10, {sx = 2, sy = 2}, True, 0.5, 0.5))\n"
     "Local m = Matrix2D(1, 1, 90)\n"
     "DebugPrint(Abs(m.sx) < 1e-9, m.rx, m.ry, Abs(m.sy) < 1e-9)\n"
     "m = Matrix2D(2, 3, 0)\nDebugPrint(m.sx, m.rx, m.ry, m.sy)\n",
     "2 0\n15 22\n10 20 11 11\n20 20 21 11\n-5 -5 21 21\n1 -1 1 1\n2 0 0 3\n"),
    ("SetFPSLimit keeps 60 for limits of 0 and below",
     QUIET + "DebugPrint(GetFPSLimit())\nSetFPSLimit(25.9)\nDebugPrint(GetFPSLimit())\n"
     "SetFPSLimit(-5)\nDebugPrint(GetFPSLimit())\nSetFPSLimit(0)\nDebugPrint(GetFPSLimit())\n",
     "60\n25\n60\n60\n"),
    ("VWait, its switch and DumpVideoTime",
     SMALL + errors("VWait()", "DisableVWait()", "VWait()", "EnableVWait()") + "DebugPrint(DumpVideoTime())\n",
     "0\n0\n0\n0\n-1\n"),
    ("BeginRefresh batches once and refuses a second batch and a redirected output",
     SMALL + "CreateBrush(1, 8, 8, $FF0000)\n"
     + errors("EndRefresh()", "BeginRefresh()", "BeginRefresh()", "BeginRefresh(True)", "BeginRefresh(True)",
              "EndRefresh()", "EndRefresh()", "SelectBrush(1)", "BeginRefresh()", "BeginRefresh(True)",
              "EndSelect()"),
     "0\n0\n0\n0\n1055\n0\n0\n0\n0\n1082\n0\n"),
    ("asynchronous drawing handles that find no object",
     QUIET + errors("AsyncDrawFrame(5)", "CancelAsyncDraw(7)", "FinishAsyncDraw(-3)"),
     "1326\n1326\n1326\n"),
    ("SaveSnapshot refusals",
     LAYERS + "CreateDisplay(2, {Width = 30, Height = 30})\n"
     + errors('SaveSnapshot("m3.png", 3, #IMGFMT_PNG)', 'SaveSnapshot("c.png", #SNAPDISPLAY, 0, {colors = 300})',
              'SaveSnapshot("d.png", #SNAPDISPLAY, 0, {depth = 9})', "SelectDisplay(2)",
              'SaveSnapshot("closed.png", #SNAPWINDOW)', "SelectDisplay(1)"),
     "1055\n1650\n1650\n0\n1347\n0\n"),
    ("SaveSnapshot writes every format the savers have; IsPicture reads them back",
     LAYERS
     + errors('SaveSnapshot("s.bmp", #SNAPDISPLAY)', 'SaveSnapshot("s.png", #SNAPDISPLAY, #IMGFMT_PNG)',
              'SaveSnapshot("s.jpg", #SNAPDISPLAY, #IMGFMT_JPEG, 70)',
              'SaveSnapshot("s.gif", #SNAPDISPLAY, #IMGFMT_BMP, {format = #IMGFMT_GIF, colors = 16})',
              'SaveSnapshot("s.iff", #SNAPDISPLAY, #IMGFMT_ILBM)')
     + 'Local files = {"s.bmp", "s.png", "s.jpg", "s.gif", "s.iff", "case.gxs"}\n'
     "For Local i = 0 To 5\n  Local ok, t = IsPicture(files[i])\n"
     "  DebugPrint(ok, t.format, t.width, t.height, t.depth, t.alpha, t.vector, t.transparency)\nNext\n",
     "0\n0\n0\n0\n0\n1 0 64 48 24 0 0 0\n1 1 64 48 24 0 0 0\n1 2 64 48 24 0 0 0\n1 3 64 48 8 0 0 0\n"
     "1 4 64 48 24 0 0 0\n0 8 0 0 0 0 0 0\n"),
]

# Argument errors end the script: (line, the message it reports).
FATAL = [
    ("Red()", "Not enough arguments!"),
    ("Red(1, 2)", "Too many arguments for this function!"),
    ('Red("x")', "Number expected in argument 1!"),
    ("VWait(1)", "Too many arguments for this function!"),
    ("Intersection(1, 2, 3)", "Not enough arguments!"),
    ("TransformPoint(1, 2, 3)", "Table expected in argument 3!"),
    ("SetDrawTagsDefault(5)", "Table expected in argument 1!"),
    ("MixRGB(0, 0, {})", "String or number expected in argument 3!"),
]


# (name, script, golden file, {(x, y): colour} checked besides the golden, snapshot mode);
# the snapshot is written to snap.png after the script.
SNAPSHOTS = [
    ("two overlapping layers, the upper one half transparent", LAYERS, "layers.png",
     {(0, 0): 0x203040, (7, 9): 0xFF0000, (28, 20): 0x805F7E, (40, 30): 0x10779E, (63, 47): 0x203040},
     "#SNAPDISPLAY"),
    ("the window reads back the same picture", LAYERS, "layers.png", {}, "#SNAPWINDOW"),
    ("a line of text over the layers", LAYERS_TEXT, "layers_text.png",
     {(0, 0): 0x203040, (7, 9): 0xFF0000, (28, 20): 0x805F7E, (63, 47): 0x203040}, "#SNAPDISPLAY"),
    ("a display without layers shows what was drawn on it",
     SMALL + "CreateBrush(1, 10, 10, $00FF00)\nDisplayBrush(1, 50, 2)\n", None,
     {(0, 0): 0x203040, (50, 2): 0x00FF00, (59, 11): 0x00FF00, (60, 12): 0x203040}, "#SNAPDISPLAY"),
    ("while double buffering, the drawing buffer is saved before it is shown",
     SMALL + "CreateBrush(1, 10, 10, $00FF00)\nCreateBrush(2, 64, 48, $400000)\nBeginDoubleBuffer()\n"
     "DisplayBrush(2, 0, 0)\nDisplayBrush(1, 50, 2)\n", None,
     {(0, 0): 0x400000, (50, 2): 0x00FF00, (59, 11): 0x00FF00, (63, 47): 0x400000}, "#SNAPDISPLAY"),
    ("the draw-option defaults reach every later Display command",
     SMALL + "EnableLayers()\nCreateBrush(1, 30, 20, $FF0000)\nCreateBrush(2, 24, 24, $00C0FF)\n"
     "SetDrawTagsDefault({Transparency = 128})\nSetDrawTagsDefault({Name = \"ignored\"})\n"
     "DisplayBrush(1, 6, 8, {Transparency = 0})\nDisplayBrush(2, 26, 16)\n", "layers.png", {}, "#SNAPDISPLAY"),
]


def bmp_pixels(path):
    """(width, height, rows of 0xRRGGBB) of a 24-bit uncompressed BMP file."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack("<I", data[10:14])
    width, height, _, bits = struct.unpack("<iiHH", data[18:30])
    assert bits == 24, f"{bits}-bit BMP"
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        line = y if height < 0 else abs(height) - 1 - y
        base = offset + line * stride
        rows.append([data[base + 3 * x + 2] << 16 | data[base + 3 * x + 1] << 8 | data[base + 3 * x]
                     for x in range(width)])
    return width, height, rows


def check_case(name, script, expected):
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, script)
        if out != expected:
            return [f"{name}: printed {out!r}, expected {expected!r} (status {rc}) {err}"]
        if "every format" in name:
            # The lossless BMP holds what the PNG holds.
            _, _, png = read_png(os.path.join(folder, "s.png"))
            _, _, bmp = bmp_pixels(os.path.join(folder, "s.bmp"))
            if [[p & 0xFFFFFF for p in row] for row in png] != bmp:
                return [f"{name}: the BMP and PNG snapshots differ"]
    return []


def check_refresh_batch():
    """What the window shows while BeginRefresh batches, and after EndRefresh."""
    script = (SMALL + "CreateBrush(1, 10, 10, $00FF00)\nBeginRefresh(True)\nDisplayBrush(1, 50, 2)\n"
              'SaveSnapshot("during.png", #SNAPWINDOW, #IMGFMT_PNG)\n'
              'SaveSnapshot("picture.png", #SNAPDISPLAY, #IMGFMT_PNG)\n'
              'EndRefresh()\nSaveSnapshot("after.png", #SNAPWINDOW, #IMGFMT_PNG)\nDebugPrint(GetLastError())\n')
    want = {"during.png": 0x203040, "picture.png": 0x00FF00, "after.png": 0x00FF00}
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, script)
        if out != "0\n":
            return [f"refresh batch: printed {out!r} (status {rc}) {err}"]
        failures = []
        for name, colour in want.items():
            _, _, pixels = read_png(os.path.join(folder, name))
            if pixels[5][55] & 0xFFFFFF != colour or pixels[0][0] & 0xFFFFFF != 0x203040:
                failures.append(f"refresh batch: {name} shows {pixels[5][55] & 0xFFFFFF:06X} at (55, 5)")
        return failures


def check_fatal(line, message):
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, line + '\nDebugPrint("not reached")\n')
        if rc != 1 or "not reached" in out or message not in out:
            return [f"{line}: status {rc}, printed {out!r}, expected the error {message!r}"]
    return []


def check_snapshot(name, script, golden, points, mode):
    with tempfile.TemporaryDirectory() as folder:
        save = f'SaveSnapshot("snap.png", {mode}, #IMGFMT_PNG)\nDebugPrint(GetLastError())\n'
        rc, out, err = run_display_script(GLIMMERIX, folder, script + save)
        if out != "0\n":
            return [f"{name}: SaveSnapshot printed {out!r} (status {rc}) {err}"]
        path = os.path.join(folder, "snap.png")
        width, height, got = read_png(path)
        failures = []
        for (x, y), colour in points.items():
            if got[y][x] & 0xFFFFFF != colour:
                failures.append(f"{name}: pixel ({x}, {y}) is {got[y][x] & 0xFFFFFF:06X}, expected {colour:06X}")
        if golden:
            golden_path = os.path.join(HERE, "golden", golden)
            if REGENERATE and points:
                shutil.copyfile(path, golden_path)
            gw, gh, want = read_png(golden_path)
            if (gw, gh) != (width, height):
                failures.append(f"{name}: {width} x {height}, golden {gw} x {gh}")
            else:
                bad = sum(1 for y in range(gh) for x in range(gw) if (got[y][x] ^ want[y][x]) & 0xFFFFFF)
                if bad:
                    failures.append(f"{name}: {bad} pixels differ from golden/{golden}")
        return failures


def main():
    failures = []
    for case in CASES:
        failures += check_case(*case)
    for case in FATAL:
        failures += check_fatal(*case)
    failures += check_refresh_batch()
    for case in SNAPSHOTS:
        failures += check_snapshot(*case)
    for f in failures:
        print("FAIL:", f)
    print("failures:", len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
