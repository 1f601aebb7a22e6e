#!/usr/bin/env python3
"""The text library's commands through the real glimmerix program (SDL dummy driver).

usage: run_text_lib.py <glimmerix>

Each case runs a script in a fresh folder and compares what it prints. Cases that need a
font folder get "fonts" in their folder with a copy of an installed DejaVu face.
"""
import concurrent.futures
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import read_ppm, run_display_script  # noqa: E402
from gxtest.font_config import private_font_config  # noqa: E402

GLIMMERIX = sys.argv[1]
FIXTURE_FACE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf"
HEAD = "@DISPLAY {Width = 640, Height = 480}\nExitOnError(False)\n"


def errors(*lines):
    """Script lines each followed by printing the error code it left."""
    return "".join(f"{line}\nDebugPrint(GetLastError())\n" for line in lines)


def messages(*lines):
    """Script lines each followed by printing the message of the error it left."""
    return "".join(f"{line}\nDebugPrint(GetErrorName(GetLastError()))\n" for line in lines)


def extent(var):
    return f"DebugPrint({var}.minx, {var}.maxx, {var}.miny, {var}.maxy, {var}.width, {var}.height)\n"


# (name, script, expected output)
CASES = [
    ("SetMargins keeps the margins on the picture unless told not to; left must stay below right",
     HEAD + errors("SetMargins(600, 700)",
                   # right was lowered to 639: a left margin of 639 is no longer below it
                   "SetMargins(639, 700)",
                   "SetMargins(639, 700, True)",
                   # left is raised to 0 unless unchecked
                   "SetMargins(-5, 0)", "SetMargins(-5, 0, 1)", "SetMargins(-5, 0, 0)",
                   "SetMargins(10, 10, True)"),
     "0\n1055\n0\n1055\n0\n1055\n1055\n"),
    ("Locate refuses exactly the coordinate constants of each axis",
     HEAD + messages("Locate(#CENTER, 0)") + errors(
         "Locate(#LEFT, 0)", "Locate(#RIGHT, 0)", "Locate(0, #CENTER)", "Locate(0, #TOP)", "Locate(0, #BOTTOM)",
         # other special values, and the constants of the other axis, pass
         "Locate(0, #LEFT)", "Locate(#TOP, 0)", "Locate(-100001, 0)", "Locate(5000, -5)"),
     "You cannot use coordinate constants here!\n"
     "1337\n1337\n1337\n1337\n1337\n0\n0\n0\n0\n"),
    ("AddTab holds 32 stops and keeps those added before a refused position",
     HEAD + "For i = 1 To 30\n  AddTab(i * 10)\nNext\n" + messages("AddTab(5, -1)") + errors(
         # 5 stayed: one more fits, then the list is full
         "AddTab(7)", "AddTab(8)", "AddTab(1, 2)",
         # ResetTabs empties it; equal stops count one each
         "ResetTabs()\nFor i = 1 To 16\n  AddTab(50, 50)\nNext", "AddTab(50)"),
     "Negative coordinates are not allowed here!\n"
     "0\n1066\n1066\n0\n1066\n"),
    ("TextExtent of an empty text is six zeros and TextWidth 0, in any form",
     HEAD + "e = TextExtent(\"\")\n" + extent("e") + "e = TextExtent(\"\", {charspacing = 9})\n" + extent("e")
     + "DebugPrint(TextWidth(\"\"), TextWidth(\"\", 1), TextHeight(\"unused\"))\n",
     "0 0 0 0 0 0\n0 0 0 0 0 0\n0 0 8\n"),
    ("TextExtent adds the border on every side and the shadow where it falls",
     HEAD + "p = TextExtent(\"Hg\")\n"
     "SetFontStyle(#BORDER, $FF0000, 3)\nb = TextExtent(\"Hg\")\n"
     "DebugPrint(b.minx - p.minx, b.maxx - p.maxx, b.miny - p.miny, b.maxy - p.maxy, b.width - p.width, "
     "b.height - p.height)\n"
     "SetFontStyle(#NORMAL)\nSetFontStyle(#SHADOW, 0, 5, #SHDWNORTHWEST)\ns = TextExtent(\"Hg\")\n"
     "DebugPrint(s.minx - p.minx, s.maxx - p.maxx, s.miny - p.miny, s.maxy - p.maxy)\n"
     "DebugPrint(p.width, p.height, p.maxx >= p.minx, p.maxy > p.miny)\n",
     "-3 3 -3 3 0 0\n-5 0 -5 0\n16 8 1 1\n"),
    ("TextWidth and TextExtent read the encoding and the character spacing",
     HEAD + "DebugPrint(TextWidth(\"abc\", {charspacing = 2}) - TextWidth(\"abc\"))\n"
     "e = TextExtent(\"abc\", {charspacing = 2, encoding = #ENCODING_ISO8859_1})\nDebugPrint(e.width)\n"
     + errors("TextWidth(\"x\", #ENCODING_AMIGA)", "TextWidth(\"x\", {encoding = 3})", "TextExtent(\"x\", -1)",
              "TextWidth(\"x\", #ENCODING_UTF8)"),
     "6\n30\n1584\n1584\n1584\n0\n"),
    ("SetFontStyle combines styles, NORMAL resets them, sizes and directions are held in range",
     HEAD + "SetFontStyle(#BOLD)\nSetFontStyle(#ITALIC)\nDebugPrint(GetFontStyle())\n"
     "SetFontStyle(#NORMAL, 99)\ns, t = GetFontStyle()\nDebugPrint(s, t)\n"
     "SetFontStyle(#SHADOW, $FF, 100, 9)\ns, t = GetFontStyle()\n"
     "DebugPrint(s, t.shadowcolor, t.shadowsize, t.shadowdir, HaveItem(t, \"bordersize\"))\n"
     "SetFontStyle(#SHADOW, $FF00FF00, 0)\ns, t = GetFontStyle()\nDebugPrint(t.shadowcolor, t.shadowsize)\n"
     # four arguments take nothing for BORDER; a table form reads only the keys of the styles given
     "SetFontStyle(#BORDER, $123456, 3, 1)\ns, t = GetFontStyle()\nDebugPrint(s, t.bordercolor, t.bordersize)\n"
     "SetFontStyle(#BORDER, {bordersize = 70, bordercolor = $ABCDEF, shadowsize = 7})\n"
     "s, t = GetFontStyle()\nDebugPrint(t.bordersize, t.bordercolor, t.shadowsize)\n"
     "SetFontStyle(#BOLD|#SHADOW, {shadowdir = -1})\ns, t = GetFontStyle()\nDebugPrint(s, t.shadowdir)\n",
     "6\n0 Nil\n32 255 64 3 0\n4278255360 1\n96 37853 2\n64 11259375 1\n98 3\n"),
    ("font and bullet colours",
     HEAD + "DebugPrint(GetFontColor(), GetBulletColor())\nSetBulletColor($102030)\n"
     "DebugPrint(GetFontColor(), GetBulletColor())\nSetFontColor($80FF0000)\n"
     "DebugPrint(GetFontColor(), GetBulletColor())\n",
     "16777215 16777215\n16777215 1056816\n2164195328 2164195328\n"),
    ("SetDefaultEncoding sets the text encoding before it checks the other one",
     HEAD + "DebugPrint(GetDefaultEncoding())\n"
     # the text encoding is what the measuring commands read by default
     "DebugPrint(TextWidth(\"\u00c4\"))\n"
     + errors("SetDefaultEncoding(#ENCODING_AMIGA)", "SetDefaultEncoding(0, 5)")
     + "DebugPrint(GetDefaultEncoding())\n"
     "DebugPrint(TextWidth(\"\u00c4\"), TextWidth(\"\u00c4\", #ENCODING_UTF8))\n" + errors("SetDefaultEncoding(1, 0)")
     + "DebugPrint(GetDefaultEncoding())\n" + errors("SetDefaultEncoding(0, -1)")
     + "DebugPrint(GetDefaultEncoding())\n",
     "1 1\n8\n1584\n1584\n0 1\n16 8\n0\n1 0\n0\n0 0\n"),
    ("SetFont opens a system font by family, resets the style and leaves all as it was when it fails",
     HEAD + "SetFontStyle(#BOLD|#UNDERLINED)\n" + errors('SetFont("DejaVu Sans", 20)')
     + "DebugPrint(GetFontStyle(), TextHeight(\"\") >= 20, TextWidth(\"Hello\") > 30)\n"
     "DebugPrint(GetKerningPair(\"\", \"V\"), GetKerningPair(\"A\", \"\"), GetKerningPair(\"A\", \"V\") < 0)\n"
     "SetFontStyle(#ITALIC)\nw = TextWidth(\"Hello\")\n"
     + messages('SetFont("No Such Family Here", 12)')
     + "DebugPrint(GetFontStyle(), TextWidth(\"Hello\") = w)\n"
     + errors('SetFont(#SANS, 16, {engine = #FONTENGINE_INBUILT, cache = 0})', 'SetFont(#SANS, 16, 5)')
     + errors('GetKerningPair("A", "V", 2)')
     + "m = GetCharMaps()\nDebugPrint(ListItems(m) >= 1)\nhave = False\n"
     "For i = 0 To ListItems(m) - 1\n  If m[i] = #CHARMAP_UNICODE Then have = True\nNext\nDebugPrint(have)\n",
     "0\n0 1 1\n0 0 1\nCannot open font No Such Family Here with size 12!\n4 1\n0\n1140\n1584\n1\n1\n"),
    ("font objects: OpenFont, UseFont, CloseFont and FreeGlyphCache",
     HEAD + errors("OpenFont(1, #SANS, 30)", "UseFont(1)") + "DebugPrint(TextHeight(\"\") >= 30)\n"
     # a new font under the same number replaces the object; the font in use stays usable
     + errors("OpenFont(1, #MONOSPACE, 10)") + "DebugPrint(TextHeight(\"\") >= 30, TextWidth(\"ab\") > 0)\n"
     + "SetFontStyle(#BOLD)\n" + errors("UseFont(1, \"unused\")")
     + "DebugPrint(GetFontStyle(), TextHeight(\"\") < 30)\n"
     "f = OpenFont(Nil, #SERIF, 12)\nDebugPrint(GetType(f) = #LIGHTUSERDATA)\n"
     # the objects are listed as type FONT and carry user data (freed with them)
     "SetObjectData(#FONT, f, \"key\", \"value\")\n"
     "DebugPrint(GetAttribute(#FONT, 0, #ATTRCOUNT), GetObjectType(f), GetObjectData(#FONT, f, \"key\"))\n"
     + errors("UseFont(f)", "FreeGlyphCache(0)", "FreeGlyphCache(1, 1)", "CloseFont(f)", "CloseFont(f)")
     + messages("CloseFont(1)\nUseFont(1)", "FreeGlyphCache(1, 2)")
     + errors("OpenFont(2, #SANS, 12, 7)",
              # a failing OpenFont has removed the object of its number already
              "OpenFont(5, #SANS, 12)", "OpenFont(5, \"No Such Family Here\", 12)", "UseFont(5)")
     + "DebugPrint(TextWidth(\"ab\") > 0)\n",
     "0\n0\n1\n0\n1 1\n0\n0 1\n1\n2 43 value\n0\n0\n0\n0\n1041\nCould not find font 1!\nCould not find font 2!\n"
     "1140\n0\n1064\n1334\n1\n"),
    ("CreateFont makes a font of a grid of brush cells",
     HEAD + "CreateBrush(1, 40, 30)\n"
     + errors("CreateFont(1, 1, \"ABCDEFGHIJ\", 10, 10, 4)", "UseFont(1)")
     + "DebugPrint(TextHeight(\"\"), TextWidth(\"AB\"), TextWidth(\"A?\"))\n"
     + errors("CreateFont(2, 1, \"ABCDEFGHIJ\", 10, 10, 4, {charwidth = {[0] = 4, [2] = 7}, name = \"Grid\"})",
              "UseFont(2)")
     + "DebugPrint(TextWidth(\"ABC\"))\n"
     "f = CreateFont(Nil, 1, \"AB\", 20, 30, 2, {ascender = 20})\nDebugPrint(GetType(f) = #LIGHTUSERDATA)\n"
     # a new object under a number in use replaces the old one
     + errors("CreateFont(2, 1, \"xy\", 5, 5, 1)", "UseFont(2)", "CloseFont(1)", "CloseFont(f)")
     + "DebugPrint(TextHeight(\"\"))\n",
     "0\n0\n10 20 20\n0\n0\n21\n1\n0\n0\n0\n0\n5\n"),
    ("CreateFont checks the grid, the options and the brush",
     HEAD + "CreateBrush(1, 30, 30)\nCreateBrush(2, 40, 30)\n"
     + messages("CreateFont(1, 1, \"ABCDEFGHIJ\", 10, 10, 4)")
     + errors(
         # the spacings count between cells: 4 x 10 + 3 x 1 is too wide for 40
         "CreateFont(1, 2, \"ABCDEFGHIJ\", 10, 10, 4, {colspacing = 1})",
         "CreateFont(1, 2, \"ABCDEFGHIJ\", 10, 10, 4, {rowspacing = 1})",
         "CreateFont(1, 2, \"ABCDEFGHIJ\", 10, 10, 4, {rowspacing = 0, colspacing = 0})",
         "CreateFont(1, 2, \"\", 10, 10, 4)", "CreateFont(1, 2, \"AB\", 0, 10, 4)",
         "CreateFont(1, 2, \"AB\", 10, -1, 4)", "CreateFont(1, 2, \"AB\", 10, 10, 0)",
         "CreateFont(1, 2, \"AB\", 10, 10, 2, 5)",
         "CreateFont(1, 2, \"AB\", 10, 10, 2, {charwidth = 5})",
         "CreateFont(1, 2, \"AB\", 10, 10, 2, {charwidth = {[1] = \"wide\"}})",
         "CreateFont(1, 2, \"AB\", 10, 10, 2, {charwidth = {[0] = -1}})",
         # entries past the characters are not read
         "CreateFont(1, 2, \"AB\", 10, 10, 2, {charwidth = {[2] = \"x\"}})",
         "CreateFont(1, 9, \"AB\", 10, 10, 2)",
         # UTF-8 characters count once each: three fit a row of three cells, six bytes do not
         "CreateBrush(3, 30, 10)\nCreateFont(3, 3, \"\u00c4\u00d6\u00dc\", 10, 10, 3)",
         "SetDefaultEncoding(#ENCODING_ISO8859_1)\nCreateFont(4, 3, \"\u00c4\u00d6\u00dc\", 10, 10, 3)"),
     "Brush size does not match specified arguments!\n"
     "1156\n1156\n0\n1055\n1055\n1055\n1055\n1140\n1598\n1189\n1055\n0\n1174\n0\n1156\n"),
]


