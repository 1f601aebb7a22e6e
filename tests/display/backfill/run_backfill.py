#!/usr/bin/env python3
"""Backfills through the real glimmerix program (SDL dummy driver, one 1024 x 768 monitor).

usage: run_backfill.py <glimmerix> <adaptertest.gxp>

Each case runs a script in a fresh folder with GX_DISPLAY_SNAPSHOT_DIR pointing into it,
so every display window leaves display<N>.ppm as it closes; the backfill display has no
number and leaves display0.ppm. A case gives the lines the script must print and, per
snapshot number, the window size and the colours at chosen points (None: every pixel).
Scripts print the display, picture and brush counts with counts().

Last, the program is copied beside a "Plugins" folder holding the adaptertest plugin,
which registers adapters through the service tables while it is initialised at start-up
and again from the script.
"""
import concurrent.futures
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import run_display_script, snapshot_problems  # noqa: E402
from gxtest.program_copy import program_with_plugins  # noqa: E402

GLIMMERIX, ADAPTER_PLUGIN = sys.argv[1:3]
os.environ.pop("DISPLAY", None)  # no X server: the desktop cannot be read
MONITOR = (1024, 768)
COUNTS = ("Function counts()\n  DebugPrint(GetAttribute(#DISPLAY, 0, #ATTRCOUNT), GetAttribute(#BGPIC, 0, #ATTRCOUNT), "
          "GetAttribute(#BRUSH, 0, #ATTRCOUNT))\nEndFunction\n")
# The four colours of tile.bmp, a 2 x 2 picture written beside every script.
TL, TR, BL, BR = 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00


