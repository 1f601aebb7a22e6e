#!/usr/bin/python3
"""Shows a display window under Xvfb with SDL's x11 driver, screenshots the root window
with ImageMagick and finds the window's colour where the window is (and not beside it).

Usage: run_x11.py <show_window program>. Exits 77 (skipped) only when xvfb-run is
missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

XVFB_RUN = "/usr/bin/xvfb-run"
IMPORT = "/usr/bin/import"
XDOTOOL = "/usr/bin/xdotool"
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
    # The X and D-Bus client libraries SDL loads keep a few blocks to the end of the
    # process; the sanitizer build's leak report would count them against us.
    env = dict(os.environ, SDL_VIDEODRIVER="x11",
               LSAN_OPTIONS="suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp"))
    x, y, w, h = 60, 40, 160, 100
    proc = subprocess.Popen([program, TITLE, str(x), str(y), str(w), str(h), "0x" + COLOUR],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    try:
        line = proc.stdout.readline().strip()
        if not line.startswith("ready"):
            sys.exit(f"the program did not show its window: {line!r}")
        if line != "ready x11":
            sys.exit(f"not the x11 driver: {line!r}")
        geo = subprocess.run([XDOTOOL, "search", "--sync", "--name", TITLE, "getwindowgeometry", "--shell"],
                             capture_output=True, text=True, timeout=20).stdout
        vals = dict(re.findall(r"(\w+)=(-?\d+)", geo))
        wx, wy = int(vals.get("X", x)), int(vals.get("Y", y))
        ww, wh = int(vals.get("WIDTH", w)), int(vals.get("HEIGHT", h))
        if (ww, wh) != (w, h):
            sys.exit(f"window is {ww}x{wh}, not {w}x{h}")
        with tempfile.TemporaryDirectory() as tmp:
            shot = os.path.join(tmp, "root.png")
            subprocess.run([IMPORT, "-window", "root", shot], check=True, timeout=30)
            for px, py in [(wx + 1, wy + 1), (wx + ww // 2, wy + wh // 2), (wx + ww - 2, wy + wh - 2)]:
                got = pixel(shot, px, py)
                if got != COLOUR:
                    sys.exit(f"at {px},{py} of the screen: #{got}, wanted #{COLOUR}")
            for px, py in [(wx - 3, wy + 5), (wx + ww + 2, wy + 5), (wx + 5, wy + wh + 2)]:
                if px >= 0 and pixel(shot, px, py) == COLOUR:
                    sys.exit(f"the colour spills outside the window at {px},{py}")
    finally:
        proc.stdin.close()
        proc.wait(timeout=30)
    if proc.returncode != 0:
        sys.exit(f"the program ended with {proc.returncode}")
    print("window seen on the X screen")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        inside(sys.argv[2])
        return
    if not os.path.exists(XVFB_RUN) or shutil.which("xauth") is None:
        print("xvfb-run is not installed; skipped")
        sys.exit(77)
    r = subprocess.run([XVFB_RUN, "-a", "-s", "-screen 0 640x480x24", sys.executable, os.path.abspath(__file__),
                        "--inside", sys.argv[1]], timeout=120)
    sys.exit(r.returncode)


if __name__ == "__main__":
    main()
