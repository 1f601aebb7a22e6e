#!/usr/bin/env python3
"""Brush files through the real glimmerix program.

usage: run_brushio.py <glimmerix>

BEHAVIOUR: each script runs on its own in a fresh folder holding the fixtures and must
print exactly the expected lines and end with status 0; a check function may then look
at the files the script wrote. FAILURES: each failing statement runs after its set-up
in a script of its own and must end the run with the system's report of that line and
message and exit status 1.
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.brush_scripts import FIXTURE_PIXELS, PRELUDE, run_script, write_png  # noqa: E402

GLIMMERIX = sys.argv[1]

def png_header(path):
    """(width, height, bit depth, colour type) of a PNG file."""
    with open(path, "rb") as f:
        data = f.read(33)
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", "not a PNG file"
    return struct.unpack(">IIBB", data[16:26])


def gif_depth(path):
    """Bits of the colour table the first frame uses (its own, else the global one)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:3] == b"GIF", "not a GIF file"
    depth = (data[10] & 7) + 1
    pos = 13 + (3 << depth if data[10] & 0x80 else 0)
    while pos < len(data):
        if data[pos] == 0x21:  # an extension: its sub-blocks
            pos += 2
            while data[pos]:
                pos += data[pos] + 1
            pos += 1
        elif data[pos] == 0x2C:
            packed = data[pos + 9]
            return (packed & 7) + 1 if packed & 0x80 else depth
        else:
            break
    raise AssertionError("no frame in " + path)


ILBMTOPPM = "/usr/bin/ilbmtoppm"
PNGTOPNM = "/usr/bin/pngtopnm"

# 4 x 2 pixels of a red and blue palette in one plane, ByteRun1-packed.
TWO_COLOUR_ILBM = bytes.fromhex(
    "464f524d0000003c494c424d424d4844000000140004000200000000010001800000"
    "0a0a00040002434d415000000006ff00000000ff424f4459000000060160000180"
    "00")


def ppm_pixels(command):
    """The RGB bytes of the P6 picture a netpbm command writes."""
    data = subprocess.run(command, capture_output=True, check=True).stdout
    magic, size, depth, pixels = data.split(b"\n", 3)
    assert magic == b"P6" and depth == b"255", "not an 8-bit P6 picture"
    return pixels


def check_two_colours(folder):
    want = ppm_pixels([ILBMTOPPM, os.path.join(folder, "two.iff")])
    problems = []
    for name in ("two_brush.png", "two_bgpic.png"):
        got = ppm_pixels([PNGTOPNM, os.path.join(folder, name)])
        if got != want:
            problems.append("%s: %s, ilbmtoppm gives %s" % (name, got.hex(), want.hex()))
    return problems


def check_palette_depths(folder):
    """A depth-2 palette brush is written with 2 bits whatever "depth" asked for."""
    problems = []
    for name in ("p_png8.png", "p_png1.png"):
        w, h, bits, kind = png_header(os.path.join(folder, name))
        if (w, h, bits, kind) != (2, 2, 2, 3):
            problems.append("%s: %r, want a 2 x 2 palette PNG of 2 bits" % (name, (w, h, bits, kind)))
    if gif_depth(os.path.join(folder, "p.gif")) != 2:
        problems.append("p.gif: colour table of %d bits, want 2" % gif_depth(os.path.join(folder, "p.gif")))
    # An RGB brush written as GIF takes the depth asked for.
    if gif_depth(os.path.join(folder, "rgb.gif")) != 3:
        problems.append("rgb.gif: colour table of %d bits, want 3" % gif_depth(os.path.join(folder, "rgb.gif")))
    return problems


def check_jpeg_sizes(folder):
    """A lower quality makes a smaller file: the option and the plain number both reach the writer."""
    sizes = {n: os.path.getsize(os.path.join(folder, n)) for n in ("q5.jpg", "q95.jpg", "q5plain.jpg", "qdef.jpg")}
    problems = []
    if not sizes["q5.jpg"] < sizes["qdef.jpg"] < sizes["q95.jpg"]:
        problems.append("quality 5 < default < 95 expected: %r" % sizes)
    if sizes["q5plain.jpg"] != sizes["q5.jpg"]:
        problems.append("quality as a plain number differs from the option: %r" % sizes)
    return problems


