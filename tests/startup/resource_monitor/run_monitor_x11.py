#!/usr/bin/env python3
"""The resource monitor's window on a real X server: after several refreshes it shows its
rows in its own style (the 8-pixel built-in font, white on black, one row every 8
pixels from the top left) whatever font and colour the script set for its own text.

usage: run_monitor_x11.py <glimmerix>. Exits 77 (skipped) when xvfb-run is missing."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import run_under_xvfb, screen_rgb, start_script, window_geometry  # noqa: E402

ROWS = 27
SCRIPT = """SetFont(#SANS, 20)
SetFontColor($FF0000)
OpenResourceMonitor()
CreateBrush(1, 10, 10)
; Several refreshes: they come at most twice a second, from the event pump.
For i = 1 To 4
    Wait(600, #MILLISECONDS)
    CreateBrush(Nil, 4, 4)
Next
StringToFile("x", "ready")
Local n = 0
While Not Exists("seen") And n < 3000
    n = n + 1
    Wait(20, #MILLISECONDS)
Wend
"""


def check(pixels, width, height):
    """None when the picture is the monitor's style, else what is wrong."""
    colours = {pixels[i:i + 3] for i in range(0, len(pixels), 3)}
    if not colours <= {b"\0\0\0", b"\xff\xff\xff"}:
        return f"colours other than black and white: {sorted(colours - {bytes(3), bytes([255] * 3)})[:5]}"
    def ink(x, y):
        return pixels[(y * width + x) * 3] == 255

    ink_rows = [y for y in range(height) if any(ink(x, y) for x in range(width))]
    bands = {y // 8 for y in ink_rows}
    if bands != set(range(ROWS)):
        return f"ink in the 8-pixel rows {sorted(bands)}, not in each of the {ROWS} rows"
    left = min(x for y in ink_rows for x in range(width) if ink(x, y))
    if left > 1:
        return f"the text starts at x {left}, not at the left edge"
    return None


def inside(program):
    with tempfile.TemporaryDirectory() as source, tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(source, "monitor.gxs")
        with open(path, "w", encoding="utf-8") as f:
            f.write(SCRIPT)
        proc = start_script(program, path, tmp)
        problem = None
        try:
            deadline = time.monotonic() + 120
            while not os.path.exists(os.path.join(tmp, "ready")) and proc.poll() is None \
                    and time.monotonic() < deadline:
                time.sleep(0.1)
            geo = window_geometry("Resource monitor")
            if not geo:
                problem = "the monitor's window did not appear"
            else:
                x, y, w, h = geo
                problem = check(screen_rgb(tmp, x, y, w, h), w, h)
        finally:
            open(os.path.join(tmp, "seen"), "w").close()
            out, _ = proc.communicate(timeout=120)
        if proc.returncode != 0:
            problem = f"glimmerix ended with {proc.returncode}"
        if problem:
            sys.exit(f"{problem}\n--- program output ---\n{out}")


if __name__ == "__main__":
    run_under_xvfb(__file__, inside, timeout=300)
