#!/usr/bin/env python3
"""Small font files and texts that claim far more than they hold, through the real program.

usage: run_font_bombs.py <glimmerix>

Each case writes its files (fonts.py makes them) into a fresh folder and runs a script
there, which must print the expected lines. Its peak memory must stay within SLACK of
the peak of the same program running a script of the same commands on small input (what
such files hold is no real picture, so nothing large may be kept or made). The subprocess
timeout only catches a hang.

- A collection of 160,000 face offsets that all name one face with 900 name records
  ahead of its names: listed once, by AddFontPath with GetAvailableFonts and by a family
  look-up that scans the "Fonts" folder of the current directory. Of a collection of
  300 faces the first 256 are listed.
- Bitmap fonts of 1024 rows with a strip of 65535 bytes a row: a colour font without
  planes loads and draws nothing; a mono font whose strip is not in the file is refused.
- TextOut of a line with a tab and two million characters into a brush draws what a
  short line draws there, at the left, at the right edge and with a border; so does a
  line of 251 letters of a font whose letters advance by 65535 pixels.
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", ".."))
import fonts  # noqa: E402
from gxtest.peak_memory import run_measured  # noqa: E402

GLIMMERIX = sys.argv[1]
SLACK = 40 << 20  # the long texts themselves, the allocator and page rounding
HANG = 120
HEAD = "@DISPLAY {Width = 320, Height = 64}\nExitOnError(False)\n"

# Two brushes' pixels: "same", how many differ, or "blank" when nothing was drawn.
SAME = """Function same(a, b)
  Local p = BrushToRGBArray(a)
  Local q = BrushToRGBArray(b)
  Local d, ink = 0, 0
  For i = 0 To ListItems(p) - 1
    If p[i] <> q[i] Then d = d + 1
    If p[i] <> 0 Then ink = ink + 1
  Next
  If ink = 0 Then Return("blank")
  If d = 0 Then Return("same")
  Return(d .. " differ")
EndFunction
"""

LISTED = """list = GetAvailableFonts()
n = 0
For i = 0 To ListItems(list) - 1
  If LeftStr(list[i].family, 9) = "Bomb Sans"
    DebugPrint(list[i].name)
    n = n + 1
  EndIf
