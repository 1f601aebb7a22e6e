#!/usr/bin/env python3
"""Small picture files that claim huge pictures, loaded as brushes and as background
pictures by the real program.

usage: run_bombs.py <glimmerix> <fixture folder>

Each file of the fuzz fixtures named in BOMBS is loaded by each loader of LOADERS in a
script of its own, which must print the expected lines (a loaded picture) or end with
the system's report (a refused one). Its peak memory must stay within the memory of one
copy of the kept picture (KEEP_FACTOR times its size, 0 for a refused file) above the
peak of the same script loading a 1 x 1 picture. The subprocess timeout only catches a
hang.

A palette PNG whose tRNS holds the alphas 0, 85 and 170, loaded with the file's
transparency, keeps those levels in the brush's alpha plane.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.peak_memory import run_measured  # noqa: E402

GLIMMERIX = sys.argv[1]
FIXTURES = sys.argv[2]
KEEP_FACTOR = 1.2
SLACK = 24 << 20  # allocator and page rounding
HANG = 120

# Per loader: the script (file name, width and height filled in) and what it prints for
# a kept picture (the expected last pixel, width and height filled in). A brush tells its
# last pixel; a background picture its size.
LOADERS = [
    ('LoadBrush(1, "%s")\nc, a = ReadBrushPixel(1, %d - 1, %d - 1)\nDebugPrint(HexStr(c))\n', "{}"),
    ('LoadBGPic(1, "%s")\nw, h = %d, %d\n'
     'DebugPrint(GetAttribute(#BGPIC, 1, #ATTRWIDTH) = w, GetAttribute(#BGPIC, 1, #ATTRHEIGHT) = h)\n', "1 1"),
]
UNSUPPORTED = 'Image file "%s" is in an unknown/unsupported format!'

# (fixture, width and height it claims, kept: 1 when the picture is kept, expected last
# pixel or the report of a refusal)
BOMBS = [
    # A 16384 x 16384 screen with one 1 x 1 frame: a real picture of the background
    # colour (black), kept once.
    ("image_gif/screen_16384_one_pixel_frame.gif", 16384, 16384, 1, "$0"),
    # A 24-bit header of 16384 x 16384 and no row of pixels: nothing to decode.
    ("image_bmp/header_16384_no_rows.bmp", 16384, 16384, 0, UNSUPPORTED),
    # A progressive frame of 16384 x 16384 with a few bytes of scan data.
    ("image_jpeg/progressive_16384_cut.jpg", 16384, 16384, 0, UNSUPPORTED),
    # 4096 x 4096, 8 planes, ByteRun1, an empty BODY and no CMAP: read as 0xFF bytes
    # (index 255, black), at once.
    ("image_ilbm/byterun1_4096_empty_body.ilbm", 4096, 4096, 1, "$0"),
    # 4096 x 4096 grey and alpha, Adam7 interlaced: transparent black but for the last
    # pixel, opaque grey, sent in the last pass.
    ("image_png/adam7_4096_grey_alpha.png", 4096, 4096, 1, "$808080"),
]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def palette_png(path, indices, palette, alphas):
    """An 8-bit palette PNG of one row of indices, with a tRNS of the alphas."""
    head = struct.pack(">IIBBBBB", len(indices), 1, 8, 3, 0, 0, 0)
    plte = b"".join(bytes(c) for c in palette)
    idat = zlib.compress(b"\0" + bytes(indices))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"PLTE", plte) + chunk(b"tRNS", bytes(alphas))
                + chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def run(folder, name, text):
    """(status, output) of the script run in folder."""
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write(text)
    p = subprocess.Popen([GLIMMERIX, name, "-quiet", "-printerror"], cwd=folder, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    try:
        out, _ = p.communicate(timeout=HANG)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return -1, "no end after %d s" % HANG
    return p.returncode, out.decode("utf-8", "replace")


def measured(folder, name, text):
    """run() with the peak resident bytes."""
    return run_measured(GLIMMERIX, folder, name, text, hang=HANG)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        palette_png(os.path.join(d, "one.png"), [0], [(1, 2, 3)], [255])
        for load, shows in LOADERS:
            loader = load.split("(")[0]
            rc, out, base = measured(d, "base.gxs", load % ("one.png", 1, 1))
            if rc != 0 or out.split() != shows.format("$10203").split():
                failures.append("%s of a 1 x 1 picture: status %d, %r" % (loader, rc, out))
            for fixture, width, height, kept, want in BOMBS:
                name = os.path.basename(fixture)
                with open(os.path.join(FIXTURES, fixture), "rb") as f, open(os.path.join(d, name), "wb") as g:
                    g.write(f.read())
                rc, out, peak = measured(d, "load.gxs", load % (name, width, height))
                what = "%s of %s" % (loader, name)
                if not kept:  # refused
                    expect = "load.gxs:1: " + want % name
                    if rc != 1 or not out.replace(d + os.sep, "").strip().endswith(expect):
                        failures.append("%s: status %d\n  want %r\n  got  %r" % (what, rc, expect, out[-2000:]))
                elif rc != 0 or out.split() != shows.format(want).split():
                    failures.append("%s: status %d\n  want %r\n  got  %r" % (what, rc, shows.format(want), out[-2000:]))
                bound = base + KEEP_FACTOR * kept * width * height * 4 + SLACK
                if peak > bound:
                    failures.append("%s: peak %d MB, bound %d MB (1 x 1 picture: %d MB, kept picture %d MB)"
                                    % (what, peak >> 20, int(bound) >> 20, base >> 20,
                                       kept * width * height >> 18))

        # The file's transparency as alpha levels: each pixel keeps its tRNS level.
        palette_png(os.path.join(d, "levels.png"), [0, 1, 2], [(255, 0, 0), (0, 255, 0), (0, 0, 255)], [0, 85, 170])
        script = ('LoadBrush(1, "levels.png", {loadtransparency = True})\n'
                  'For x = 0 To 2\n  Local c, a = ReadBrushPixel(1, x, 0)\n  DebugPrint(HexStr(c), a)\nNext\n')
        rc, out = run(d, "levels.gxs", script)
        want = ["$FF0000 0", "$FF00 85", "$FF 170"]
        if rc != 0 or out.splitlines() != want:
            failures.append("tRNS levels: status %d\n  want %r\n  got  %r" % (rc, want, out[-2000:]))
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


main()