def font_folder_case(folder):
    """AddFontPath of one folder, then of the same folder in other letter case. The
    system's font list is left empty (a font configuration naming no folder), so that
    the face is listed from the folder alone."""
    env = private_font_config(folder)
    fonts = os.path.join(folder, "fonts")
    os.mkdir(fonts)
    shutil.copy(FIXTURE_FACE, fonts)
    other_case = fonts[:-5] + "FONTS"
    script = (HEAD + "before = ListItems(GetAvailableFonts())\n"
              + errors(f'AddFontPath("{fonts}")', f'AddFontPath("{other_case}")', 'AddFontPath("fonts")')
              + messages('AddFontPath("no-such-folder")')
              + "list = GetAvailableFonts()\nDebugPrint(ListItems(list) - before)\n"
              "For i = 0 To ListItems(list) - 1\n"
              "  e = list[i]\n"
              "  If e.weight = #FONTWEIGHT_EXTRALIGHT\n"
              "    DebugPrint(e.name, \"/\", e.family, e.bitmap, e.slant, ListItems(e.sizes))\n"
              "  EndIf\n"
              "Next\n")
    want = ("0\n0\n0\nError locking no-such-folder!\n1\n"
            "DejaVu Sans Light ExtraLight / DejaVu Sans Light 0 0 0\n")
    return script, want, env


