#!/usr/bin/env python3
"""Displays through the real glimmerix program under SDL's dummy video driver.

usage: run_display.py <glimmerix>

Each case runs a script in a fresh folder with GX_DISPLAY_SNAPSHOT_DIR pointing into it,
so every display window leaves display<N>.ppm with the pixels it showed as it closed.
A case gives the lines the script must print and, per display number, the expected
window size and the one colour every pixel must have. Placement cases run two scripts
against one preferences folder: the first leaves a remembered placement, the test then
rewrites that entry, and the second run shows which size was trusted.
"""
import concurrent.futures
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import read_ppm, run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]
QUIET = "ExitOnError(False)\n"


def run(folder, script, config=None):
    return run_display_script(GLIMMERIX, folder, script, config, strip_folder=True)


def colours(path):
    """Width, height and the set of colours of a snapshot."""
    w, h, pixels = read_ppm(path)
    assert len(pixels) == w * h * 3, path
    return w, h, {int.from_bytes(pixels[i:i + 3], "big") for i in range(0, len(pixels), 3)}


failures = []


def check(name, folder, rc, out, err, want_out, windows, want_rc=0):
    problems = []
    if rc != want_rc:
        problems.append(f"exit status {rc}, expected {want_rc}")
    if out != want_out:
        problems.append("--- expected ---\n" + want_out + "--- got ---\n" + out)
    for number, (w, h, colour) in windows.items():
        path = os.path.join(folder, f"display{number}.ppm")
        if not os.path.exists(path):
            problems.append(f"display {number} left no snapshot")
            continue
        got = colours(path)
        if got != (w, h, {colour}):
            problems.append(f"display {number}: {got[0]}x{got[1]} colours "
                            f"{sorted('%06X' % c for c in got[2])[:4]}, expected {w}x{h} {colour:06X}")
    if problems:
        failures.append(name + ":\n" + "\n".join(problems) + "\n--- stderr ---\n" + err)


# (name, script, expected output, {display number: (width, height, colour)}[, exit status])
CASES = [
    ("a created display opens with its size and colour",
     'CreateDisplay(2, {Width = 320, Height = 200, Color = $FF0000})\nOpenDisplay(2)\n'
     'DebugPrint(GetLastError())\n',
     "0\n", {2: (320, 200, 0xFF0000), 1: (640, 480, 0x000000)}),
    ("the declared display 1 opens at start-up",
     '@DISPLAY {Width = 100, Height = 80, Color = $00FF00}\nDebugPrint("ran")\n',
     "ran\n", {1: (100, 80, 0x00FF00)}),
    ("re-creating the current display is refused and leaves it as it was",
     '@DISPLAY {Width = 100, Height = 80, Color = $00FF00}\n' + QUIET +
     'CreateDisplay(1, {Width = 50, Height = 50, Color = $FF0000})\nDebugPrint(GetLastError())\n',
     "1346\n", {1: (100, 80, 0x00FF00)}),
    ("re-creating a display that is not current replaces it",
     'CreateDisplay(2, {Width = 30, Height = 20})\nCreateDisplay(2, {Width = 40, Height = 10, Color = $123456})\n'
     'OpenDisplay(2)\n',
     "", {2: (40, 10, 0x123456)}),
    ("percent scale sizes are taken of the display's size",
     'CreateDisplay(3, {ScaleWidth = "150%", ScaleHeight = "50%", ScaleMode = #SCALEMODE_AUTO, '
     'Color = $0000FF})\nOpenDisplay(3)\n',
     "", {3: (960, 240, 0x0000FF)}),
    ("a scale factor scales the window",
     'CreateDisplay(3, {Width = 100, Height = 50, ScaleFactor = 2, Color = $808080})\nOpenDisplay(3)\n',
     "", {3: (200, 100, 0x808080)}),
    ("a gradient fill",
     'CreateDisplay(2, {Width = 8, Height = 8, FillStyle = 2, GradientStartColor = $FF00FF, '
     'GradientEndColor = $FF00FF})\nOpenDisplay(2)\n',
     "", {2: (8, 8, 0xFF00FF)}),
    ("lookups, states and freeing",
     QUIET +
     'FreeDisplay(7)\nDebugPrint(GetLastError(), GetErrorName(GetLastError()))\n'
     'OpenDisplay(1)\nDebugPrint(GetLastError())\n'
     'CreateDisplay(2)\nCloseDisplay(2)\nDebugPrint(GetLastError())\n'
     'OpenDisplay(2, True)\nDebugPrint(GetLastError())\nCloseDisplay(2)\nDebugPrint(GetLastError())\n'
     'FreeDisplay(1)\nDebugPrint(GetLastError())\n'
     'd = CreateDisplay(Nil, {Width = 16, Height = 16})\nDebugPrint(GetType(d) = #LIGHTUSERDATA)\n'
     'OpenDisplay(d)\nSelectDisplay(d)\nFreeDisplay(d)\nDebugPrint(GetLastError())\n'
     'SelectDisplay(1)\nFreeDisplay(d)\nDebugPrint(GetLastError())\nFreeDisplay(d)\nDebugPrint(GetLastError())\n'
     'FreeDisplay(2)\nDebugPrint(GetLastError())\nGetPubScreens()\nDebugPrint(GetLastError())\n',
     "1344 Could not find display 7!\n1055\n1055\n0\n0\n1346\n1\n1346\n0\n1041\n0\n1288\n", {}),
    ("a given picture is shown, and only by one display",
     QUIET + 'CreateBGPic(5, 64, 32, $00FFFF)\nCreateDisplay(2, {BGPic = 5, Width = 999})\nOpenDisplay(2)\n'
     'CreateDisplay(3, {BGPic = 5})\nDebugPrint(GetLastError())\n'
     'CreateDisplay(4, {BGPic = 99})\nDebugPrint(GetLastError())\n',
     "1345\n1177\n", {2: (64, 32, 0x00FFFF)}),
    ("a display's own picture is freed with it, a given one stays",
     QUIET + 'CreateBGPic(5, 16, 16, $FFFFFF)\nCreateDisplay(2, {BGPic = 5})\nFreeDisplay(2)\n'
     'CreateDisplay(3, {BGPic = 5, Width = 8})\nDebugPrint(GetLastError())\nOpenDisplay(3)\n',
     "0\n", {3: (16, 16, 0xFFFFFF)}),
    ("a malformed percentage is raised as a script error",
     QUIET + 'CreateDisplay(2, {ScaleWidth = "x%"})\nDebugPrint("not reached")\n',
     '\ncase.gxs:2: Invalid percent format in table argument "scalewidth"!\n', {}, 1),
]

