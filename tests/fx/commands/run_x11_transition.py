#!/usr/bin/python3
"""A transition in a real window (Xvfb, SDL's x11 driver): display 1, a blue borderless
window at the screen's top left, steps into a red picture with REVEALLEFT one column
pair a step. Screenshots taken while it runs must show a proper mid-way look (every row
red left of one boundary column and blue right of it, the boundary inside the window),
and once the script retitles its window the screen shows the red picture.

Usage: run_x11_transition.py <glimmerix>. Exits 77 (skipped) when the X tools are missing."""
import os
import sys

from fx_x11 import watch_reveal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import run_under_xvfb  # noqa: E402

W, H = 320, 200
SCRIPT = f"""@DISPLAY {{Width = {W}, Height = {H}, X = 0, Y = 0, Borderless = True, Color = $0000FF, Title = "gx-fx"}}
CreateBGPic(2, {W}, {H}, $FF0000)
For i = 1 To 60
  VWait()
Next
DisplayTransitionFX(2, #REVEALLEFT, 1)
SetDisplayAttributes({{Title = "gx-fx-done"}})
For i = 1 To 300
  VWait()
Next
"""
RED, BLUE = b"\xff\x00\x00", b"\x00\x00\xff"


def boundary(raw):
    """The column left of which every row is red and right of which blue, or None."""
    row = raw[:W * 3]
    b = 0
    while b < W and row[b * 3:b * 3 + 3] == RED:
        b += 1
    if row[b * 3:] != BLUE * (W - b):
        return None
    return b if raw == row * H else None


def inside(glimmerix):
    watch_reveal(glimmerix, SCRIPT, "gx-fx", W, H, boundary, lambda final: final == RED * (W * H),
                 "the red picture")


if __name__ == "__main__":
    run_under_xvfb(__file__, inside)
