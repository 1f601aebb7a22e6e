#!/usr/bin/python3
"""A transition in a real window (Xvfb, SDL's x11 driver): display 1, a blue borderless
window at the screen's top left, steps into a red picture with REVEALLEFT one column
pair a step. Screenshots taken while it runs must show a proper mid-way look (every row
red left of one boundary column and blue right of it, the boundary inside the window),
and once the script retitles its window the screen shows the red picture.

Usage: run_x11_transition.py <glimmerix>. Exits 77 (skipped) when the X tools are missing."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import XDOTOOL, run_under_xvfb, screen_rgb, start_script  # noqa: E402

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


def title_shown(title):
    return subprocess.run([XDOTOOL, "search", "--name", f"^{title}$"], capture_output=True,
                          timeout=10).returncode == 0


def inside(glimmerix):
    problems = []
    with tempfile.TemporaryDirectory(prefix="gx_fx_") as source, tempfile.TemporaryDirectory(prefix="gx_fx_") as folder:
        with open(os.path.join(source, "case.gxs"), "w", encoding="utf-8") as f:
            f.write(SCRIPT)
        proc = start_script(glimmerix, os.path.join(source, "case.gxs"), folder)
        subprocess.run([XDOTOOL, "search", "--sync", "--name", "^gx-fx$"], capture_output=True, timeout=60)
        mid, odd, shown = [], 0, False
        deadline = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < deadline and not title_shown("gx-fx-done"):
            b = boundary(screen_rgb(folder, 0, 0, W, H))
            # Until the window first shows its blue picture it may not be drawn yet.
            if b is None:
                odd += 1 if shown else 0
            else:
                shown = True
            if b is not None and 0 < b < W:
                mid.append(b)
        final = screen_rgb(folder, 0, 0, W, H) if proc.poll() is None else None
        out = proc.communicate(timeout=60)[0]
        if not mid:
            problems.append("no screenshot showed the transition mid-way")
        if odd:
            problems.append(f"{odd} screenshots showed neither picture nor a clean boundary")
        if mid != sorted(mid):
            problems.append(f"the boundary went back: {mid}")
        if final != RED * (W * H):
            problems.append("the final screenshot is not the red picture")
        if proc.returncode != 0:
            problems.append(f"exit status {proc.returncode}: {out[-500:]}")
    for problem in problems:
        print("FAIL", problem)
    print("mid-way boundaries:", mid)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    run_under_xvfb(__file__, inside)
