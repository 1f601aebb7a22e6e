#!/usr/bin/env python3
"""Every example under examples/ through the real glimmerix program under SDL's dummy
driver, without any input: each must end by itself with exit status 0, print what it
prints, and leave on its display the picture it draws (GX_DISPLAY_SNAPSHOT_DIR leaves
display<N>.ppm as the window closed).

usage: run_examples.py <glimmerix>

A case names the example, the lines it must print (regular expressions, matched in
order), the display whose picture is read and the pixels checked in it: exact colours
at points, or bands (x0, y0, x1, y1) that must hold at least a number of pixels of one
colour (anti-aliased text has pure pixels in its stems only).
"""
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
from gxtest.case_table import run_case_table  # noqa: E402
from gxtest.display_scripts import parse_ppm, pixel_at, run_display_script, snapshot_bytes  # noqa: E402

GLIMMERIX = sys.argv[1]
EXAMPLES = os.path.join(HERE, "..", "..", "..", "examples")

BLACK, WHITE = 0x000000, 0xFFFFFF
RED, BLUE, YELLOW, GREEN = 0xC03030, 0x30A0E0, 0xF0D040, 0x40C040

# (example, printed lines, display, {(x, y): colour}, [(band, colour, at least, at most)])
CASES = [
    ("hello.gxs", [r"Hello from Glimmerix!", r"Squares: 1 4 9 16 25 36 49 64",
                   r"Shown a 480 x 270 gradient window with a line of text"], 2,
     {}, [((0, 0, 479, 269), WHITE, 100, None)]),
    # The red brush slid to 140, 20 (its yellow corner first); the blue one stands turned
    # about 200, 100, so the corners of its untransformed square stay black; the
    # yellow one was shown again.
    ("layers.gxs", [r"Layer at the centre of the turned brush: 2 blue",
                    r"Layer at the corner of the moved brush: 1 red"], 1,
     {(145, 25): YELLOW, (190, 50): RED, (30, 30): BLACK, (200, 100): BLUE, (200, 75): BLUE,
      (182, 82): BLACK, (218, 118): BLACK, (285, 175): YELLOW}, []),
    ("text.gxs", [r"The measured line is \d+ pixels wide"], 1, {},
     [((0, 0, 319, 45), WHITE, 40, None), ((0, 0, 319, 45), 0xFF8000, 0, 0),
      ((0, 50, 319, 95), 0xFF8000, 20, None), ((0, 50, 319, 95), 0x40C0FF, 20, None),
      ((0, 120, 319, 199), WHITE, 20, None)]),
    # Without a key the timeout ends it; the bar has one segment per tick.
    ("events.gxs", [r"Ended by no key after \d+ ticks"], 1,
     {(12, 90): GREEN, (12, 80): BLACK, (315, 90): BLACK}, []),
]


def check(case):
    example, lines, display, points, bands = case
    with open(os.path.join(EXAMPLES, example), encoding="utf-8") as f:
        script = f.read()
    with tempfile.TemporaryDirectory() as folder:
        rc, out, err = run_display_script(GLIMMERIX, folder, script, strip_folder=True)
        shot = snapshot_bytes(folder, display)
    problems = [f"exit status {rc}"] if rc else []
    printed = out.splitlines()
    at = 0
    for want in lines:
        while at < len(printed) and not re.fullmatch(want, printed[at]):
            at += 1
        if at == len(printed):
            problems.append(f"no line {want!r} (in order) in:\n{out}")
            break
    if shot is None:
        problems.append("no snapshot")
    else:
        w, _, pixels = parse_ppm(shot)
        for (x, y), colour in points.items():
            got = pixel_at(w, pixels, x, y)
            if got != colour:
                problems.append(f"pixel {x},{y}: {got:06X}, expected {colour:06X}")
        for (x0, y0, x1, y1), colour, least, most in bands:
            n = sum(1 for y in range(y0, y1 + 1) for x in range(x0, x1 + 1) if pixel_at(w, pixels, x, y) == colour)
            if n < least or (most is not None and n > most):
                problems.append(f"{n} pixels of {colour:06X} in {x0},{y0}-{x1},{y1}, expected {least} to {most}")
    return f"FAIL {example}:\n" + "\n".join(problems) + "\n--- stderr ---\n" + err if problems else None


if __name__ == "__main__":
    sys.exit(run_case_table(CASES, check))
