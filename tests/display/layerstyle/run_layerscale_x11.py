#!/usr/bin/python3
"""A display scaled to 150% by the layer scaling engine, in a real window under Xvfb with
SDL's x11 driver: a screenshot of the window must hold exactly the pixels of
golden/layerscale.png (the layers drawn again at the window's size).

Usage: run_layerscale_x11.py <glimmerix>. Exits 77 (skipped) when xvfb-run is missing."""
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "graphics_cmds"))
from gxtest.x11_scripts import run_under_xvfb, screen_rgb, start_script, window_geometry  # noqa: E402
from png_pixels import read_png  # noqa: E402


def inside(program):
    width, height, rows = read_png(os.path.join(HERE, "golden", "layerscale.png"))
    want = bytes(b for row in rows for p in row for b in ((p >> 16) & 255, (p >> 8) & 255, p & 255))
    with tempfile.TemporaryDirectory() as tmp:
        open(os.path.join(tmp, "x11"), "w").close()
        proc = start_script(program, os.path.join(HERE, "scripts", "layerscale.gxs"), tmp)
        best = None
        try:
            geo = window_geometry("Layer scale")
            if not geo:
                sys.exit("no window appeared")
            x, y, w, h = geo
            if (w, h) != (width, height):
                sys.exit(f"window is {w}x{h}, not {width}x{height}")
            deadline = time.monotonic() + 30
            while proc.poll() is None and time.monotonic() < deadline:
                got = screen_rgb(tmp, x, y, w, h)
                differ = sum(1 for i in range(0, len(got), 3) if got[i:i + 3] != want[i:i + 3])
                best = differ if best is None else min(best, differ)
                if differ == 0:
                    break
                time.sleep(0.2)
        finally:
            out, _ = proc.communicate(timeout=60)
    if proc.returncode != 0:
        sys.exit(f"glimmerix ended with {proc.returncode}:\n{out}")
    if best != 0:
        sys.exit(f"the window never showed the scaled layers: at best {best} pixels differ")
    print("the scaled layers are on the screen")


def main():
    run_under_xvfb(__file__, inside)


if __name__ == "__main__":
    main()
