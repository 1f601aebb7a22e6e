#!/usr/bin/env python3
"""AVI files whose headers do not tell what the movi lists hold, and the two row orders
of one clip, through the real glimmerix program.

usage: run_avi_headers.py <glimmerix>

A Motion-JPEG AVI of five frames written by SaveAnim, its main header's frame count
patched far beyond its five video chunks: LoadAnim, OpenAnim and LoadAnimFrame each give
ERR_LOADFRAME at once, each in a script of its own whose peak memory and time stay near
those of the same command on the unpatched file (the limits only catch a frame table
sized by the count). The same clip with a negative video height, and an uncompressed
clip stored bottom-up and top-down, give the same pixels in both row orders.
"""
import os
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.peak_memory import run_measured  # noqa: E402

GLIMMERIX = sys.argv[1]
SLACK = 40 << 20  # allocator and page rounding; a table of 2^24 frames is far above it
SECONDS = 5  # beyond the unpatched run: the patched ones read no more of the file

# Five 32 x 32 frames cut from a strip, frame k (from 1) of red k * 40, green rising
# down the rows and blue along them.
MAKE = """
Local t = {}
For y = 0 To 31
  For x = 0 To 159
    t[y * 160 + x] = $FF000000 + (Int(x / 32) + 1) * 40 * $10000 + y * 8 * $100 + Mod(x, 32) * 4
  Next
Next
RGBArrayToBrush(1, t, 160, 32)
CreateAnim(1, 1, 32, 32, 5, 5)
SaveAnim(1, "clip.avi", #ANMFMT_MJPEG, {fps = 10, quality = 95})
DebugPrint(GetLastError(), GetAttribute(#ANIM, 1, #ATTRNUMFRAMES))
"""

# Each command on its own, with what it prints: the error and the frames it holds.
COMMANDS = [
    ("LoadAnim", 'LoadAnim(1, "{f}")\nDebugPrint(GetLastError(), GetAttribute(#ANIM, 1, #ATTRNUMFRAMES))\n'),
    ("OpenAnim", 'OpenAnim(1, "{f}")\nDebugPrint(GetLastError(), GetAttribute(#ANIM, 1, #ATTRNUMFRAMES))\n'),
    ("LoadAnimFrame", 'LoadAnimFrame(1, 5, "{f}")\nDebugPrint(GetLastError(), GetAttribute(#BRUSH, 1, #ATTRWIDTH))\n'),
]
PATCHED_COUNTS = [0x01000000, 0x7FFFFFFF]

# Every pixel of every frame of anim a, one line a frame.
DUMP = """
Function dump(a)
  For k = 1 To GetAttribute(#ANIM, a, #ATTRNUMFRAMES)
    GetAnimFrame(9, k, a)
    Local s = ""
    For y = 0 To GetAttribute(#BRUSH, 9, #ATTRHEIGHT) - 1
      For x = 0 To GetAttribute(#BRUSH, 9, #ATTRWIDTH) - 1
        Local c = ReadBrushPixel(9, x, y)
        s = s .. HexStr(c) .. " "
      Next
    Next
    DebugPrint(s .. "|")
  Next
EndFunction
"""


def find(data, tag, start=0):
    at = data.find(tag, start)
    if at < 0:
        raise RuntimeError("no %r in the AVI" % tag)
    return at


def with_count(avi, count):
    """The AVI with its main header's total frames set to count."""
    out = bytearray(avi)
    struct.pack_into("<I", out, find(out, b"avih") + 8 + 16, count)
    return bytes(out)


def with_top_down_height(avi):
    """The AVI with the video stream format's height negative."""
    out = bytearray(avi)
    strf = find(out, b"strf", find(out, b"vids"))
    (height,) = struct.unpack_from("<i", out, strf + 16)
    struct.pack_into("<i", out, strf + 16, -height)
    return bytes(out)


