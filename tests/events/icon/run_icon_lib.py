#!/usr/bin/env python3
"""The "icon" library through the real glimmerix program.

usage: run_icon_lib.py <glimmerix>

Each case runs a script in a fresh folder and compares what it prints; the file cases
also read the written icon picture with programs of their own (the PNG header with
struct, the pixels with ImageMagick's convert).
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.case_table import compare_run, run_case_table  # noqa: E402
from gxtest.display_scripts import run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]
CONVERT = "/usr/bin/convert"
QUIET = "ExitOnError(False)\n"

# Three brushes 16, 32 and 48 wide; the 32 one with a selected look (brush 3).
THREE = ("CreateBrush(1, 16, 16, $FF0000)\nCreateBrush(2, 32, 32, $00FF00)\nCreateBrush(3, 32, 32, $0000FF)\n"
         "CreateBrush(4, 48, 48, $123456)\n"
         "CreateIcon(1, {{image = 4}, {image = 1}, {image = 2, selimage = 3, standard = True}})\n")


def errors(*lines):
    return "".join(f"{line}\nDebugPrint(GetLastError())\n" for line in lines)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(26)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", "not a PNG picture"
    width, height = struct.unpack(">II", head[16:24])
    return width, height, head[24], head[25]


def png_pixels(path):
    """{(x, y): (r, g, b, a)} as ImageMagick reads the picture."""
    out = subprocess.run([CONVERT, path, "-depth", "8", "txt:-"], capture_output=True, check=True).stdout.decode()
    pixels = {}
    for line in out.splitlines()[1:]:
        where, _, rest = line.partition(":")
        x, y = (int(v) for v in where.split(","))
        values = rest.split("(")[1].split(")")[0].split(",")
        pixels[(x, y)] = tuple(int(float(v)) for v in values[:4])
    return pixels


CASES = [
    ("icon images become brushes: the normal or the selected look, palette looks with their pens",
     QUIET + THREE + "Function look(id)\n  c, a = ReadBrushPixel(id, 5, 5)\n"
     "  Return(GetAttribute(#BRUSH, id, #ATTRWIDTH) .. \" \" .. HexStr(c) .. \" \" .. a)\nEndFunction\n"
     "ConvertToBrush(#ICON, 1, 10, 2)\nConvertToBrush(#ICON, 1, 11, 2, True)\n"
     "ConvertToBrush(#ICON, 1, 12, {frame = 3})\nConvertToBrush(#ICON, 1, 13, {frame = 2, selected = True})\n"
     "DebugPrint(look(10), look(11), look(12), look(13))\n"
     "CreatePalette(1, {$000000, $FF0000, $00FF00, $0000FF}, {depth = 2, transparentpen = 3})\n"
     "PenArrayToBrush(5, {0, 1, 2, 3}, 2, 2, {palette = 1})\nCreateIcon(2, {{image = 5}})\n"
     "ConvertToBrush(#ICON, 2, 14)\nLocal t = BrushToPenArray(14)\n"
     "DebugPrint(t[0], t[1], t[2], t[3], HexStr(GetBrushPen(14, 2)), GetAttribute(#BRUSH, 14, #ATTRDEPTH),"
     " GetAttribute(#BRUSH, 14, #ATTRTRANSPARENTPEN))\n"
     + errors("ConvertToBrush(#ICON, 1, 15, 4)", "ConvertToBrush(#ICON, 1, 15, 1, True)", "ConvertToBrush(#ICON, 9, 15)"),
     "32 $FF00 255 32 $FF 255 48 $123456 255 32 $FF 255\n0 1 2 3 $FF00 2 3\n1613\n1055\n1608\n"),
    ("SaveIcon and LoadIcon give the same three images back",
     THREE + 'SaveIcon(1, "three.png")\nLoadIcon(2, "three.png")\nLocal p = GetIconProperties(2)\n'
     "For Local i = 0 To ListItems(p.images) - 1\n"
     "  DebugPrint(p.images[i].width, p.images[i].height, p.images[i].frames, p.images[i].standard)\nNext\n",
     "16 16 1 0\n32 32 2 1\n48 48 1 0\n"),
    ("malformed icon files and a missing file are refused",
     QUIET + errors('LoadIcon(3, "extra.png")', 'LoadIcon(3, "plain.png")', 'LoadIcon(3, "nothing.png")'),
     "1611\n1611\n1045\n"),
    ("images of one size and depth clash; equal widths cannot be saved",
     QUIET + "CreateBrush(1, 16, 16)\nCreateBrush(2, 16, 16)\nCreateBrush(3, 16, 20)\n"
     + errors("CreateIcon(1, {{image = 1}, {image = 2}})", "CreateIcon(2, {{image = 1}, {image = 3}})",
              'SaveIcon(2, "same.png")', "CreateIcon(3, {[1] = {image = 1}})", "CreateIcon(4, {{image = 9}})",
              "CreateIcon(5, {{type = #FILE}})", "CreateIcon(6, {{image = 1, selimage = 3}})")
     + 'DebugPrint(Exists("same.png"))\n',
     "1610\n0\n1055\n1055\n1174\n1573\n1609\n0\n"),
    ("images are added in width order, removed and marked standard",
     QUIET + "CreateBrush(1, 32, 32)\nCreateBrush(2, 16, 16)\nCreateBrush(3, 64, 64)\nCreateIcon(1, {{image = 1}})\n"
     "DebugPrint(AddIconImage(1, {image = 2}), AddIconImage(1, {image = 3, standard = True}))\n"
     + errors("AddIconImage(1, {image = 2, standard = True})", "SetStandardIconImage(1, 1)", "RemoveIconImage(1, 0)",
              "RemoveIconImage(1, 4)", "RemoveIconImage(1, 3)", "RemoveIconImage(1, 1)", "RemoveIconImage(1, 1)",
              "FreeIcon(7)")
     + "Local p = GetIconProperties(1)\nDebugPrint(ListItems(p.images), p.images[0].width, p.images[0].standard)\n",
     "1 3\n1612\n0\n1613\n1613\n0\n0\n1055\n1608\n1 32 0\n"),
    ("properties and tool types are stored, parsed and checked",
     QUIET + "CreateBrush(1, 16, 16)\nCreateIcon(1, {{image = 1}})\n"
     'SetIconProperties(1, {type = 4, defaulttool = "ed", stacksize = 8192, '
     'rawtooltypes = {"(WORD)", "1KEY=x", " NAME = \\"a b\\" ", "_K=v )"}})\n'
     "Local p = GetIconProperties(1)\n"
     "DebugPrint(p.type, p.defaulttool, p.stacksize, ListItems(p.tooltypes), ListItems(p.rawtooltypes))\n"
     "For Local i = 0 To ListItems(p.tooltypes) - 1\n"
     '  DebugPrint("[" .. p.tooltypes[i].key .. "][" .. p.tooltypes[i].value .. "]", p.tooltypes[i].enabled)\nNext\n'
     'SetIconProperties(1, {tooltypes = {{key = "A", value = "1", enabled = False}, {key = "B"}}})\n'
     "p = GetIconProperties(1)\nDebugPrint(p.rawtooltypes[0], p.rawtooltypes[1])\n"
     + errors("SetIconProperties(1, {type = 8})", "SetIconProperties(1, {tooltypes = {{key = 5}}})",
              "SetIconProperties(1, {tooltypes = 5})", "SetIconProperties(1, {rawtooltypes = {5}})",
              'GetIconProperties("file.info")'),
     "4 ed 8192 3 4\n[WORD][] 0\n[NAME][a b] 1\n[_K][v] 1\n(A=1) B\n1055\n1197\n1446\n1197\n1288\n"),
    # Without a window system there is no tray to dock into (1663).
    ("the tray and the other platforms' commands answer as this platform does",
     QUIET + "CreateBrush(1, 16, 16)\nCreateIcon(1, {{image = 1}})\n"
     + errors("SetTrayIcon(-1)", 'SetTrayIcon(1, RepeatStr("x", 128))', "SetTrayIcon(1, Nil, #ICON)",
              "SetTrayIcon(2, Nil, #ICON)", "SetWBIcon(1)", "ChangeApplicationIcon(1)"),
     "1055\n1055\n1663\n1608\n1288\n1288\n"),
]

# Every row of the command table, called with arguments it accepts.
TABLE_ROWS = [
    "CreateIcon(1, {{image = 1}})", "FreeIcon(1)", 'LoadIcon(2, "three.png")', 'SaveIcon(2, "t2.png")',
    "AddIconImage(2, {image = 1})", "RemoveIconImage(2, 1)", "SetStandardIconImage(2, 1)", "GetIconProperties(2)",
    "SetIconProperties(2, {type = 1})", "SetWBIcon(2)", "ChangeApplicationIcon(2)", "SetTrayIcon(-1)",
]


def check(case):
    name, script, expected = case
    with tempfile.TemporaryDirectory() as folder:
        prepare(folder)
        status, out, err = run_display_script(GLIMMERIX, folder, script, env_extra={"DISPLAY": ""})
        return compare_run(name, status, 0, out, expected, err)


def prepare(folder):
    """The icon file of THREE, one with an extra row, and a picture without an icon."""
    status, _, err = run_display_script(GLIMMERIX, folder, THREE + 'SaveIcon(1, "three.png")\n')
    assert status == 0, err
    subprocess.run([CONVERT, "three.png", "-background", "none", "-extent", "64x101", "PNG32:extra.png"], cwd=folder,
                   check=True)
    subprocess.run([CONVERT, "-size", "8x8", "xc:#ff000080", "PNG32:plain.png"], cwd=folder, check=True)


def check_picture():
    """The written picture: 64 x 100, 8-bit RGBA; the magic row, the header rows and the
    pixels of each look where the format puts them."""
    with tempfile.TemporaryDirectory() as folder:
        prepare(folder)
        path = os.path.join(folder, "three.png")
        size = png_size(path)
        if size != (64, 100, 8, 6):
            return f"FAIL picture: header {size}, expected (64, 100, 8, 6)"
        px = png_pixels(path)
        want = {(0, 0): (0x47, 0x4C, 0x49, 0), (1, 0): (0x4D, 0x4D, 0x45, 0), (2, 0): (0x52, 0x49, 0x58, 0),
                (0, 1): (0, 0, 16, 0), (1, 1): (0, 0, 16, 0), (2, 1): (0, 0, 0, 0), (0, 2): (255, 0, 0, 255),
                (15, 17): (255, 0, 0, 255), (16, 17): (0, 0, 0, 0), (0, 18): (0, 0, 32, 0), (2, 18): (0, 0, 5, 0),
                (31, 19): (0, 255, 0, 255), (32, 19): (0, 0, 255, 255), (63, 50): (0, 0, 255, 255),
                (0, 51): (0, 0, 48, 0), (2, 51): (0, 0, 0, 0), (47, 99): (0x12, 0x34, 0x56, 255),
                (48, 99): (0, 0, 0, 0)}
        wrong = {k: (px.get(k), v) for k, v in want.items() if px.get(k) != v}
        return f"FAIL picture: pixels (got, expected) {wrong}" if wrong else None


def check_table():
    lines = ["CreateBrush(1, 8, 8)", QUIET]
    for row in TABLE_ROWS:
        lines += [row, "DebugPrint(GetLastError() = 1001)"]
    with tempfile.TemporaryDirectory() as folder:
        prepare(folder)
        status, out, err = run_display_script(GLIMMERIX, folder, "\n".join(lines) + "\n")
    bad = [TABLE_ROWS[i] for i, line in enumerate(out.splitlines()) if line != "0"]
    if status != 0 or len(out.splitlines()) != len(TABLE_ROWS) or bad:
        return f"FAIL table: status {status}, rows answering 'Unimplemented command!' {bad}\n{out}{err}"
    return None


# The program's icon set at start-up: (name, script, extra arguments, exit status 0 or
# not, a text the output must hold).
PROGRAM_ICON_CASES = [
    ("a 47x48 picture for the 48-pixel row is refused naming the size", 'DebugPrint("ran")\n',
     ["-icon48x48", "a47.png"], False, "Invalid icon dimensions! Expected 48x48 pixels."),
    ("a picture of the row's size is loaded with its notice", 'DebugPrint("ran")\n', ["-icon48x48", "a48.png"],
     True, "Loading icon a48.png...done\n"),
    ("the applet's icon file is read before the script runs", '@APPICON "three.png"\nDebugPrint("ran")\n', [],
     True, "Loading icon three.png...done\n"),
    ("an applet icon file that holds no icon ends the start-up", '@APPICON "plain.png"\nDebugPrint("ran")\n', [],
     False, "plain.png"),
]


def check_program_icons():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        prepare(folder)
        subprocess.run([CONVERT, "-size", "47x48", "xc:#336699", "PNG24:a47.png"], cwd=folder, check=True)
        subprocess.run([CONVERT, "-size", "48x48", "xc:#336699", "PNG24:a48.png"], cwd=folder, check=True)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
        for name, script, args, ok, text in PROGRAM_ICON_CASES:
            with open(os.path.join(folder, "case.gxs"), "w") as f:
                f.write(script)
            p = subprocess.run([GLIMMERIX, "case.gxs"] + args, cwd=folder, env=env, capture_output=True, timeout=60)
            out = p.stdout.decode() + p.stderr.decode()
            if (p.returncode == 0) != ok or text not in out or ("ran\n" in out) != ok:
                failures.append(f"FAIL {name}: status {p.returncode}, expected to hold {text!r}:\n{out}")
    return "\n".join(failures) or None


def main():
    status = run_case_table(CASES, check)
    for failure in (check_picture(), check_table(), check_program_icons()):
        if failure:
            print(failure)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
