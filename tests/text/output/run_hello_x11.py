#!/usr/bin/python3
"""Runs the demonstration script examples/hello.gxs through the real glimmerix under
Xvfb with SDL's x11 driver and finds its line of white text in its window on the
screen: screenshots of the root window are taken while the window is shown, and one of
them must hold white text pixels inside the window (the gradient behind the text has
none) and none beside it. The script's two-second wait is replaced in the copy that
runs by a wait for the file "seen", made once the text was found: a loaded machine may
take longer than that to show the window and take a screenshot.

Usage: run_hello_x11.py <glimmerix>. Exits 77 (skipped) only when xvfb-run is missing."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
from gxtest.x11_scripts import IMPORT, run_under_xvfb, window_geometry, x11_environment  # noqa: E402

HELLO = os.path.join(HERE, "..", "..", "..", "examples", "hello.gxs")
SHORT_WAIT = "Wait(2, #SECONDS)"
# At most about 100 seconds (5,000 waits of 20 milliseconds).
LONG_WAIT = 'n = 0\nWhile Not Exists("seen") And n < 5000\n    Wait(20, #MILLISECONDS)\n    n = n + 1\nWend'


def held_script(folder):
    """A copy of the demonstration script in folder whose window stays until "seen"."""
    text = open(HELLO).read()
    if text.count(SHORT_WAIT) != 1:
        sys.exit(f"{HELLO} no longer shows its window with {SHORT_WAIT}")
    path = os.path.join(folder, "hello.gxs")
    with open(path, "w") as f:
        f.write(text.replace(SHORT_WAIT, LONG_WAIT))
    return path
TITLE = "Hello from Glimmerix"
# Text stems of a 28-pixel face are fully covered: pure white where the gradient has none.
MIN_WHITE = 40


def white_pixels(shot, x, y, w, h):
    """The number of pure white pixels of the rectangle of the screenshot."""
    out = subprocess.run(["/usr/bin/convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    return sum(1 for i in range(0, len(out) - 2, 3) if out[i] == 255 and out[i + 1] == 255 and out[i + 2] == 255)


def inside(program):
    env = x11_environment()
    with tempfile.TemporaryDirectory() as tmp:
        proc = subprocess.Popen([program, held_script(tmp), "-quiet"], cwd=tmp, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        seen = 0
        try:
            geo = window_geometry(TITLE)
            if geo is None:
                sys.exit("no window appeared")
            wx, wy, ww, wh = geo
            if (ww, wh) != (480, 270):
                sys.exit(f"window is {ww}x{wh}, not 480x270")
            shot = os.path.join(tmp, "root.png")
            # The script shows its window until "seen" appears.
            while proc.poll() is None and seen < MIN_WHITE:
                if subprocess.run([IMPORT, "-window", "root", shot], timeout=30).returncode != 0:
                    continue
                seen = max(seen, white_pixels(shot, wx, wy, ww, wh))
                if seen >= MIN_WHITE:
                    # Nothing white beside the window: the text is the window's own.
                    beside = white_pixels(shot, 0, 0, 640, max(wy - 2, 1))
                    if beside:
                        sys.exit(f"{beside} white pixels above the window")
        finally:
            open(os.path.join(tmp, "seen"), "w").close()
            out, _ = proc.communicate(timeout=60)
    if proc.returncode != 0:
        sys.exit(f"glimmerix ended with {proc.returncode}:\n{out}")
    if seen < MIN_WHITE:
        sys.exit(f"at most {seen} white text pixels seen in the window, wanted {MIN_WHITE}")
    print(f"text seen in the window ({seen} white pixels)")


def main():
    run_under_xvfb(__file__, inside)


if __name__ == "__main__":
    main()
