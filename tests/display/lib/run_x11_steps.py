#!/usr/bin/python3
"""The window commands on a real X server: window_steps.gxs runs through glimmerix under
Xvfb with SDL's x11 driver; after each step the test finds the window by its title with
xdotool and checks where it is and how large.

Usage: run_x11_steps.py <glimmerix>. Exits 77 (skipped) only when xvfb-run is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import run_under_xvfb, window_geometry, x11_environment  # noqa: E402

XDOTOOL = "/usr/bin/xdotool"

# (file that starts the step, title the window has then, x, y, width, height)
STEPS = [
    (None, "gx-lib-probe", 60, 40, 160, 100),
    ("move", "gx-lib-moved", 100, 50, 120, 80),
    ("attributes", "gx-lib-attributes", 20, 30, 90, 60),
    ("scaled", "gx-lib-scaled", 30, 50, 640, 480),
]


def geometry(title):
    out = subprocess.run([XDOTOOL, "search", "--name", f"^{title}$", "getwindowgeometry", "--shell"],
                         capture_output=True, text=True, timeout=30).stdout
    vals = dict(re.findall(r"(\w+)=(-?\d+)", out))
    if "WIDTH" not in vals:
        return None
    return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])


def inside(program):
    here = os.path.dirname(os.path.abspath(__file__))
    env = x11_environment()
    with tempfile.TemporaryDirectory() as tmp:
        script = shutil.copy(os.path.join(here, "window_steps.gxs"), tmp)
        proc = subprocess.Popen([program, script], cwd=tmp, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            # A loaded machine may take long to start the program: the steps' time counts
            # from when its window appeared.
            if window_geometry(STEPS[0][1]) is None:
                sys.exit("no window appeared")
            for start, title, *want in STEPS:
                if start:
                    open(os.path.join(tmp, start), "w").close()
                deadline = time.monotonic() + 30
                while True:
                    got = geometry(title)
                    if got == tuple(want):
                        break
                    if time.monotonic() > deadline or proc.poll() is not None:
                        sys.exit(f"step {start or 'open'}: window '{title}' is {got}, wanted {tuple(want)}")
                    time.sleep(0.3)
        finally:
            open(os.path.join(tmp, "stop"), "w").close()
            out, _ = proc.communicate(timeout=60)
    if proc.returncode != 0:
        sys.exit(f"glimmerix ended with {proc.returncode}:\n{out}")
    print("every step reached the X window")


if __name__ == "__main__":
    run_under_xvfb(__file__, inside, screen="1024x768x24", timeout=150)