def write_bmp(path, rows):
    """A 24-bit BMP of rows (top row first) of 0xRRGGBB colours."""
    h, w = len(rows), len(rows[0])
    stride = (w * 3 + 3) & ~3
    data = b""
    for row in reversed(rows):
        line = b"".join(struct.pack("<BBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16) for c in row)
        data += line + b"\0" * (stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def backfilled(backfill, before="", width=64, height=48, mode="Windowed"):
    """Display 2 with the backfill opened and closed again, with the counts before, while
    open and after."""
    return (COUNTS + before +
            f'CreateDisplay(2, {{Width = {width}, Height = {height}, Color = $808080, Mode = "{mode}"'
            + (f", Backfill = {backfill}" if backfill else "") + "})\n"
            "counts()\nOpenDisplay(2)\ncounts()\nSelectDisplay(1)\nCloseDisplay(2)\ncounts()\n")


CX, CY = MONITOR[0] // 2 - 1, MONITOR[1] // 2 - 1  # where a centred 2 x 2 brush starts

# (name, script, expected output, {snapshot number: (width, height, {(x, y): colour} or colour)})
CASES = [
    ("a display in fake full screen gets a black backfill covering the monitor; closing frees it",
     backfilled(None, width=640, height=480, mode="FakeFullScreen"),
     "2 2 0\n3 3 0\n2 2 0\n", {0: MONITOR + (0x000000,), 2: (640, 480, 0x808080)}),
    ("the backfill never calls the script's own functions of the same names",
     COUNTS + 'CreateDisplay(2, {Width = 640, Height = 480, Color = $808080, Mode = "FakeFullScreen"})\n'
     + "".join(f'Function {name}(...)\n  DebugPrint("own {name}")\nEndFunction\n'
               for name in ("CreateDisplay", "CreateBGPic", "CreateGradientBGPic", "CreateTexturedBGPic", "LoadBrush",
                            "CopyBrush", "ScaleBrush", "FreeDisplay", "FreeBGPic", "FreeBrush"))
     + "counts()\nOpenDisplay(2)\ncounts()\nSelectDisplay(1)\nCloseDisplay(2)\ncounts()\n",
     "2 2 0\n3 3 0\n2 2 0\n", {0: MONITOR + (0x000000,)}),
    ("a script's \"__backfill\" option is an ordinary unknown key: the display still gets its backfill",
     COUNTS + 'CreateDisplay(2, {Width = 640, Height = 480, Color = $808080, Mode = "FakeFullScreen", __backfill = 1})\n'
     "counts()\nOpenDisplay(2)\ncounts()\nSelectDisplay(1)\nCloseDisplay(2)\ncounts()\n",
     "2 2 0\n3 3 0\n2 2 0\n", {0: MONITOR + (0x000000,), 2: (640, 480, 0x808080)}),
    ("a colour backfill",
     backfilled("{Type = \"Color\", Color = $336699}"),
     "2 2 0\n3 3 0\n2 2 0\n", {0: MONITOR + (0x336699,), 2: (64, 48, 0x808080)}),
    ("a gradient backfill runs from the start colour at the top to the end colour at the bottom",
     backfilled("{Type = \"Gradient\", StartColor = $0000FF, EndColor = $00FF00}"),
     "2 2 0\n3 3 0\n2 2 0\n", {0: MONITOR + ({(0, 0): 0x0000FF, (1023, 0): 0x0000FF, (512, 767): 0x00FE00},)}),
    ("a texture backfill tiles a copy of the brush, which goes with the backfill",
     backfilled("{Type = \"Texture\", Brush = 5}", before='LoadBrush(5, "tile.bmp")\n'),
     "2 2 1\n3 3 2\n2 2 1\n",
     {0: MONITOR + ({(0, 0): TL, (1, 0): TR, (0, 1): BL, (1, 1): BR, (2, 2): TL, (1023, 767): BR, (1022, 3): BL},)}),
    ("a texture backfill from a file",
     backfilled("{Type = \"Texture\", BrushFile = \"tile.bmp\"}"),
     "2 2 0\n3 3 1\n2 2 0\n", {0: MONITOR + ({(0, 0): TL, (3, 1): BR, (1021, 766): TR},)}),
    ("a picture backfill with only a colour centres the brush on a plain picture",
     backfilled("{Type = \"Picture\", BrushFile = \"tile.bmp\", Color = $102030}"),
     "2 2 0\n3 3 1\n2 2 0\n",
     {0: MONITOR + ({(0, 0): 0x102030, (1023, 767): 0x102030, (CX, CY): TL, (CX + 1, CY): TR, (CX, CY + 1): BL,
                     (CX + 1, CY + 1): BR, (CX - 1, CY): 0x102030},)}),
    ("a picture backfill with two colours puts the brush on a gradient",
     backfilled("{Type = \"Picture\", BrushFile = \"tile.bmp\", Color = $FF0000, EndColor = $0000FF, X = 0, Y = 0}"),
     "2 2 0\n3 3 1\n2 2 0\n", {0: MONITOR + ({(0, 0): TL, (1, 1): BR, (5, 0): 0xFF0000, (5, 767): 0x0000FE},)}),
    ("a scaled picture backfill stretches the brush over the monitor",
     backfilled("{Type = \"Picture\", BrushFile = \"tile.bmp\", ScalePicture = True}"),
     "2 2 0\n3 3 1\n2 2 0\n", {0: MONITOR + ({(0, 0): TL, (1023, 0): TR, (0, 767): BL, (1023, 767): BR},)}),
    ("a display's own texture fill tiles its brush from the offsets, negative ones wrapping",
     COUNTS + 'LoadBrush(5, "tile.bmp")\n'
     "CreateDisplay(2, {Width = 8, Height = 6, FillStyle = 3, TextureBrush = 5, TextureX = -3, TextureY = 1})\n"
     "OpenDisplay(2)\nFreeBrush(5)\nRefreshDisplay()\ncounts()\nExitOnError(False)\n"
     "CreateDisplay(3, {FillStyle = 3, TextureBrush = 6})\nDebugPrint(GetLastError())\ncounts()\n",
     "2 2 0\n1174\n2 2 0\n", {2: (8, 6, {(0, 0): BR, (1, 0): BL, (0, 1): TR, (1, 1): TL, (7, 5): TL})}),
    ("without an X server a desktop display reports the grab error and leaves nothing behind",
     COUNTS + "ExitOnError(False)\nCreateDisplay(2, {Desktop = True})\nDebugPrint(GetLastError())\ncounts()\n",
     "1561\n1 1 0\n", {}),
    ("a failing backfill leaves no objects behind and the display closed",
     COUNTS + "ExitOnError(False)\nCreateDisplay(2, {Width = 64, Height = 48, Backfill = {Type = \"Texture\", "
     "Brush = 99}})\ncounts()\nOpenDisplay(2)\nDebugPrint(GetLastError())\ncounts()\n"
     "CreateDisplay(3, {Width = 64, Height = 48, Backfill = {Type = \"Picture\", BrushFile = \"none.bmp\"}})\n"
     "OpenDisplay(3)\nDebugPrint(GetLastError() <> 0)\ncounts()\n",
     "2 2 0\n1174\n2 2 0\n1\n3 3 0\n", {}),
]


def check(name, folder, expected_out, shots, result):
    rc, out, err = result
    problems = []
    if rc != 0:
        problems.append(f"exit status {rc}: {err.strip()}")
    if out != expected_out:
        problems.append(f"printed {out!r}, wanted {expected_out!r}")
    for number, (w, h, want) in shots.items():
        problems += snapshot_problems(folder, number, w, h, want)
    return [f"{name}: {p}" for p in problems]


def run_case(case):
    name, script, expected_out, shots = case
    with tempfile.TemporaryDirectory(prefix="gx_backfill_") as folder:
        write_bmp(os.path.join(folder, "tile.bmp"), [[TL, TR], [BL, BR]])
        return check(name, folder, expected_out, shots, run_display_script(GLIMMERIX, folder, script))


def adapter_registration():
    """Start-up registrations: a fixed display adapter (0), a second one (1518), a record
    without the capability (1055), the same for requesters; from the script both 1518."""
    with tempfile.TemporaryDirectory(prefix="gx_adapter_") as folder:
        program, _ = program_with_plugins(folder, GLIMMERIX, [ADAPTER_PLUGIN])
        with open(os.path.join(folder, "case.gxs"), "w", encoding="utf-8") as f:
            f.write("DebugPrint(adaptertest.Results())\nDebugPrint(adaptertest.Late())\n")
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
        p = subprocess.run([program, "case.gxs", "-quiet"], cwd=folder, env=env, capture_output=True, timeout=120)
        out = p.stdout.decode("utf-8", "replace")
        want = "0 1518 1055 0 1518\n1518 1518\n"
        if p.returncode != 0 or out != want:
            return [f"adapter registration: status {p.returncode}, printed {out!r}, wanted {want!r}: "
                    + p.stderr.decode("utf-8", "replace").strip()]
        return []


def main():
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        failures = [p for problems in pool.map(run_case, CASES) for p in problems]
    failures += adapter_registration()
    for f in failures:
        print("FAIL", f)
    print(f"{len(CASES) + 1 - len({f.split(':')[0] for f in failures})} of {len(CASES) + 1} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
