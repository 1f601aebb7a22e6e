#!/usr/bin/env python3
"""The display library's commands through the real glimmerix program (SDL dummy driver).

usage: run_display_lib.py <glimmerix>

Each case runs a script in a fresh folder with GX_DISPLAY_SNAPSHOT_DIR pointing into it,
so every display window leaves display<N>.ppm with the pixels it showed as it closed.
A case gives the lines the script must print and, per display number, the window size
it must end with and the one colour every pixel must have.
"""
import concurrent.futures
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import pixel_at, read_ppm, run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]
QUIET = "ExitOnError(False)\n"
# Display 1: 200 x 100, green.
# KEEPASPRAT keeps a side in proportion, CENTER centres a position.
GREEN = ("@DISPLAY {Width = 200, Height = 100, Color = $00FF00}\n" + QUIET +
         "KEEPASPRAT = 100000\nCENTER = -100000\n")


def run(folder, script):
    return run_display_script(GLIMMERIX, folder, script)


def snapshot(path):
    """Width, height and the pixel at (x, y) of a window snapshot."""
    w, h, pixels = read_ppm(path)
    return w, h, lambda x, y: pixel_at(w, pixels, x, y)


def errors(*lines):
    """Script lines each followed by printing the error it left."""
    return "".join(f"{line}\nDebugPrint(GetLastError())\n" for line in lines)


