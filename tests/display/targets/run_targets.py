#!/usr/bin/env python3
"""Drawing targets through the real glimmerix program under SDL's dummy video driver.

usage: run_targets.py <glimmerix>

Each case runs a script in a fresh folder with GX_DISPLAY_SNAPSHOT_DIR pointing into it,
so display 1 leaves display1.ppm (the pixels its window showed as it closed) and
display1.presents ("presents P flips F"). A case gives the lines the script must print,
pixels of display 1 that must have given colours, and the number of Flips the window
must have presented.
"""
import concurrent.futures
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import pixel_at, read_ppm, run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]
QUIET = "ExitOnError(False)\n"
SHOW = "DebugPrint(GetLastError())\n"


def run(folder, script):
    return run_display_script(GLIMMERIX, folder, script)


def flips(folder):
    with open(os.path.join(folder, "display1.presents"), encoding="utf-8") as f:
        words = f.read().split()
    return int(words[3])


# 1100 dots of one pixel, each two pixels from the next, drawn in one frame: more than the
# pending refresh list holds.
MANY_DOTS = ("CreateBrush(9, 1, 1, $FFFF00)\nBeginDoubleBuffer()\n"
             "For i = 0 To 1099\n  DisplayBrush(9, Mod(i, 300) * 2, Int(i / 300) * 2)\nNext\n"
             "Flip(False)\n")