PRINT_SCRIPT = """@DISPLAY {Width = 640, Height = 120, Color = $000000}
SetMargins(600, 700)
Print("x")
Locate(10, 24)
Print("x")
SetMargins(0, 639)
Locate(300, 48)
Print("x")
AddTab(50, 10)
Locate(0, 72)
Print("\\tA\\tB")
SetFont("DejaVu Sans", 20)
Locate(0, 96)
Print("Hello")
"""


def ink_starts(folder, top, rows):
    """The first columns of the ink runs (apart by more than two blank columns) of a band."""
    w, h, pixels = read_ppm(os.path.join(folder, "display1.ppm"))
    cols = sorted({x for y in range(top, min(top + rows, h)) for x in range(w)
                   if pixels[(y * w + x) * 3:(y * w + x) * 3 + 3] != b"\0\0\0"})
    return [c for i, c in enumerate(cols) if i == 0 or c - cols[i - 1] > 2], cols


def print_case(folder):
    """Print at the margins, at the cursor Locate sets, at the tab stops and in a system
    font, read back from the window: the glyphs of topaz start 2 pixels into their cell."""
    status, out, err = run_display_script(GLIMMERIX, folder, PRINT_SCRIPT)
    if status != 0 or out:
        return f"exit status {status}\n{out}{err}"
    # the left margin 600 holds (y 0); a position outside the margins goes to it and keeps
    # y (24); one inside is taken (48); the tabs were sorted: 10 before 50 (72)
    want = {0: [602], 24: [602], 48: [302], 72: [12, 52]}
    got = {top: ink_starts(folder, top, 8)[0] for top in want}
    if got != want:
        return f"ink runs start at {got}, expected {want}"
    _, cols = ink_starts(folder, 96, 24)
    if not cols or cols[0] > 3 or not 30 < cols[-1] < 80:
        return f"the DejaVu Sans line has ink in columns {cols[:1]}..{cols[-1:]}"
    return None


def run_case(case):
    name, script, want = case
    with tempfile.TemporaryDirectory() as folder:
        if script == "print":
            failure = print_case(folder)
            return f"FAIL: {name}\n{failure}" if failure else None
        env = None
        if script is None:
            script, want, env = font_folder_case(folder)
        status, out, err = run_display_script(GLIMMERIX, folder, script, env_extra=env)
        if status != 0 or out != want:
            return f"FAIL: {name}\nexit status {status}\n--- expected ---\n{want}--- got ---\n{out}--- stderr ---\n{err}"
    return None


def main():
    cases = CASES + [("AddFontPath adds a folder once, whatever the letter case, and GetAvailableFonts lists it",
                      None, None),
                     ("Print follows the margins, the cursor and the tab stops; SetFont's system font prints",
                      "print", None)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        failures = [r for r in pool.map(run_case, cases) if r]
    for f in failures:
        print(f)
    print(f"{len(cases) - len(failures)} of {len(cases)} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