# (name, script, expected output, {display number: (width, height, colour)})
CASES = [
    ("ChangeDisplaySize resizes the window and the picture keeps its colour",
     GREEN + errors("ChangeDisplaySize(320, 240)"),
     "0\n", {1: (320, 240, 0x00FF00)}),
    ("ChangeDisplaySize takes percentages of the picture and keeps the aspect ratio",
     GREEN + errors('ChangeDisplaySize("50%", "200%")', "ChangeDisplaySize(300, KEEPASPRAT)"),
     "0\n0\n", {1: (300, 600, 0x00FF00)}),
    ("ChangeDisplaySize with a scale factor sizes the window by it",
     QUIET + "CreateDisplay(2, {Width = 100, Height = 50, ScaleFactor = 2, Color = $808080})\nOpenDisplay(2)\n"
     + errors("ChangeDisplaySize(160, 120)"),
     "0\n", {2: (320, 240, 0x808080)}),
    ("ChangeDisplaySize on a closed display takes effect when it opens",
     QUIET + "CreateDisplay(2, {Width = 30, Height = 30, Color = $FF0000})\nSelectDisplay(2)\n"
     + errors("ChangeDisplaySize(64, 16)") + "OpenDisplay(2)\n",
     "0\n", {2: (64, 16, 0xFF0000)}),
    ("ChangeDisplaySize refuses sizes no window can have",
     GREEN + errors("ChangeDisplaySize(0, 100)", "ChangeDisplaySize(100, 100000000)",
                    "ChangeDisplaySize(KEEPASPRAT, KEEPASPRAT)"),
     "1085\n1085\n1055\n", {1: (200, 100, 0x00FF00)}),
    ("SetDisplayAttributes changes size and fill colour",
     GREEN + errors("SetDisplayAttributes({Width = 120, Height = 90})", "SetDisplayAttributes({Color = $FF00FF})"),
     "0\n0\n", {1: (120, 90, 0xFF00FF)}),
    ("a display with layers gets buffers of its new size and keeps its layers",
     QUIET + "CreateDisplay(2, {Width = 40, Height = 30, Layers = True, Color = $804020})\nOpenDisplay(2)\n"
     "CreateBrush(1, 2, 2, $FF0000)\nDisplayBrush(1, 3, 4)\n"
     + errors("SetDisplayAttributes({Width = 90, Height = 70})", "ChangeDisplaySize(12, 10)", "RefreshDisplay()"),
     "0\n0\n0\n", {2: (12, 10, 0x804020, {(3, 4): 0xFF0000, (4, 4): 0xFF0000, (3, 5): 0xFF0000,
                                             (4, 5): 0xFF0000})}),
    ("SetDisplayAttributes with a gradient of one colour",
     GREEN + errors("SetDisplayAttributes({FillStyle = 2, GradientStartColor = $123456, "
                    "GradientEndColor = $123456})"),
     "0\n", {1: (200, 100, 0x123456)}),
    ("SetDisplayAttributes refusals leave the display as it was",
     GREEN + errors("SetDisplayAttributes({ScaleMode = 3})", "SetDisplayAttributes({Monitor = 0})",
                    "SetDisplayAttributes({BGPic = 99})", "SetDisplayAttributes({FillStyle = 7})",
                    "SetDisplayAttributes({Width = 0})", "SetDisplayAttributes({Width = 20000})"),
     "1055\n1557\n1177\n1055\n1055\n1085\n", {1: (200, 100, 0x00FF00)}),
    ("a picture given to SetDisplayAttributes or DisplayBGPic is shown at its size",
     GREEN + "CreateBGPic(5, 64, 32, $0000FF)\nCreateBGPic(6, 40, 40, $FFFF00)\n"
     + errors("SetDisplayAttributes({BGPic = 5})", "DisplayBGPic(6)", "SetDisplayAttributes({BGPic = 6})"),
     "0\n0\n0\n", {1: (40, 40, 0xFFFF00)}),
    ("a picture another display shows is refused",
     GREEN + "CreateBGPic(5, 64, 32, $0000FF)\nCreateDisplay(2, {BGPic = 5})\n"
     + errors("SetDisplayAttributes({BGPic = 5})", "DisplayBGPic(5)"),
     "1345\n1345\n", {1: (200, 100, 0x00FF00)}),
    ("turning auto scaling off brings the window back to the picture size",
     QUIET + "CreateDisplay(2, {Width = 100, Height = 50, ScaleWidth = 300, ScaleHeight = 150, "
     "ScaleMode = #SCALEMODE_AUTO, Color = $00FFFF})\nOpenDisplay(2)\n"
     + errors("SetDisplayAttributes({ScaleMode = #SCALEMODE_NONE})"),
     "0\n", {2: (100, 50, 0x00FFFF)}),
    ("a new scale size stretches the picture into a larger window",
     QUIET + "CreateDisplay(2, {Width = 100, Height = 50, ScaleWidth = 300, ScaleHeight = 150, "
     "ScaleMode = #SCALEMODE_AUTO, Color = $00FFFF})\nOpenDisplay(2)\n"
     + errors("SetDisplayAttributes({ScaleWidth = 400, ScaleHeight = 100})", "ChangeDisplaySize(250, 200)"),
     "0\n0\n", {2: (250, 200, 0x00FFFF)}),
    ("HideDisplay and ShowDisplay insist on the state they change",
     GREEN + errors("ShowDisplay()", "HideDisplay()", "HideDisplay()", "ShowDisplay()", "ShowDisplay()"),
     "1055\n0\n1055\n0\n1055\n", {1: (200, 100, 0x00FF00)}),
    ("MoveDisplay moves an open window and places a closed one",
     GREEN + errors("MoveDisplay(10, 20)", "MoveDisplay(CENTER, CENTER)") +
     "CreateDisplay(2, {Width = 10, Height = 10})\nSelectDisplay(2)\n" + errors("MoveDisplay(3, 4)"),
     "0\n0\n0\n", {1: (200, 100, 0x00FF00)}),
    ("ActivateDisplay finds the display and wants it open",
     GREEN + "CreateDisplay(2)\n" + errors("ActivateDisplay(9)", "ActivateDisplay(2)", "ActivateDisplay(1)",
                                           "ActivateDisplay(1, True)"),
     "1344\n1347\n0\n0\n", {}),
    ("SetTitle and SelectDisplay",
     GREEN + "CreateDisplay(2, {Width = 8, Height = 8, Color = $0000FF})\nOpenDisplay(2, True)\n"
     + errors('SetTitle("A title that is a little longer than usual")', "SelectDisplay(2)", "SelectDisplay(3)"),
     "0\n0\n1344\n", {1: (200, 100, 0x00FF00), 2: (8, 8, 0x0000FF)}),
    ("the screen commands this platform lacks report 1288 whatever their arguments",
     GREEN + errors("GetPubScreens()", "ShowScreen()", 'ShowScreen("a", 2, 3)', "HideScreen(1)",
                    'SetScreenTitle("x")', "GetFrontScreen()", 'SetSubtitle("sub")'),
     "1288\n" * 7, {}),
    ("GetMonitors lists every monitor from index 0",
     GREEN + "m = GetMonitors()\nDebugPrint(ListItems(m) >= 1, m[0].width > 0, m[0].height > 0, "
     "GetType(m[0].x) = #NUMBER, GetType(m[0].y) = #NUMBER)\n",
     "1 1 1 1 1\n", {}),
    ("GetDisplayModes lists sorted modes of a monitor in range",
     GREEN + "m = GetDisplayModes()\nok = ListItems(m) >= 1\n"
     "For i = 1 To ListItems(m) - 1\n"
     "  If m[i - 1].width > m[i].width Or (m[i - 1].width = m[i].width And m[i - 1].height > m[i].height)\n"
     "    ok = False\n  EndIf\nNext\nDebugPrint(ok)\n"
     + errors("GetDisplayModes(0)", "GetDisplayModes(99)", "GetDisplayModes(1)"),
     "1\n1557\n1557\n0\n", {}),
    ("ChangeDisplayMode checks mode, size and state",
     GREEN + errors("ChangeDisplayMode(#DISPMODE_WINDOWED)", "ChangeDisplayMode(#DISPMODE_FULLSCREEN, 100, 50)",
                    "ChangeDisplayMode(5)", "ChangeDisplayMode(#DISPMODE_FULLSCREEN, {Monitor = 9})")
     + "CloseDisplay(1)\n" + errors("ChangeDisplayMode(#DISPMODE_WINDOWED)"),
     "0\n1055\n1055\n1557\n1347\n", {1: (200, 100, 0x00FF00)}),
    ("the mode switch goes to full screen and back to the window",
     GREEN + errors("ChangeDisplayMode(#DISPMODE_MODESWITCH)") + "CreateDisplay(2)\nSelectDisplay(2)\nSelectDisplay(1)\n"
     + errors("ChangeDisplayMode(#DISPMODE_MODESWITCH)"),
     "0\n0\n", {1: (200, 100, 0x00FF00)}),
    ("RefreshDisplay wants the display itself as the output; last it shows the unflipped (black) double buffer",
     GREEN + "CreateBrush(1, 8, 8)\nCreateBGPic(2, 8, 8)\n" + errors(
         "SelectBrush(1)\nRefreshDisplay()", "EndSelect()\nSelectMask(1)\nRefreshDisplay()",
         "EndSelect()\nSelectAlphaChannel(1)\nRefreshDisplay()", "EndSelect()\nSelectBGPic(2, #SELMODE_NORMAL)\nRefreshDisplay()",
         "EndSelect()\nBeginDoubleBuffer()\nSelectBrush(1)\nRefreshDisplay()",
         "EndSelect()\nRefreshDisplay()", "EndDoubleBuffer()\nRefreshDisplay()"),
     "1082\n1147\n1167\n1056\n1229\n0\n0\n", {1: (200, 100, 0x000000)}),
    ("a new picture ends double buffering and drawing goes to it",
     GREEN + "CreateBGPic(5, 64, 32, $0000FF)\nBeginDoubleBuffer()\n"
     + errors("DisplayBGPic(5)", "Flip()"),
     "0\n1244\n", {1: (64, 32, 0x0000FF)}),
    ("a CreateDisplay with a bad option leaves the display of that number as it was",
     GREEN + "CreateDisplay(3, {Width = 40, Height = 30, Color = $FF0000})\n"
     + errors("CreateDisplay(3, {ScaleFactor = -1})")
     + "Local w = GetAttribute(#DISPLAY, 3, #ATTRWIDTH)\nDebugPrint(GetLastError(), w)\n",
     "1055\n0 40\n", {}),
] + [
    # Double buffering goes on at a new size: what was flipped stays, what was drawn but not
    # flipped yet shows at the next Flip, and the new area takes drawing (the buffers start
    # black). SaveSnapshot of the picture reads the new size.
    (f"ChangeDisplaySize while double buffering{how}: both buffers take the new size",
     f"@DISPLAY {{Width = 640, Height = 480, Color = $0000FF{extra}}}\n" + QUIET +
     "SetFillStyle(#FILLCOLOR)\nCreateBrush(1, 4, 4)\nBeginDoubleBuffer()\nBox(10, 10, 2, 2, $FF0000)\nFlip()\n"
     "Box(20, 20, 2, 2, $FFFF00)\n"
     + before + errors("ChangeDisplaySize(800, 600)") + after
     + errors('SaveSnapshot("shot.png", #SNAPDISPLAY, #IMGFMT_PNG)')
     + "LoadBrush(2, \"shot.png\")\nDebugPrint(GetAttribute(#BRUSH, 2, #ATTRWIDTH), GetAttribute(#BRUSH, 2, #ATTRHEIGHT),"
       " ReadBrushPixel(2, 10, 10) = $FF0000, ReadBrushPixel(2, 12, 12) = 0)\n"
     + "Box(790, 590, 2, 2, $00FF00)\n" + errors("Flip()"),
     "0\n0\n800 600 1 1\n0\n",
     {1: (800, 600, 0x000000, {(x, y): c for c, x0, y0 in ((0xFF0000, 10, 10), (0xFFFF00, 20, 20), (0x00FF00, 790, 590))
                               for x in (x0, x0 + 1) for y in (y0, y0 + 1)})})
    for how, extra, before, after in (
        ("", "", "", ""),
        (" on an auto-scaled display", ", ScaleMode = #SCALEMODE_AUTO", "", ""),
        (" suspended by a selection", "", "SelectBrush(1)\n", "EndSelect()\n"))
] + [
    ("RefreshDisplay with and without options",
     GREEN + errors("RefreshDisplay()", "RefreshDisplay({ForceRefresh = True, NoVideo = True, SkipSats = True})"),
     "0\n0\n", {1: (200, 100, 0x00FF00)}),
]