# (name, script, expected output, {(x, y): colour of display 1}, Flips presented or None)
CASES = [
    ("drawing into a selected brush, then EndSelect",
     "CreateBrush(1, 10, 10, $FF0000)\nCreateBrush(2, 3, 3, $00FF00)\nSelectBrush(1)\nDisplayBrush(2, 1, 1)\n"
     "EndSelect()\nDisplayBrush(1, 20, 20)\n"
     "DebugPrint(ReadBrushPixel(1, 0, 0) = $FF0000, ReadBrushPixel(1, 1, 1) = $00FF00, "
     "ReadBrushPixel(1, 3, 3) = $00FF00, ReadBrushPixel(1, 4, 4) = $FF0000)\n",
     "1 1 1 1\n", {(0, 0): 0x000000, (20, 20): 0xFF0000, (21, 21): 0x00FF00, (24, 24): 0xFF0000}, None),
    ("the selected brush is protected until EndSelect; selecting it again changes nothing",
     QUIET + "CreateBrush(1, 4, 4, $FF0000)\nCreateBrush(2, 2, 2, $0000FF)\nSelectBrush(1)\nSelectBrush(1)\n" + SHOW +
     "FreeBrush(1)\nDebugPrint(GetLastError(), GetErrorName(GetLastError()))\n"
     "DisplayBrush(2, 0, 0)\nDebugPrint(ReadBrushPixel(1, 0, 0) = $0000FF)\n"
     "EndSelect()\nFreeBrush(1)\n" + SHOW,
     "0\n1149 Attempt to modify the active brush!\n1\n0\n", {}, None),
    ("a brush selected on a display that is no longer current stays protected",
     QUIET + "CreateBrush(1, 4, 4)\nSelectBrush(1)\nCreateDisplay(2, {Width = 32, Height = 32})\nOpenDisplay(2)\n"
     "SelectDisplay(2)\nFreeBrush(1)\n" + SHOW + "SelectDisplay(1)\nEndSelect()\nFreeBrush(1)\n" + SHOW,
     "1149\n0\n", {}, None),
    ("EndSelect without a selection, also while double buffering",
     QUIET + "EndSelect()\n" + SHOW + "BeginDoubleBuffer()\nEndSelect()\n" + SHOW,
     "1055\n1055\n", {}, None),
    ("double buffering off: Flip and EndDoubleBuffer refuse; on: a second begin refuses",
     QUIET + "Flip()\nDebugPrint(GetLastError(), GetErrorName(GetLastError()))\nEndDoubleBuffer()\n" + SHOW +
     "BeginDoubleBuffer()\n" + SHOW + "BeginDoubleBuffer()\nDebugPrint(GetLastError(), GetErrorName(GetLastError()))\n"
     "EndDoubleBuffer()\n" + SHOW + "EndDoubleBuffer()\n" + SHOW,
     "1244 Double buffering mode is not currently active!\n1244\n0\n1229 Please end double buffering first!\n"
     "0\n1244\n", {}, None),
    ("a selection refuses double buffering",
     QUIET + "CreateBrush(1, 4, 4)\nCreateBGPic(2, 8, 8)\n"
     "SelectBrush(1)\nBeginDoubleBuffer()\n" + SHOW + "SelectMask(1)\nBeginDoubleBuffer()\n" + SHOW +
     "SelectAlphaChannel(1)\nBeginDoubleBuffer()\n" + SHOW + "SelectBGPic(2, #SELMODE_NORMAL)\nBeginDoubleBuffer()\n" +
     SHOW + "EndSelect()\n" + SHOW,
     "1082\n1147\n1167\n1082\n0\n", {}, None),
    ("100 double-buffered frames are 100 Flips, and the last frame is shown",
     "CreateBrush(1, 640, 480, $0000FF)\nCreateBrush(2, 3, 3, $00FF00)\nBeginDoubleBuffer()\n"
     "For i = 1 To 100\n  DisplayBrush(1, 0, 0)\n  DisplayBrush(2, i, 10)\n  Flip(False)\nNext\n",
     "", {(100, 10): 0x00FF00, (102, 12): 0x00FF00, (99, 10): 0x0000FF, (103, 10): 0x0000FF, (0, 0): 0x0000FF},
     100),
    ("drawing waits for Flip, and EndDoubleBuffer does not show the last drawing",
     "CreateBrush(1, 16, 16, $00FF00)\nCreateBrush(2, 16, 16, $FF0000)\nBeginDoubleBuffer()\n"
     "DisplayBrush(1, 0, 0)\nFlip(False)\nDisplayBrush(2, 0, 0)\nDisplayBrush(2, 100, 100)\nEndDoubleBuffer()\n",
     "", {(0, 0): 0x00FF00, (15, 15): 0x00FF00, (100, 100): 0x000000}, 1),
    ("more changed areas than the pending list holds copy the whole picture",
     MANY_DOTS,
     "", {(0, 0): 0xFFFF00, (2, 0): 0xFFFF00, (1, 0): 0x000000, (398, 6): 0xFFFF00, (400, 6): 0x000000}, 1),
    ("areas drawn across the picture's edges are shown inside it",
     "CreateBrush(1, 20, 20, $FFFFFF)\nBeginDoubleBuffer()\nDisplayBrush(1, -10, -10)\nDisplayBrush(1, 630, 470)\n"
     "Flip(False)\n",
     "", {(0, 0): 0xFFFFFF, (9, 9): 0xFFFFFF, (10, 10): 0x000000, (639, 479): 0xFFFFFF, (629, 469): 0x000000}, 1),
    ("a brush selected during double buffering returns the output to the drawing buffer",
     "CreateBrush(1, 8, 8, $FF0000)\nCreateBrush(2, 4, 4, $00FF00)\nBeginDoubleBuffer()\nSelectBrush(1)\n"
     "DisplayBrush(2, 0, 0)\nEndSelect()\nDisplayBrush(1, 50, 50)\nFlip(False)\n"
     "DebugPrint(ReadBrushPixel(1, 0, 0) = $00FF00, ReadBrushPixel(1, 7, 7) = $FF0000)\n",
     "1 1\n", {(50, 50): 0x00FF00, (57, 57): 0xFF0000, (0, 0): 0x000000}, 1),
    ("drawing into a scaled background picture reaches its working images",
     "CreateBGPic(1, 10, 10, $FF0000)\nScaleBGPic(1, 20, 20)\nCreateBrush(2, 5, 5, $00FF00)\n"
     "SelectBGPic(1, #SELMODE_NORMAL)\nDisplayBrush(2, 0, 0)\nEndSelect()\nBGPicToBrush(1, 3)\n"
     "DebugPrint(ReadBrushPixel(3, 9, 9) = $00FF00, ReadBrushPixel(3, 10, 10) = $FF0000, "
     "ReadBrushPixel(3, 19, 19) = $FF0000)\n",
     "1 1 1\n", {}, None),
    ("drawing into a selected mask: the first drawing makes a visible mask, the mask mode sets the bits",
     "CreateBrush(1, 8, 8, $FF0000)\nCreateBrush(2, 2, 2, $FFFFFF)\nCreateBrush(3, 640, 480, $0000FF)\n"
     "SelectMask(1)\nSetMaskMode(#MASKINVISIBLE)\nDisplayBrush(2, 2, 2)\nEndSelect()\n"
     "DisplayBrush(3, 0, 0)\nDisplayBrush(1, 0, 0)\n",
     "", {(0, 0): 0xFF0000, (2, 2): 0x0000FF, (3, 3): 0x0000FF, (4, 4): 0xFF0000, (7, 7): 0xFF0000}, None),
    ("drawing into a selected alpha channel makes an opaque one and drops the mask",
     "CreateBrush(1, 8, 8, $00FF00)\nCreateBrush(2, 2, 2, $FFFFFF)\nCreateBrush(3, 640, 480, $0000FF)\n"
     "SelectMask(1)\nSetMaskMode(#MASKINVISIBLE)\nDisplayBrush(2, 0, 0)\nEndSelect()\n"
     "SelectAlphaChannel(1)\nSetAlphaIntensity(0)\nDisplayBrush(2, 4, 4)\nEndSelect()\n"
     "DisplayBrush(3, 0, 0)\nDisplayBrush(1, 0, 0)\n",
     "", {(0, 0): 0x00FF00, (4, 4): 0x0000FF, (5, 5): 0x0000FF, (6, 6): 0x00FF00}, None),
    ("a combo selection draws the alpha channel too, a normal one only the colours",
     "CreateBrush(1, 8, 8, $FF0000, {AlphaChannel = True, Clear = True})\n"
     "CreateBrush(2, 2, 2, $00FF00, {AlphaChannel = True})\nCreateBrush(3, 640, 480, $0000FF)\n"
     "SelectBrush(1, #SELMODE_COMBO, 0)\nDisplayBrush(2, 2, 2)\nEndSelect()\nSelectBrush(1)\nDisplayBrush(2, 5, 5)\nEndSelect()\n"
     "DisplayBrush(3, 0, 0)\nDisplayBrush(1, 0, 0)\n",
     "", {(2, 2): 0x00FF00, (3, 3): 0x00FF00, (4, 4): 0x0000FF, (5, 5): 0x0000FF, (0, 0): 0x0000FF}, None),
    ("selecting the selected brush again changes nothing, not even the mode",
     "CreateBrush(1, 8, 8, $FF0000, {AlphaChannel = True, Clear = True})\n"
     "CreateBrush(2, 2, 2, $00FF00, {AlphaChannel = True})\nCreateBrush(3, 640, 480, $0000FF)\n"
     "SelectBrush(1, #SELMODE_COMBO, 0)\nSelectBrush(1)\nDisplayBrush(2, 5, 5)\nEndSelect()\n"
     "DisplayBrush(3, 0, 0)\nDisplayBrush(1, 0, 0)\n",
     "", {(5, 5): 0x00FF00, (0, 0): 0x0000FF}, None),
    ("a palette brush is drawn into through its pens; its mask cannot be selected",
     QUIET + "CreateBrush(1, 4, 4, 0, {Depth = 8})\nCreateBrush(2, 2, 2, 0, {Depth = 8, FillPen = 3})\n"
     "SelectBrush(1)\nDisplayBrush(2, 1, 1)\nEndSelect()\nt = BrushToPenArray(1)\n"
     "DebugPrint(t[0], t[5], t[6], t[10], t[11])\nSelectMask(1)\n" + SHOW + "EndSelect()\n" + SHOW,
     "0 3 3 3 0\n1645\n1055\n", {}, None),
    ("drawing into the shown picture's layers is shown when the selection ends; layers refuse double buffering",
     QUIET + "EnableLayers()\nCreateBrush(2, 4, 4, $00FF00)\nSelectBGPic(Nil)\n" + SHOW + "SelectBGPic(Nil)\n" + SHOW +
     "DisplayBrush(2, 10, 10)\nEndSelect()\n" + SHOW + "BeginDoubleBuffer()\n" + SHOW,
     "0\n0\n0\n1162\n", {(9, 9): 0x000000, (10, 10): 0x00FF00, (13, 13): 0x00FF00, (14, 14): 0x000000}, None),
    ("background pictures that cannot be selected",
     QUIET + "SelectBGPic(1, #SELMODE_NORMAL)\n" + SHOW + "SelectBGPic(Nil)\n" + SHOW +
     "CreateBGPic(2, 8, 8)\nSelectBGPic(2)\n" + SHOW,
     "1377\n1078\n1078\n", {}, None),
    ("argument checks of the selection and plane modes",
     QUIET + "CreateBrush(1, 4, 4)\nSelectMask(1, #ANIM)\n" + SHOW + "SelectAlphaChannel(1, #ANIM)\n" + SHOW +
     "SelectBrush(1, 3)\n" + SHOW + "SelectBrush(7)\n" + SHOW + "SetMaskMode(5)\n" + SHOW + "SetMaskMode(6)\n" +
     SHOW + "SetMaskMode(-1)\n" + SHOW,
     "1014\n1014\n1055\n1174\n0\n1055\n1055\n", {}, None),
]

