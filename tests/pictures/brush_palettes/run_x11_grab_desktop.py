#!/usr/bin/python3
"""GrabDesktop on a real X server (Xvfb, SDL's x11 driver): a green window at the
screen's top left is on the screen; a grab from inside it that asks for more width than
the desktop has is clipped to the desktop and shows green where the window is and the
black root window beside it.

Usage: run_x11_grab_desktop.py <glimmerix>. Exits 77 (skipped) when the X tools are missing."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import run_under_xvfb, x11_environment  # noqa: E402

SCRIPT = """@DISPLAY {Width = 100, Height = 80, X = 0, Y = 0, Borderless = True, Color = $00FF00, Title = "gx-grab"}
For i = 1 To 3000000
Next
GrabDesktop(1, {x = 90, y = 70, width = 100000, height = 20})
DebugPrint(GetAttribute(#BRUSH, 1, #ATTRWIDTH), GetAttribute(#BRUSH, 1, #ATTRHEIGHT))
Function colour(x, y)
    Local c, a = ReadBrushPixel(1, x, y)
    Return(HexStr(c))
EndFunction
DebugPrint(colour(0, 0), colour(9, 9), colour(20, 0), colour(0, 15))
"""
WANT = "550 20\n$FF00 $FF00 $0 $0\n"


def inside(glimmerix):
    with tempfile.TemporaryDirectory(prefix="gx_grabdesktop_") as folder:
        with open(os.path.join(folder, "case.gxs"), "w", encoding="utf-8") as f:
            f.write(SCRIPT)
        env = dict(x11_environment(), HOME=folder)
        p = subprocess.run([glimmerix, "case.gxs", "-quiet", "-printerror"], cwd=folder, env=env,
                           capture_output=True, text=True, timeout=120)
        problems = [] if p.stdout == WANT else [f"printed {p.stdout!r}, expected {WANT!r}"]
        if p.returncode != 0:
            problems.append(f"exit status {p.returncode}: {p.stderr.strip()}")
        for problem in problems:
            print("FAIL", problem)
        sys.exit(1 if problems else 0)


if __name__ == "__main__":
    run_under_xvfb(__file__, inside)
