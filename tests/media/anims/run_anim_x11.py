#!/usr/bin/python3
"""Plays an anim of two frames (red, then blue; half a second each) in a real window
under Xvfb with SDL's x11 driver and takes screenshots of the window while it plays:
two of them must show different frames, each frame's colour over the whole window.

Usage: run_anim_x11.py <glimmerix>. Exits 77 (skipped) only when xvfb-run is missing."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
from gxtest.x11_scripts import run_under_xvfb, screen_rgb, window_geometry, x11_environment  # noqa: E402

W, H = 96, 64
SCRIPT = f"""@DISPLAY {{Width = {W}, Height = {H}, X = 0, Y = 0, Borderless = True, Title = "gx-anim"}}
CreateBrush(1, {W * 2}, {H}, $FF0000)
CreateBrush(2, {W}, {H}, $0000FF)
SelectBrush(1)
DisplayBrush(2, {W}, 0)
EndSelect()
CreateAnim(1, 1, {W}, {H}, 2, 2)
PlayAnim(1, 0, 0, 25, 8)
"""
RED, BLUE = bytes([255, 0, 0]), bytes([0, 0, 255])


def uniform(pixels):
    """The one colour of every pixel, or None."""
    first = pixels[:3]
    return first if pixels == first * (len(pixels) // 3) else None


def inside(program):
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "anim.gxs"), "w", encoding="utf-8") as f:
            f.write(SCRIPT)
        proc = subprocess.Popen([program, "anim.gxs", "-quiet", "-printerror"], cwd=tmp, env=x11_environment(),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        seen = set()
        try:
            geo = window_geometry("gx-anim")
            if not geo:
                sys.exit("no window appeared")
            x, y, w, h = geo
            if (w, h) != (W, H):
                sys.exit(f"window is {w}x{h}, not {W}x{H}")
            while proc.poll() is None and len(seen) < 2:
                colour = uniform(screen_rgb(tmp, x, y, w, h))
                if colour in (RED, BLUE):
                    seen.add(colour)
        finally:
            if len(seen) == 2 and proc.poll() is None:
                proc.kill()
            out, _ = proc.communicate(timeout=60)
    if len(seen) < 2:
        sys.exit(f"frames seen: {[c.hex() for c in seen]}, wanted both ff0000 and 0000ff; program said:\n{out}")
    print("both frames seen in the window")


def main():
    run_under_xvfb(__file__, inside)


if __name__ == "__main__":
    main()
