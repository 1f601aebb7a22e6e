#!/usr/bin/python3
"""A display scaled to 150% of its width on a real X server (Xvfb, SDL's x11 driver):
its window must be 960 wide and show the picture stretched, pixel for pixel, as a
screenshot of the root window shows it.

Usage: run_x11_scaling.py <glimmerix>. Exits 77 (skipped) when the X tools are missing."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import run_under_xvfb, screen_rgb, start_script, window_geometry  # noqa: E402

TITLE = "gx-scale-probe"
RED, GREEN, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 0)


def expected(x, y):
    """The colour at window pixel (x, y): the 640 x 480 picture stretched to 960 x 480."""
    sx = x * 640 // 960
    if sx < 320 and y < 240:
        return RED
    if sx >= 320 and y >= 240:
        return GREEN
    return BLACK


def mismatches(raw, w, h):
    """Pixels unlike the stretched picture; the columns where the stretch meets the
    quarters' edge (479..480) may go either way with nearest filtering."""
    bad = []
    for y in range(h):
        for x in range(w):
            if 479 <= x <= 480:
                continue
            i = (y * w + x) * 3
            got = tuple(raw[i:i + 3])
            if got != expected(x, y):
                bad.append((x, y, got))
    return bad


def inside(program):
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        proc = start_script(program, os.path.join(here, "scale_window.gxs"), tmp)
        try:
            # A loaded machine may take long to start the program: the time to show the
            # stretched picture counts from when its window appeared.
            if window_geometry(TITLE) is None:
                sys.exit("no window appeared")
            deadline = time.monotonic() + 60
            while True:
                # The window may be mapped and sized before its frame is presented.
                geo = window_geometry(TITLE)
                if geo is None:
                    problem = "no window"
                elif geo[2:] != (960, 480):
                    problem = f"window is {geo[2]}x{geo[3]}, not 960x480"
                else:
                    bad = mismatches(screen_rgb(tmp, *geo), 960, 480)
                    if not bad:
                        break
                    problem = f"{len(bad)} pixels differ from the stretched picture, first {bad[:4]}"
                if time.monotonic() > deadline or proc.poll() is not None:
                    sys.exit(problem)
                time.sleep(0.5)
        finally:
            open(os.path.join(tmp, "stop"), "w").close()
            out, _ = proc.communicate(timeout=60)
    if proc.returncode != 0:
        sys.exit(f"glimmerix ended with {proc.returncode}:\n{out}")
    print("the scaled window shows the picture stretched to 960 x 480")


if __name__ == "__main__":
    run_under_xvfb(__file__, inside, screen="1280x1024x24", timeout=180)