Next
DebugPrint(n)
"""


def bitmap_font(colour):
    """A contents file and its font file of 1024 rows of 65535 bytes."""
    if colour:  # depth 2, no plane picked
        data = fonts.font_file(1024, 65535, colour=True, depth=2, pick=0)
    else:  # the strike lies past the end of the file
        data = fonts.font_file(1024, 65535)
    return {"bomb.font": fonts.contents_file([("bomb/1024", 1024)]), "bomb/1024": data}


def small_bitmap_font():
    return {"bomb.font": fonts.contents_file([("bomb/8", 8)]),
            "bomb/8": fonts.font_file(8, 2, colour=True, depth=2, pick=0)}


def tab_lines(count):
    """TextOut of "A", a tab and `count` letters into brushes 1 to 3 (left, right edge,
    with a border) and the same with 60 letters into brushes 4 to 6."""
    text = ""
    for n, (letters, first) in enumerate(((count, 1), (60, 4))):
        line = f'"A\\t" .. RepeatStr("B", {letters}) .. "C"'
        for k, (x, style) in enumerate((("10", "#NORMAL"), ("#RIGHT", "#NORMAL"), ("10", "#BORDER"))):
            text += (f"CreateBrush({first + k}, 200, 12)\nSelectBrush({first + k})\nSetFontStyle({style})\n"
                     f"TextOut({x}, 2, {line})\nEndSelect()\n")
    return SAME + text + "SetFontStyle(#NORMAL)\nDebugPrint(same(1, 4), same(2, 5), same(3, 6))\n"


def wide_letters():
    """A mono font whose letters advance by 65535 pixels."""
    return {"wide.font": fonts.contents_file([("wide/8", 8)]),
            "wide/8": fonts.font_file(8, 3, strike=bytes(range(24)), lochar=65, hichar=66, xsize=65535)}


WIDE = SAME + ('OpenFont(1, "wide", 8)\nUseFont(1)\n'
               'CreateBrush(1, 200, 12)\nSelectBrush(1)\nTextOut(10, 2, "A\\t" .. RepeatStr("B", 251))\nEndSelect()\n'
               'CreateBrush(2, 200, 12)\nSelectBrush(2)\nTextOut(10, 2, "A\\tBB")\nEndSelect()\n'
               'DebugPrint(same(1, 2))\n')

# (name, files, script, files and script of the small run, expected output)
CASES = [
    ("a collection of 160,000 offsets to one face, listed from AddFontPath",
     {"Fonts/bomb.ttc": fonts.collection(160000)}, 'AddFontPath("Fonts")\n' + LISTED,
     {"Fonts/bomb.ttc": fonts.collection(1)}, "Bomb Sans Regular\n1\n"),
    ("a collection of 300 faces lists its first 256",
     {"Fonts/many.ttc": fonts.collection(300, distinct=300, filler_records=0)},
     'AddFontPath("Fonts")\n' + LISTED.replace("    DebugPrint(list[i].name)\n", ""),
     {"Fonts/many.ttc": fonts.collection(1)}, "256\n"),
    ("the collection of 160,000 offsets met by a family look-up in Fonts of the current directory",
     {"Fonts/bomb.ttc": fonts.collection(160000)}, 'OpenFont(1, "No Such Family", 12, {engine = #FONTENGINE_INBUILT})\nDebugPrint(GetLastError())\n',
     {"Fonts/bomb.ttc": fonts.collection(1)}, "1064\n"),
    ("a colour bitmap font of 1024 rows of 65535 bytes without planes",
     bitmap_font(True), 'OpenFont(1, "bomb.font", 1024)\nUseFont(1)\nDebugPrint(GetLastError(), TextHeight(""))\n'
     'CreateBrush(1, 64, 64)\nSelectBrush(1)\nTextOut(0, 0, " !\\t!")\nEndSelect()\n'
     'c = ReadBrushPixel(1, 9, 9)\nDebugPrint(GetLastError(), c)\n',
     small_bitmap_font(), "0 1024\n0 0\n"),
    ("a mono bitmap font whose strip of 1024 rows of 65535 bytes is not in the file",
     bitmap_font(False), 'OpenFont(1, "bomb.font", 1024)\nDebugPrint(GetLastError())\n', {}, "1064\n"),
    ("TextOut of a line with a tab and 2,000,000 letters", {}, tab_lines(2000000), {}, "same same same\n"),
    ("TextOut of a line with a tab and 251 letters 65535 pixels apart", wide_letters(), WIDE, wide_letters(), "same\n"),
]


def write(folder, files):
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def measured(folder, text):
    """(status, output, peak resident bytes) of the script run in folder."""
    # Under the address sanitizer freed blocks wait in a quarantine before they are used
    # again; a small one keeps the texts' work buffers from piling up in the peak.
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder,
               XDG_CONFIG_HOME=os.path.join(folder, "config"),
               ASAN_OPTIONS=(asan + ":" if asan else "") + "quarantine_size_mb=16")
    return run_measured(GLIMMERIX, folder, "case.gxs", HEAD + text, env=env, hang=HANG)


def run_case(name, files, script, small_files, want):
    failures = []
    with tempfile.TemporaryDirectory() as big, tempfile.TemporaryDirectory() as small:
        write(small, small_files)
        small_script = script.replace("2000000", "100").replace("1024", "8").replace('"B", 251', '"B", 2')
        _, _, base = measured(small, small_script)
        write(big, files)
        rc, out, peak = measured(big, script)
        if rc != 0 or out != want:
            failures.append("%s: status %d\n  want %r\n  got  %r" % (name, rc, want, out[-2000:]))
        if base and peak > base + SLACK:
            failures.append("%s: peak %d MB, small input %d MB" % (name, peak >> 20, base >> 20))
        if not base:
            failures.append("%s: the small run failed" % name)
    return failures


def main():
    failures = []
    for case in CASES:
        failures += run_case(*case)
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


main()
