#!/usr/bin/python3
"""Draws the golden scene (every shape of the draw library) into a real window under
Xvfb with SDL's x11 driver; a screenshot of the window must hold exactly the pixels of
golden/scene.png.

Usage: run_scene_x11.py <glimmerix>. Exits 77 (skipped) when xvfb-run is missing."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "display", "graphics_cmds"))
from gxtest.x11_scripts import run_under_xvfb, window_shows_golden  # noqa: E402
from png_pixels import read_png  # noqa: E402


def inside(program):
    _, _, rows = read_png(os.path.join(HERE, "golden", "scene.png"))
    best = window_shows_golden(program, os.path.join(HERE, "scripts", "scene.gxs"), "Draw shapes", rows)
    if best != 0:
        sys.exit(f"the window never showed the scene: at best {best} pixels differ")
    print("the scene is on the screen")


def main():
    run_under_xvfb(__file__, inside)


if __name__ == "__main__":
    main()