def chunk(tag, data):
    return tag + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def uncompressed_avi(frames, width, height, top_down):
    """An AVI of 24-bit frames (rows of (r, g, b), top row first) stored in the given
    row order, with an idx1 of file offsets."""
    avih = struct.pack("<14I", 100000, 0, 0, 16, len(frames), 0, 1, 0, width, height, 0, 0, 0, 0)
    strh = b"vids" + b"DIB " + bytes(48)
    strf = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, 24, 0, width * height * 3,
                       0, 0, 0, 0)
    hdrl = b"hdrl" + chunk(b"avih", avih) + chunk(b"LIST", b"strl" + chunk(b"strh", strh) + chunk(b"strf", strf))
    movi = b"movi"
    index = b""
    movi_at = 12 + 8 + len(hdrl) + 8  # the file offset of the movi list's type
    for rows in frames:
        order = rows if top_down else rows[::-1]
        data = b"".join(bytes((b, g, r)) for row in order for r, g, b in row)
        index += b"00db" + struct.pack("<III", 16, movi_at + len(movi), len(data))
        movi += chunk(b"00db", data)
    body = b"AVI " + chunk(b"LIST", hdrl) + chunk(b"LIST", movi) + chunk(b"idx1", index)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        status, out, _ = run_measured(GLIMMERIX, d, "make.gxs", MAKE)
        if status != 0 or out.split() != ["0", "5"]:
            print("SaveAnim of the clip: status %d\n%s" % (status, out))
            sys.exit(1)
        with open(os.path.join(d, "clip.avi"), "rb") as f:
            clip = f.read()
        for count in PATCHED_COUNTS:
            with open(os.path.join(d, "count%x.avi" % count), "wb") as f:
                f.write(with_count(clip, count))

        # The frame count beyond the chunks held, against the same command on the clip.
        for name, template in COMMANDS:
            started = time.monotonic()
            status, out, base_peak = run_measured(GLIMMERIX, d, "base.gxs",
                                                  "ExitOnError(False)\n" + template.format(f="clip.avi"))
            base_seconds = time.monotonic() - started
            want = "0 32" if name == "LoadAnimFrame" else "0 5"
            if status != 0 or out.strip() != want:
                failures.append("%s of the clip: status %d, %r, not %r" % (name, status, out, want))
            for count in PATCHED_COUNTS:
                what = "%s with a count of %#x" % (name, count)
                started = time.monotonic()
                status, out, peak = run_measured(GLIMMERIX, d, "patched.gxs", "ExitOnError(False)\n" +
                                                 template.format(f="count%x.avi" % count), hang=60)
                seconds = time.monotonic() - started
                if status != 0 or out.split()[:1] != ["1270"]:
                    failures.append("%s: status %d, %r, not 1270" % (what, status, out))
                if peak - base_peak > SLACK:
                    failures.append("%s: %d MB above the clip's peak" % (what, (peak - base_peak) >> 20))
                if seconds - base_seconds > SECONDS:
                    failures.append("%s: %.1f s, the clip %.1f s" % (what, seconds, base_seconds))

        # Both row orders of one clip give the same pixels.
        with open(os.path.join(d, "clip_top_down.avi"), "wb") as f:
            f.write(with_top_down_height(clip))
        width, height = 4, 3
        frames = [[[((40 * x + k) & 255, 60 * y + 7, 200 - 50 * k) for x in range(width)] for y in range(height)]
                  for k in range(3)]
        for top_down in (False, True):
            with open(os.path.join(d, "raw%d.avi" % top_down), "wb") as f:
                f.write(uncompressed_avi(frames, width, height, top_down))
        lines = {}
        for name in ("clip.avi", "clip_top_down.avi", "raw0.avi", "raw1.avi"):
            status, out, _ = run_measured(GLIMMERIX, d, "orders.gxs", DUMP + 'LoadAnim(1, "%s")\ndump(1)\n' % name)
            lines[name] = out.splitlines() if status == 0 else None
            if status != 0:
                failures.append("%s: status %d\n%s" % (name, status, out[:2000]))
        want = ["".join("$%X " % (r << 16 | g << 8 | b) for row in rows for r, g, b in row) + "|" for rows in frames]
        if lines["clip.avi"] is not None and len(lines["clip.avi"]) != 5:
            failures.append("clip.avi: %d frames, not 5" % len(lines["clip.avi"]))
        if lines["clip_top_down.avi"] != lines["clip.avi"]:
            failures.append("the Motion-JPEG clip with a negative height gives other pixels")
        if lines["raw0.avi"] != want:
            failures.append("the bottom-up uncompressed clip:\n%s\nnot\n%s" % (lines["raw0.avi"], want))
        if lines["raw1.avi"] != want:
            failures.append("the top-down uncompressed clip:\n%s\nnot\n%s" % (lines["raw1.avi"], want))
    if failures:
        print("\n".join(failures))
        sys.exit(1)


main()
