#!/usr/bin/python3
"""A layer transition in a real window (Xvfb, SDL's x11 driver): display 1, a blue
borderless window at the screen's top left with layers on, shows a hidden red layer that
covers it whole with REVEALLEFT, one column pair a step, while a green layer above it
stays where it is. Screenshots taken while it runs must show a proper mid-way look (every
row red left of one boundary column and blue right of it, the boundary inside the
window) with the green square whole on top in every one, and once the script retitles
its window the screen shows the red layer under the green one.

Usage: run_x11_layer_transition.py <glimmerix>. Exits 77 (skipped) when the X tools are
missing."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import XDOTOOL, run_under_xvfb, screen_rgb, start_script  # noqa: E402

W, H = 320, 200
GX, GY, GS = 200, 60, 40  # the green layer
SCRIPT = f"""@DISPLAY {{Width = {W}, Height = {H}, X = 0, Y = 0, Borderless = True, Color = $0000FF, Title = "gx-fxl"}}
EnableLayers()
CreateBrush(1, {W}, {H}, $FF0000)
CreateBrush(2, {GS}, {GS}, $00FF00)
InsertLayer(0, #BRUSH, 1, 0, 0)
HideLayer(1)
InsertLayer(0, #BRUSH, 2, {GX}, {GY})
For i = 1 To 60
  VWait()
Next
ShowLayerFX(1, #REVEALLEFT, 1)
SetDisplayAttributes({{Title = "gx-fxl-done"}})
For i = 1 To 300
  VWait()
Next
"""
RED, BLUE, GREEN = b"\xff\x00\x00", b"\x00\x00\xff", b"\x00\xff\x00"


def split(raw):
    """The screenshot without the green square (its pixels replaced by what the row
    left of it shows), and whether the square was whole."""
    rows = [bytearray(raw[y * W * 3:(y + 1) * W * 3]) for y in range(H)]
    whole = all(rows[y][GX * 3:(GX + GS) * 3] == GREEN * GS for y in range(GY, GY + GS))
    return rows, whole


def boundary(raw):
    """The column left of which every row is red and right of which blue (the green square
    aside), or None; and whether the green square was whole."""
    rows, whole = split(raw)
    top = rows[0]
    b = 0
    while b < W and top[b * 3:b * 3 + 3] == RED:
        b += 1
    if top[b * 3:] != BLUE * (W - b):
        return None, whole
    for y in range(H):
        row = rows[y]
        if GY <= y < GY + GS:
            row = row[:GX * 3] + top[GX * 3:(GX + GS) * 3] + row[(GX + GS) * 3:]
        if row != top:
            return None, whole
    return b, whole


def title_shown(title):
    return subprocess.run([XDOTOOL, "search", "--name", f"^{title}$"], capture_output=True,
                          timeout=10).returncode == 0


def inside(glimmerix):
    problems = []
    with tempfile.TemporaryDirectory(prefix="gx_fxl_") as source, tempfile.TemporaryDirectory(prefix="gx_fxl_") as folder:
        with open(os.path.join(source, "case.gxs"), "w", encoding="utf-8") as f:
            f.write(SCRIPT)
        proc = start_script(glimmerix, os.path.join(source, "case.gxs"), folder)
        subprocess.run([XDOTOOL, "search", "--sync", "--name", "^gx-fxl$"], capture_output=True, timeout=60)
        mid, odd, broken, shown = [], 0, 0, False
        deadline = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < deadline and not title_shown("gx-fxl-done"):
            b, whole = boundary(screen_rgb(folder, 0, 0, W, H))
            # Until the window first shows its blue picture and the green layer it may not
            # be drawn yet.
            if b is None or not whole:
                odd += 1 if shown and b is None else 0
                broken += 1 if shown and not whole else 0
            else:
                shown = True
            if b is not None and whole and 0 < b < W:
                mid.append(b)
        final = screen_rgb(folder, 0, 0, W, H) if proc.poll() is None else None
        out = proc.communicate(timeout=60)[0]
        if not mid:
            problems.append("no screenshot showed the transition mid-way")
        if odd:
            problems.append(f"{odd} screenshots showed neither picture nor a clean boundary")
        if broken:
            problems.append(f"{broken} screenshots did not show the green layer whole on top")
        if mid != sorted(mid):
            problems.append(f"the boundary went back: {mid}")
        if final is None or boundary(final) != (W, True):
            problems.append("the final screenshot is not the red layer under the green one")
        if proc.returncode != 0:
            problems.append(f"exit status {proc.returncode}: {out[-500:]}")
    for problem in problems:
        print("FAIL", problem)
    print("mid-way boundaries:", mid)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    run_under_xvfb(__file__, inside)
