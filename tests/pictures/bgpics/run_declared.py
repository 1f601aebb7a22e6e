#!/usr/bin/env python3
"""Background pictures declared among a script's resources (@BGPIC), through the real
glimmerix program under SDL's dummy driver.

usage: run_declared.py <glimmerix>

Each case runs in a folder holding halves.png, a 20 x 10 PNG written here whose left
half (x 0-9) is red and right half blue. A case gives the lines the script must print
and the colours display 1 must show at given pixels as it closed (its snapshot).
"""
import os
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.case_table import run_case_table  # noqa: E402
from gxtest.display_scripts import script_case_problems  # noqa: E402

GLIMMERIX = sys.argv[1]

RED, BLUE = 0xFF0000, 0x0000FF
HALVES = {(0, 0): RED, (9, 9): RED, (10, 0): BLUE, (19, 9): BLUE}


def write_png(path, width, height, colour_at):
    """An 8-bit RGB PNG whose pixel (x, y) is colour_at(x, y) (0xRRGGBB)."""
    rows = b"".join(b"\0" + b"".join(colour_at(x, y).to_bytes(3, "big") for x in range(width))
                    for y in range(height))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# Prints the colours of a picture's pixels (0, 0), (9, 9), (10, 0), (19, 9) through a brush.
PRELUDE = """
Function halves(pic)
  BGPicToBrush(pic, 99)
  Local t = BrushToRGBArray(99)
  FreeBrush(99)
  Return(HexStr(t[0]) .. " " .. HexStr(t[189]) .. " " .. HexStr(t[10]) .. " " .. HexStr(t[199]))
EndFunction
"""

HALVES_LINE = "$FFFF0000 $FFFF0000 $FF0000FF $FF0000FF"

# (name, script, expected lines, snapshot pixels of display 1 or None for no check)
CASES = [
    ("a display declared to show the picture shows both halves", """
@BGPIC 2, "halves.png"
@DISPLAY {BGPic = 2}
DebugPrint(halves(2), GetAttribute(#DISPLAY, 1, #ATTRWIDTH))
""", [HALVES_LINE + " 20"], HALVES),

    ("DisplayBGPic shows a declared picture", """
@BGPIC 2, "halves.png"
DisplayBGPic(2)
DebugPrint(halves(2))
""", [HALVES_LINE], HALVES),

    ("a declared picture converts to a brush before any is shown", """
@BGPIC 2, "halves.png"
@BGPIC 3, "halves.png"
DebugPrint(halves(3))
""", [HALVES_LINE], None),

    # The transparent colour of the declaration becomes the picture's mask: the masked
    # half reads with alpha 0, as LoadBGPic gives it.
    ("a declared transparent colour leaves the other half", """
@BGPIC 2, "halves.png", {Transparency = $0000FF}
BGPicToBrush(2, 5)
DebugPrint(GetAttribute(#BRUSH, 5, #ATTRHASMASK), halves(2))
""", ["1 $FFFF0000 $FFFF0000 $FF $FF"], None),
]


def check(case):
    name, script, want_lines, want_pixels = case
    with tempfile.TemporaryDirectory(prefix="gx_bgpic_decl_") as folder:
        write_png(os.path.join(folder, "halves.png"), 20, 10, lambda x, y: RED if x < 10 else BLUE)
        problems = script_case_problems(GLIMMERIX, folder, PRELUDE + script, want_lines, 20, 10, want_pixels)
    return f"FAIL {name}:\n" + "\n".join(problems) if problems else None


if __name__ == "__main__":
    sys.exit(run_case_table(CASES, check))