# SetAlphaIntensity: accepted from -1 to 255 (numbers or percentages of 255).
INTENSITIES = [("-1", 0), ("255", 0), ("0", 0), ('"100%"', 0), ("256", 1055), ("-2", 1055)]
CASES.append(("alpha intensities",
              QUIET + "".join(f"SetAlphaIntensity({v})\n" + SHOW for v, _ in INTENSITIES),
              "".join(f"{code}\n" for _, code in INTENSITIES), {}, None))


def one(case):
    name, script, want_out, pixels, want_flips = case
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run(folder, script)
        problems = []
        if rc != 0:
            problems.append(f"exit status {rc}")
        if out != want_out:
            problems.append("--- expected ---\n" + want_out + "--- got ---\n" + out)
        if pixels or want_flips is not None:
            path = os.path.join(folder, "display1.ppm")
            if not os.path.exists(path):
                problems.append("display 1 left no snapshot")
            else:
                w, _, image = read_ppm(path)
                for (x, y), colour in pixels.items():
                    got = pixel_at(w, image, x, y)
                    if got != colour:
                        problems.append(f"pixel ({x}, {y}) is {got:06X}, expected {colour:06X}")
                if want_flips is not None and flips(folder) != want_flips:
                    problems.append(f"{flips(folder)} Flips presented, expected {want_flips}")
        return name + ":\n" + "\n".join(problems) + "\n--- stderr ---\n" + err if problems else None


with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
    failures = [f for f in pool.map(one, CASES) if f]
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
