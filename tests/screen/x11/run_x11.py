#!/usr/bin/python3
"""Runs a script that opens a display in a known colour through the real glimmerix
under Xvfb with SDL's x11 driver, screenshots the root window with ImageMagick and finds
the display's colour where its window is (and not beside it). The window must be the
only one the program showed: none may appear and vanish again while it starts (a
window replaced while starting takes the keyboard focus and the eyes of whoever looks
for the program's window, and then is gone).

Usage: run_x11.py <glimmerix>. Exits 77 (skipped) only when xvfb-run is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import IMPORT, WindowWatch, run_under_xvfb, window_geometry, x11_environment  # noqa: E402

TITLE = "gx-x11-probe"
COLOUR = "FF2080"


def pixel(shot, x, y):
    out = subprocess.run(["/usr/bin/convert", shot, "-crop", f"1x1+{x}+{y}", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    m = re.search(r"#([0-9A-Fa-f]{6})", out)
    if not m:
        sys.exit(f"no pixel in: {out!r}")
    return m.group(1).upper()


def inside(program):
    here = os.path.dirname(os.path.abspath(__file__))
    env = x11_environment()
    w, h = 160, 100
    with tempfile.TemporaryDirectory() as tmp, WindowWatch(tmp) as watch:
        # The script looks for "stop" beside itself.
        script = shutil.copy(os.path.join(here, "show_colour.gxs"), tmp)
        proc = subprocess.Popen([program, script], cwd=tmp, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            geo = window_geometry(TITLE)
            if geo is None:
                sys.exit("no window appeared")
            wx, wy, ww, wh = geo
            if (ww, wh) != (w, h):
                sys.exit(f"window is {ww}x{wh}, not {w}x{h}")
            shot = os.path.join(tmp, "root.png")
            inner = [(wx + 1, wy + 1), (wx + ww // 2, wy + wh // 2), (wx + ww - 2, wy + wh - 2)]
            # The window may be mapped before its first frame is presented: look again for
            # a while before calling it a failure.
            deadline = time.monotonic() + 20
            while True:
                subprocess.run([IMPORT, "-window", "root", shot], check=True, timeout=30)
                got = [pixel(shot, px, py) for px, py in inner]
                if all(g == COLOUR for g in got):
                    break
                if time.monotonic() > deadline or proc.poll() is not None:
                    sys.exit(f"at {inner} of the screen: {got}, wanted #{COLOUR}")
                time.sleep(0.5)
            for px, py in [(wx - 3, wy + 5), (wx + ww + 2, wy + 5), (wx + 5, wy + wh + 2)]:
                if pixel(shot, px, py) == COLOUR:
                    sys.exit(f"the colour spills outside the window at {px},{py}")
            replaced = watch.mapped_then_destroyed()
            if replaced:
                sys.exit(f"windows shown and destroyed again while the display stays open: {replaced} "
                         f"(the window's life: {watch.events()})")
        finally:
            open(os.path.join(tmp, "stop"), "w").close()
            out, _ = proc.communicate(timeout=60)
    if proc.returncode != 0:
        sys.exit(f"glimmerix ended with {proc.returncode}:\n{out}")
    print("window seen on the X screen")


def main():
    run_under_xvfb(__file__, inside)


if __name__ == "__main__":
    main()
