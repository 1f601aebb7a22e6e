#!/usr/bin/python3
"""A display scaled to 150% of its width on a real X server (Xvfb, SDL's x11 driver):
its window must be 960 wide and show the picture stretched, pixel for pixel, as a
screenshot of the root window shows it.

Usage: run_x11_scaling.py <glimmerix>. Exits 77 (skipped) only when xvfb-run is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

XVFB_RUN = "/usr/bin/xvfb-run"
IMPORT = "/usr/bin/import"
CONVERT = "/usr/bin/convert"
XDOTOOL = "/usr/bin/xdotool"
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


def window_pixels(shot, x, y, w, h):
    raw = subprocess.run([CONVERT, shot, "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    if len(raw) != w * h * 3:
        sys.exit(f"the screenshot holds {len(raw)} bytes for a {w}x{h} window")
    return raw


def mismatches(raw, w, h):
    """Pixels unlike the stretched picture; the columns where the stretch meets the
    quarter's edge (479..480) may go either way with nearest filtering."""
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
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, SDL_VIDEODRIVER="x11", ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
    with tempfile.TemporaryDirectory() as tmp:
        script = shutil.copy(os.path.join(here, "scale_window.gxs"), tmp)
        proc = subprocess.Popen([program, script], cwd=tmp, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            shot = os.path.join(tmp, "root.png")
            deadline = time.monotonic() + 30
            while True:
                geo = subprocess.run([XDOTOOL, "search", "--sync", "--name", TITLE, "getwindowgeometry", "--shell"],
                                     capture_output=True, text=True, timeout=60).stdout
                vals = dict(re.findall(r"(\w+)=(-?\d+)", geo))
                wx, wy = int(vals.get("X", 0)), int(vals.get("Y", 0))
                ww, wh = int(vals.get("WIDTH", 0)), int(vals.get("HEIGHT", 0))
                problem = None
                if (ww, wh) != (960, 480):
                    problem = f"window is {ww}x{wh}, not 960x480"
                else:
                    subprocess.run([IMPORT, "-window", "root", shot], check=True, timeout=30)
                    bad = mismatches(window_pixels(shot, wx, wy, ww, wh), ww, wh)
                    if not bad:
                        break
                    problem = f"{len(bad)} pixels differ from the stretched picture, first {bad[:4]}"
                # The window may be mapped and sized before its frame is presented.
                if time.monotonic() > deadline or proc.poll() is not None:
                    sys.exit(problem)
                time.sleep(0.5)
        finally:
            open(os.path.join(tmp, "stop"), "w").close()
            out, _ = proc.communicate(timeout=60)
    if proc.returncode != 0:
        sys.exit(f"glimmerix ended with {proc.returncode}:\n{out}")
    print("the scaled window shows the picture stretched to 960 x 480")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        inside(sys.argv[2])
        return
    if not os.path.exists(XVFB_RUN) or shutil.which("xauth") is None:
        print("xvfb-run is not installed; skipped")
        sys.exit(77)
    r = subprocess.run([XVFB_RUN, "-a", "-s", "-screen 0 1280x1024x24", sys.executable, os.path.abspath(__file__),
                        "--inside", sys.argv[1]], timeout=180)
    sys.exit(r.returncode)


if __name__ == "__main__":
    main()
