#!/usr/bin/python3
"""A display scaled to 150% by the layer scaling engine, in a real window under Xvfb with
SDL's x11 driver: a screenshot of the window must hold exactly the pixels of
golden/layerscale.png (the layers drawn again at the window's size).

Usage: run_layerscale_x11.py <glimmerix>. Exits 77 (skipped) when xvfb-run is missing."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "graphics_cmds"))
from gxtest.x11_scripts import run_under_xvfb, window_shows_golden  # noqa: E402
from png_pixels import read_png  # noqa: E402


def inside(program):
    _, _, rows = read_png(os.path.join(HERE, "golden", "layerscale.png"))
    best = window_shows_golden(program, os.path.join(HERE, "scripts", "layerscale.gxs"), "Layer scale", rows)
    if best != 0:
        sys.exit(f"the window never showed the scaled layers: at best {best} pixels differ")
    print("the scaled layers are on the screen")


def main():
    run_under_xvfb(__file__, inside)


if __name__ == "__main__":
    main()
