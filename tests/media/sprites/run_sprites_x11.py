#!/usr/bin/python3
"""Shows two overlapping sprites over a picture in a real window under Xvfb with SDL's x11
driver and checks the window's pixels until they match (or a deadline passes): the
picture, each sprite, and the upper sprite where they overlap.

Usage: run_sprites_x11.py <glimmerix>. Exits 77 (skipped) only when xvfb-run is missing."""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
from gxtest.x11_scripts import run_under_xvfb, screen_rgb, window_geometry, x11_environment  # noqa: E402

W, H = 96, 64
SCRIPT = f"""@DISPLAY {{Width = {W}, Height = {H}, X = 0, Y = 0, Borderless = True, Title = "gx-sprites"}}
CreateBrush(1, {W}, {H}, $00FF00)
DisplayBrush(1, 0, 0)
CreateBrush(2, 32, 32, $FF0000)
CreateBrush(3, 32, 32, $0000FF)
CreateSprite(1, #BRUSH, 2)
CreateSprite(2, #BRUSH, 3)
DisplaySprite(1, 8, 8)
DisplaySprite(2, 24, 24)
For i = 1 To 4000
  VWait()
Next
"""
# (x, y) in the window -> RGB
WANT = {(4, 4): (0, 255, 0), (12, 12): (255, 0, 0), (30, 30): (0, 0, 255), (52, 52): (0, 0, 255),
        (80, 10): (0, 255, 0), (16, 36): (255, 0, 0)}


def problems_in(pixels, w):
    out = []
    for (x, y), want in WANT.items():
        got = tuple(pixels[(y * w + x) * 3:(y * w + x) * 3 + 3])
        if got != want:
            out.append(f"pixel {x},{y} is {got}, wanted {want}")
    return out


def inside(program):
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "sprites.gxs"), "w", encoding="utf-8") as f:
            f.write(SCRIPT)
        proc = subprocess.Popen([program, "sprites.gxs", "-quiet", "-printerror"], cwd=tmp, env=x11_environment(),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        problems = ["nothing checked"]
        try:
            geo = window_geometry("gx-sprites")
            if not geo:
                sys.exit("no window appeared")
            x, y, w, h = geo
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                problems = problems_in(screen_rgb(tmp, x, y, w, h), w)
                if not problems:
                    break
                time.sleep(0.05)
        finally:
            proc.kill()
            proc.communicate(timeout=60)
    if problems:
        sys.exit("\n".join(problems))
    print("sprites seen over the picture")


def main():
    run_under_xvfb(__file__, inside)


if __name__ == "__main__":
    main()
