#!/usr/bin/env python3
"""The compositor through the real glimmerix program under SDL's dummy driver.

usage: run_layers.py <glimmerix>

Each case shows brushes with layers on and checks given pixels of the picture display 1
showed as it closed (GX_DISPLAY_SNAPSHOT_DIR leaves display1.ppm): transparency, hidden
layers, shadows (with and without global transparency), borders and filters in priority
order.
"""
import concurrent.futures
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import parse_ppm, pixel_at, run_display_script, snapshot_bytes  # noqa: E402

GLIMMERIX = sys.argv[1]

# Brush 1 red and brush 2 white, 20 x 20, on the black 640 x 480 display.
PRELUDE = """
EnableLayers()
CreateBrush(1, 20, 20, $FF0000)
CreateBrush(2, 20, 20, $FFFFFF)
"""

BLACK, RED, WHITE = 0x000000, 0xFF0000, 0xFFFFFF

# (name, script, {(x, y): colour}); a colour given as (low, high) is a range per channel.
CASES = [
    ("transparency: 255 draws nothing, 128 half, hidden nothing", """
DisplayBrush(1, 10, 10, {transparency=255})
DisplayBrush(1, 40, 10, {transparency=128})
DisplayBrush(1, 70, 10, {hidden=True})
DisplayBrush(1, 100, 10)
""", {(15, 15): BLACK, (45, 15): (0x7C0000, 0x810000), (75, 15): BLACK, (105, 15): RED}),

    ("a shadow falls in its direction, behind the layer", """
DisplayBrush(2, 100, 100, {shadow=True, shadowcolor=$00FF0000, shadowsize=10, shadowdir=4, shadowradius=1})
""", {(105, 105): WHITE, (110, 125): RED, (110, 98): BLACK, (125, 110): BLACK}),

    ("a shadow with global transparency takes the layer's transparency", """
DisplayBrush(2, 100, 100, {transparency=128, shadow=True, shadowcolor=$00FF0000, shadowsize=10, shadowdir=4,
                           shadowradius=1})
DisplayBrush(2, 200, 100, {transparency=128, globaltransparency=True, shadow=True, shadowcolor=$00FF0000,
                           shadowsize=10, shadowdir=4, shadowradius=1})
""", {(110, 125): RED, (210, 125): (0x7C0000, 0x810000)}),

    ("a border surrounds the image", """
DisplayBrush(1, 10, 100, {border=True, bordercolor=$0000FF, bordersize=3})
""", {(15, 105): RED, (8, 105): 0x0000FF, (31, 105): 0x0000FF, (15, 98): 0x0000FF, (2, 105): BLACK}),

    ("filters run by priority: the higher first", """
DisplayBrush(1, 60, 100, {filters={{name="invert", priority=5}, {name="tint", args={$00FF00, 255}, priority=10}}})
DisplayBrush(1, 100, 100, {filters={{name="invert", priority=10}, {name="tint", args={$00FF00, 255}, priority=5}}})
""", {(65, 105): 0xFF00FF, (105, 105): 0x00FF00}),
]


def run(folder, script):
    """Exit status, stdout followed by stderr, and the snapshot of display 1 (None without one)."""
    rc, out, err = run_display_script(GLIMMERIX, folder, PRELUDE + script)
    return rc, out + err, snapshot_bytes(folder)


def fits(got, want):
    if isinstance(want, int):
        return got == want
    low, high = want
    return all((low >> s & 0xFF) <= (got >> s & 0xFF) <= (high >> s & 0xFF) for s in (0, 8, 16))


def check(case, folder):
    name, script, want = case
    rc, out, shot = run(folder, script)
    if rc or shot is None:
        return name, [f"exit status {rc}, snapshot {'made' if shot else 'missing'}:\n{out}"]
    width, _, pixels = parse_ppm(shot)
    problems = [f"pixel {x},{y}: {got:06X}, expected {w if isinstance(w, int) else w}"
                for (x, y), w in want.items() if not fits(got := pixel_at(width, pixels, x, y), w)]
    return name, problems


def main():
    failures = []
    with tempfile.TemporaryDirectory() as root, concurrent.futures.ThreadPoolExecutor(4) as pool:
        futures = []
        for i, case in enumerate(CASES):
            folder = os.path.join(root, str(i))
            os.mkdir(folder)
            futures.append(pool.submit(check, case, folder))
        for f in futures:
            name, problems = f.result()
            print(("FAIL " if problems else "ok   ") + name)
            for p in problems:
                print("     " + p)
            if problems:
                failures.append(name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
