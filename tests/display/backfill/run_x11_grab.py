#!/usr/bin/python3
"""The desktop grab on a real X server (Xvfb, SDL's x11 driver): display 1, a green
window at the screen's top left, is on the screen when display 2 is made with
"desktop"; display 2's picture is then the monitor as the X server showed it: green
where display 1 was, the black root window elsewhere.

Usage: run_x11_grab.py <glimmerix>. Exits 77 (skipped) when the X tools are missing."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import snapshot_problems  # noqa: E402
from gxtest.x11_scripts import run_under_xvfb, x11_environment  # noqa: E402

SCRIPT = """@DISPLAY {Width = 100, Height = 80, X = 0, Y = 0, Borderless = True, Color = $00FF00, Title = "gx-grab"}
For i = 1 To 3000000
Next
CreateDisplay(2, {Desktop = True})
OpenDisplay(2)
DebugPrint("made")
"""


def inside(glimmerix):
    with tempfile.TemporaryDirectory(prefix="gx_grab_") as folder:
        with open(os.path.join(folder, "case.gxs"), "w", encoding="utf-8") as f:
            f.write(SCRIPT)
        env = dict(x11_environment(), GX_DISPLAY_SNAPSHOT_DIR=folder, HOME=folder)
        p = subprocess.run([glimmerix, "case.gxs", "-quiet", "-printerror"], cwd=folder, env=env,
                           capture_output=True, text=True, timeout=120)
        problems = [] if p.stdout == "made\n" else [f"printed {p.stdout!r}"]
        if p.returncode != 0:
            problems.append(f"exit status {p.returncode}: {p.stderr.strip()}")
        problems += snapshot_problems(folder, 2, 640, 480, {(0, 0): 0x00FF00, (99, 79): 0x00FF00, (100, 0): 0,
                                                           (639, 479): 0, (0, 80): 0})
        for problem in problems:
            print("FAIL", problem)
        sys.exit(1 if problems else 0)


if __name__ == "__main__":
    run_under_xvfb(__file__, inside)