# (name, script, expected output lines, check function or None)
BEHAVIOUR = [
    # Every kind of brush survives a PNG round trip: colours, mask and alpha levels.
    ("round trip of opaque, masked and alpha brushes", """
kinds = {
  {name = "opaque", make = Function() RGBArrayToBrush(1, {$FF102030, $FF405060, $FF708090, $FFA0B0C0}, 2, 2) EndFunction, load = {}},
  {name = "masked", make = Function() RGBArrayToBrush(1, {$FF102030, $00405060, $FF708090, $00A0B0C0}, 2, 2, #MASK) EndFunction, load = {loadtransparency = True}},
  {name = "alpha", make = Function() RGBArrayToBrush(1, {$FF102030, $80405060, $00708090, $01A0B0C0}, 2, 2, #ALPHACHANNEL) EndFunction, load = {loadalpha = True}}
}
For n = 0 To ListItems(kinds) - 1
  k = kinds[n]
  k.make()
  SaveBrush(1, k.name .. ".png", {format = 1})
  LoadBrush(2, k.name .. ".png", k.load)
  DebugPrint(k.name, row(1) = row(2), levels(1, 2, 2) = levels(2, 2, 2), levels(2, 2, 2))
Next
""", ["opaque 1 1  -1 -1 -1 -1", "masked 1 1  1 0 1 0", "alpha 1 1  255 128 0 1"], None),

    # The part of the picture: the whole by default, cut at the picture's edges.
    ("parts of a picture", """
parts = {{x = 1, y = 1}, {x = 2, y = 0, width = 9, height = 9}, {x = 0, y = 1, width = 2}, {width = 1, height = 1}}
For n = 0 To ListItems(parts) - 1
  LoadBrush(1, "fix.png", parts[n])
  DebugPrint(row(1))
Next
""", [" $FF778899 $FFAABBCC", " $FF445566 $FFAABBCC", " $FF010203 $FF778899", " $FF112233"], None),

    # Coordinates outside the picture; the old brush of the number is gone either way.
    ("coordinates outside the picture", """
ExitOnError(False)
bad = {{x = 3}, {y = 2}, {x = -1}, {y = -1}, {x = 3, y = -1}}
For n = 0 To ListItems(bad) - 1
  CreateBrush(4, 1, 1)
  LoadBrush(4, "fix.png", bad[n])
  e = GetLastError()
  t, count = GetObjects(#BRUSH)
  DebugPrint(e, count)
Next
""", ["1217 0", "1217 0", "1154 0", "1154 0", "1154 0"], None),

    # The transparent colour: as the third argument, as the option, and in the form that
    # hands two values to the loader; with four arguments nothing after the file is read.
    ("transparent colour", """
LoadBrush(1, "fix.png", $778899)
DebugPrint(px(1, 1, 1), px(1, 0, 1))
LoadBrush(1, "fix.png", {transparency = $010203})
DebugPrint(px(1, 0, 1), px(1, 1, 1))
LoadBrush(1, "fix.png", $000000, 0, False)
DebugPrint(px(1, 1, 0), px(1, 0, 0))
LoadBrush(1, "fix.png", $000000, 0)
DebugPrint(px(1, 1, 0))
""", ["7833753/0 66051/1", "66051/0 7833753/1", "0/0 1122867/1", "0/-1"], None),

    # Global alpha: a level for every pixel, or the file's alpha scaled by it.
    ("global alpha", """
LoadBrush(1, "fix.png", {globalalpha = 128})
DebugPrint(levels(1, 3, 2))
LoadBrush(1, "fix.png", {globalalpha = 128, loadalpha = True})
DebugPrint(levels(1, 3, 2))
LoadBrush(1, "fix.png", {globalalpha = 999})
DebugPrint(levels(1, 3, 1))
""", [" 128 128 128 128 128 128", " 128 128 0 128 128 64", " 255 255 255"], None),

    # Option conflicts, each with its code; no brush is left behind.
    ("option conflicts", """
ExitOnError(False)
bad = {{loadalpha = True, loadpalette = True}, {loadalpha = True, loadtransparency = True},
       {transparentpen = 1}, {loadpalette = True, transparency = $FF}, {loadtransparency = True, transparency = $FF},
       {loadpalette = True, hardware = True}, {loadpalette = True, globalalpha = 5},
       {loadalpha = True, transparency = $FF}, {globalalpha = 5, transparency = $FF}}
For n = 0 To ListItems(bad) - 1
  LoadBrush(1, "fix.png", bad[n])
  DebugPrint(GetLastError())
Next
LoadBrush(1, "fix.png", $FF, 0, False)
LoadBrush(2, "fix.png", {usertags = {colour = "red", level = 3}})
t, n = GetObjects(#BRUSH)
DebugPrint(n)
""", ["1055", "1055", "1055", "1055", "1055", "1055", "1055", "1223", "1223", "2"], None),

    # A palette brush keeps its depth in every palette format; an RGB brush reduced to
    # a palette format takes the depth asked for. The files are read by the check.
    ("palette brushes keep their depth", """
PenArrayToBrush(1, {0, 1, 2, 3}, 2, 2, {depth = 2})
SaveBrush(1, "p_png8.png", {format = 1, depth = 8})
SaveBrush(1, "p_png1.png", {format = 1, colors = 2})
SaveBrush(1, "p.gif", {format = 3, depth = 7})
LoadBrush(2, "p_png8.png", {loadpalette = True})
t = BrushToPenArray(2)
DebugPrint(t[0], t[1], t[2], t[3])
RGBArrayToBrush(3, {$FF0000, $FF00, $FF, $FFFFFF}, 2, 2)
SaveBrush(3, "rgb.gif", {format = 3, depth = 3})
ExitOnError(False)
LoadBrush(4, "p.gif", {loadpalette = True, transparentpen = 4})
DebugPrint(GetLastError())
SaveBrush(3, "bad.gif", {format = 3, depth = 9})
DebugPrint(GetLastError())
""", ["0 1 2 3", "1646", "1650"], check_palette_depths),

    # JPEG quality through the option, the plain number after the format, and the default.
    ("jpeg quality", """
n = 32
t = {}
For k = 0 To n * n - 1 Do t[k] = $FF000000 + Rnd($FFFFFF)
RGBArrayToBrush(1, t, n, n)
SaveBrush(1, "q5.jpg", {format = 2, quality = 5})
SaveBrush(1, "q95.jpg", {format = 2, quality = 95})
SaveBrush(1, "q5plain.jpg", -1, 2, 5)
SaveBrush(1, "qdef.jpg", -1, 2)
LoadBrush(2, "q95.jpg")
DebugPrint(ListItems(BrushToRGBArray(2)))
""", ["1024"], check_jpeg_sizes),

    # Copies: onto the source's own number refused, into another number replacing the
    # brush there, with an automatic identifier; the copy keeps mask and alpha.
    ("copies", """
ExitOnError(False)
RGBArrayToBrush(1, {$FF102030, $80405060}, 2, 1, #ALPHACHANNEL)
CopyBrush(1, 1)
DebugPrint(GetLastError(), px(1, 1, 0))
CreateBrush(2, 5, 5)
CopyBrush(1, 2, {smoothscale = True})
DebugPrint(px(2, 1, 0), ListItems(BrushToRGBArray(2)))
c = CopyBrush(2, Nil)
FreeBrush(2)
DebugPrint(px(c, 0, 0), px(c, 1, 0))
t, count = GetObjects(#BRUSH)
DebugPrint(count)
""", ["1055 4214880/128", "4214880/128 2", "1056816/255 4214880/128", "2"], None),

    # Declared brushes of one file share one decoded picture: the first keeps no alpha
    # plane though the picture was decoded with its alpha channel for the second.
    ("declared brushes sharing a file", """
@BRUSH 1, "fix.png", {x = 1}
@BRUSH 2, "fix.png", {LoadAlpha = True}
@BRUSH 3, "FIX.PNG", {Transparency = $000000}
DebugPrint(row(1), px(1, 1, 0))
DebugPrint(row(2))
DebugPrint(px(3, 1, 0), px(3, 0, 0))
LoadBrush(4, "fix.png", {__cachedload = "fix.png"})
DebugPrint(row(4) = row(2))
""", [" $FF000000 $FF445566 $FF778899 $FFAABBCC 4478310/-1",
      " $FF112233 $FF000000 $445566 $FF010203 $FF778899 $80AABBCC",
      "0/0 1122867/1", "0"], None),

    # A 1-plane IFF picture (red and blue, as netpbm's ppmtoilbm writes it) keeps its own
    # two colours as a brush and as a background picture, as ilbmtoppm reads them.
    ("two-colour IFF", """
LoadBrush(1, "two.iff")
SaveBrush(1, "two_brush.png", #NOCOLOR, #IMGFMT_PNG)
LoadBGPic(2, "two.iff")
BGPicToBrush(2, 3)
SaveBrush(3, "two_bgpic.png", #NOCOLOR, #IMGFMT_PNG)
DebugPrint(row(1) = row(3))
""", ["1"], check_two_colours),
]

