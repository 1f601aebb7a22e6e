#!/usr/bin/python3
"""A picture transition onto a picture with a sprite, in a real window (Xvfb, SDL's x11
driver): the green sprite stands on red picture 2 while blue picture 1 is shown, then
display 1 slides to picture 2. The strips the slide fills and the final look are shown
with the sprite on top: every screenshot from the first that shows the sprite on shows
it whole, up to the last look, red around the sprite, and a while after it.

Usage: run_x11_transition_sprite.py <glimmerix>. Exits 77 (skipped) when the X tools are
missing."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import XDOTOOL, run_under_xvfb, screen_rgb, start_script  # noqa: E402

W, H = 160, 100
SX, SY, S = 40, 30, 20
SCRIPT = f"""@DISPLAY {{Width = {W}, Height = {H}, X = 0, Y = 0, Borderless = True, Color = $0000FF, Title = "gx-fxs"}}
CreateBGPic(2, {W}, {H}, $FF0000)
CreateBrush(1, {S}, {S}, $00FF00)
CreateSprite(1, #BRUSH, 1)
DisplayBGPic(2)
DisplaySprite(1, {SX}, {SY})
DisplayBGPic(1)
For i = 1 To 60
  VWait()
Next
DisplayTransitionFX(2, #SLIDELEFT, 2)
For i = 1 To 3000
  VWait()
Next
"""
GREEN, RED = b"\x00\xff\x00", b"\xff\x00\x00"


def sprite_whole(raw):
    return all(raw[((SY + y) * W + SX) * 3:((SY + y) * W + SX + S) * 3] == GREEN * S for y in range(S))


def final_look(raw):
    """Red everywhere but on the sprite's square."""
    return all(raw[(y * W + x) * 3:(y * W + x) * 3 + 3] == RED for y in range(H) for x in range(W)
               if not (SX <= x < SX + S and SY <= y < SY + S))


def inside(glimmerix):
    problems = []
    with tempfile.TemporaryDirectory(prefix="gx_fxs_") as source, tempfile.TemporaryDirectory(prefix="gx_fxs_") as folder:
        with open(os.path.join(source, "case.gxs"), "w", encoding="utf-8") as f:
            f.write(SCRIPT)
        proc = start_script(glimmerix, os.path.join(source, "case.gxs"), folder)
        subprocess.run([XDOTOOL, "search", "--sync", "--name", "^gx-fxs$"], capture_output=True, timeout=60)
        # Watched until a few screenshots after the last look first appeared: the end of
        # the transition redraws the whole window once more.
        shown, broken, final, after = False, 0, False, 0
        deadline = time.monotonic() + 90
        while proc.poll() is None and time.monotonic() < deadline and after < 5:
            raw = screen_rgb(folder, 0, 0, W, H)
            whole = sprite_whole(raw)
            shown = shown or whole
            broken += 1 if shown and not whole else 0
            final = final or final_look(raw)
            after += 1 if final else 0
        proc.kill()
        proc.communicate(timeout=60)
        if not shown:
            problems.append("no screenshot showed the sprite")
        if broken:
            problems.append(f"{broken} screenshots after the sprite appeared showed it cut or gone")
        if not final:
            problems.append("the red brush was not seen around the sprite")
    for problem in problems:
        print("FAIL", problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    run_under_xvfb(__file__, inside)