# Options the readers refuse, with the code each gives.
BAD_OPTIONS = [
    ("ScaleMode = 3", 1055),
    ('Mode = "full"', 1055),
    ("ScaleWidth = 0", 1055),
    ("Monitor = 0", 1557),
    ("Monitor = 3", 1557),
    ("Width = 0", 1055),
    ("Height = -4", 1055),
    ("FillStyle = 5", 1055),
    ('Backfill = {Type = "nope"}', 1055),
    ("DragRegion = {{X = 0, Y = 0, Width = 10}}", 1014),
    ("DragRegion = {{X = 0, Y = 0, Width = 0, Height = 10}}", 1055),
    ("SizeRegion = {{X = -1, Y = 0, Width = 5, Height = 10}}", 1055),
    ("SizeRegion = {{Type = 3, X = 0, Y = 0, Width = 5, Height = 10}}", 1055),
    ("DragRegion = {" + ", ".join(["{X = 0, Y = 0, Width = 1, Height = 1}"] * 65) + "}", 1055),
    ("ScaleFactor = 0", 1055),
    ("ScaleFactor = 100000", 1055),
    ('Mode = "Windowed"', 0),
    ("DragRegion = {{X = 0, Y = 0, Width = 5, Height = 5}, {X = 1, Y = 1, Width = 0, Height = 1}}", 1055),
]
script = QUIET
want = ""
for options, code in BAD_OPTIONS:
    script += f"CreateDisplay(5, {{{options}}})\nDebugPrint(GetLastError())\n"
    want += f"{code}\n"
CASES.append(("bad option values", script, want, {}))

def run_case(root, i, case):
    name, script, want_out, windows, *rest = case
    folder = os.path.join(root, f"case{i}")
    os.makedirs(folder)
    rc, out, err = run(folder, script)
    check(name, folder, rc, out, err, want_out, windows, *(rest or [0]))


# Remembered placements: the first run leaves one, then the entry is rewritten.
REMEMBER = ('@APPIDENTIFIER "app.displays"\n'
            '@DISPLAY {Width = 320, Height = 200, RememberPosition = True, Color = $0000FF}\n')
PLACEMENTS = [
    ("a sound placement is taken", {"width": 400, "height": 300}, (400, 300)),
    ("a negative width", {"width": -5}, (320, 200)),
    ("a width given as text", {"width": "400"}, (320, 200)),
    ("a huge width", {"width": 1e9}, (320, 200)),
    ("a fractional height", {"height": 300.5}, (320, 200)),
    ("no height", {"height": None}, (320, 200)),
    ("a scale factor of 0", {"scalefactor": 0}, (320, 200)),
    ("os data that is no text", {"osdata": 5}, (320, 200)),
    ("a position far outside", {"x": 1e12}, (320, 200)),
]


def run_placement(root, i, case):
    name, change, size = case
    folder = os.path.join(root, f"placement{i}")
    os.makedirs(folder)
    config = os.path.join(folder, "config")
    rc, out, err = run(folder, REMEMBER + 'DebugPrint("first")\n', config)
    check("placement saved (" + name + ")", folder, rc, out, err, "first\n", {1: (320, 200, 0x0000FF)})
    prefs = os.path.join(config, "glimmerix", "app.displays")
    try:
        with open(prefs, encoding="utf-8") as f:
            table = json.load(f)
        entry = table["__placement"]["1"]
    except (OSError, ValueError, KeyError) as e:
        failures.append(f"placement ({name}): no remembered placement: {e}")
        return
    if (entry.get("width"), entry.get("height"), entry.get("active")) != (320, 200, 1):
        failures.append(f"placement ({name}): saved {entry}")
    for key, value in change.items():
        if value is None:
            entry.pop(key, None)
        else:
            entry[key] = value
    with open(prefs, "w", encoding="utf-8") as f:
        json.dump(table, f)
    rc, out, err = run(folder, REMEMBER + 'DebugPrint("second")\n', config)
    check("placement read (" + name + ")", folder, rc, out, err, "second\n", {1: (*size, 0x0000FF)})


with tempfile.TemporaryDirectory() as root, concurrent.futures.ThreadPoolExecutor(3) as pool:
    jobs = [pool.submit(run_case, root, i, c) for i, c in enumerate(CASES)]
    jobs += [pool.submit(run_placement, root, i, c) for i, c in enumerate(PLACEMENTS)]
    for job in jobs:
        job.result()

if failures:
    print("\n\n".join(failures))
    sys.exit(1)