# (set-up statements, failing statement, message)
FAILURES = [
    ("", 'LoadBrush(1, "nothere.png")', "Cannot read file nothere.png !"),
    ("", 'LoadBrush(1, "notes.txt")', 'Image file "notes.txt" is in an unknown/unsupported format!'),
    ("", 'LoadBrush(1, "cut.png")', 'Image file "cut.png" is in an unknown/unsupported format!'),
    ("", 'LoadBrush(1, "fix.png", {loadpalette = True})', 'Image file "fix.png" does not have a palette!'),
    ("", 'LoadBrush(1, "fix.png", {x = 3})', "Specified coordinates are out of range!"),
    ("", 'LoadBrush(1, "fix.png", {y = -1})', "Negative coordinates are not allowed here!"),
    ("CreateBrush(1, 2, 2)", "CopyBrush(1, 1)", "Wrong usage/parameters for this command!\nRead the documentation!"),
    ("CreateBrush(1, 2, 2)", 'SaveBrush(1, "x.img", {format = 77})', "Unknown image output format!"),
    ("", 'SaveBrush(5, "x.png")', "Could not find brush 5!"),
    ("CreateBrush(1, 2, 2)", "CopyBrush(1, 3, 5)", "Table expected in argument 3!"),
]


def run(folder, name, text):
    return run_script(GLIMMERIX, folder, name, text)