def run_case(root, i, case):
    name, script, want_out, windows = case
    folder = os.path.join(root, f"case{i}")
    os.makedirs(folder)
    rc, out, err = run(folder, script)
    problems = []
    if rc != 0:
        problems.append(f"exit status {rc}")
    if out != want_out:
        problems.append("--- expected ---\n" + want_out + "--- got ---\n" + out)
    for number, want in windows.items():
        path = os.path.join(folder, f"display{number}.ppm")
        if not os.path.exists(path):
            problems.append(f"display {number} left no snapshot")
            continue
        w, h, pixel = snapshot(path)
        # every pixel has the colour, except those a fourth entry {(x, y): colour} names
        special = want[3] if len(want) > 3 else {}
        wrong = [(x, y, pixel(x, y)) for y in range(h) for x in range(w)
                 if pixel(x, y) != special.get((x, y), want[2])] if (w, h) == want[:2] else []
        if (w, h) != want[:2] or wrong:
            problems.append(f"display {number}: {w}x{h}, expected {want[0]}x{want[1]} {want[2]:06X}; "
                            f"other pixels (x, y, colour): {wrong[:4]}")
    return name + ":\n" + "\n".join(problems) + "\n--- stderr ---\n" + err if problems else None


with tempfile.TemporaryDirectory() as root, concurrent.futures.ThreadPoolExecutor(3) as pool:
    failures = [f for f in pool.map(lambda c: run_case(root, *c), enumerate(CASES)) if f]

if failures:
    print("\n\n".join(failures))
    sys.exit(1)
