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
import sys

from fx_x11 import watch_reveal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import run_under_xvfb  # noqa: E402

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


def boundary(raw):
    """The column left of which every row is red and right of which blue, the green
    square whole on top of it; None for any other look."""
    rows = [raw[y * W * 3:(y + 1) * W * 3] for y in range(H)]
    if any(rows[y][GX * 3:(GX + GS) * 3] != GREEN * GS for y in range(GY, GY + GS)):
        return None
    top = rows[0]
    b = 0
    while b < W and top[b * 3:b * 3 + 3] == RED:
        b += 1
    if top[b * 3:] != BLUE * (W - b):
        return None
    for y in range(GY, GY + GS):
        rows[y] = rows[y][:GX * 3] + top[GX * 3:(GX + GS) * 3] + rows[y][(GX + GS) * 3:]
    return b if all(row == top for row in rows) else None


def inside(glimmerix):
    watch_reveal(glimmerix, SCRIPT, "gx-fxl", W, H, boundary, lambda final: final is not None and boundary(final) == W,
                 "the red layer under the green one")


if __name__ == "__main__":
    run_under_xvfb(__file__, inside)