def fixtures(folder):
    write_png(os.path.join(folder, "fix.png"), FIXTURE_PIXELS)
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not a picture\n")
    # A PNG cut off inside its image data.
    with open(os.path.join(folder, "fix.png"), "rb") as f:
        whole = f.read()
    with open(os.path.join(folder, "cut.png"), "wb") as f:
        f.write(whole[:40])
    with open(os.path.join(folder, "two.iff"), "wb") as f:
        f.write(TWO_COLOUR_ILBM)


def main():
    failures = []
    for i, (title, script, want, check) in enumerate(BEHAVIOUR):
        with tempfile.TemporaryDirectory() as d:
            fixtures(d)
            rc, out, err = run(d, "b%d.gxs" % i, PRELUDE + script.lstrip("\n"))
            got = out.splitlines()
            if rc != 0 or got != want:
                failures.append("%s: status %d\n  want %r\n  got  %r\n%s" % (title, rc, want, got, err[-2000:]))
            elif check:
                failures += ["%s: %s" % (title, p) for p in check(d)]
    with tempfile.TemporaryDirectory() as d:
        fixtures(d)
        for i, (setup, statement, message) in enumerate(FAILURES):
            lines = (setup + "\n" if setup else "") + statement + "\nDebugPrint(\"not reached\")\n"
            line = lines.count("\n") - 1
            name = "f%d.gxs" % i
            rc, out, err = run(d, name, lines)
            want = "%s:%d: %s" % (name, line, message)
            got = out.replace(d + os.sep, "").strip()
            if rc != 1 or not got.endswith(want):
                failures.append("%s: status %d\n  want %r\n  got  %r\n%s" % (statement, rc, want, got, err[-2000:]))
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


main()
