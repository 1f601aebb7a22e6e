#!/usr/bin/python3
"""Lines typed by xdotool into a display window under Xvfb reach InKeyStr through SDL's
x11 driver: "abc" and RETURN give "abc"; with a maximum length of 3 a fourth character
is ignored; a password line returns its text and leaves "***" drawn where it began, with
no echo layer left behind. A line typed with the cursor shows the box behind the text,
then where LEFT puts it, then behind a character inserted there; RETURN takes it away.
Control+V pastes the clipboard's text (the program's own, through the X server) into a
last line.

Usage: run_line_input_x11.py <glimmerix>. Exits 77 (skipped) only when xvfb-run, xauth
or xdotool is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import read_ppm  # noqa: E402
from gxtest.x11_scripts import (XDOTOOL, look_until, program_window, run_under_xvfb, screen_rgb,  # noqa: E402
                                x11_environment)

WANT = "[abc]\n[wxy]\n[pwd]\n24 0\n[aXbc]\n[xpasted]\n"
# The cursor line's place on the display and its font's cell.
CURSOR_Y, CELL = 200, 8


class NotReady(Exception):
    """The script did not come to the line the typist waited for."""


def wait_ready(path, want, proc, seconds=90):
    """Waits until the script wrote `want` into its ready file; NotReady when it ended
    first or the wait was in vain."""
    end = time.monotonic() + seconds
    got = None
    while time.monotonic() < end and proc.poll() is None:
        try:
            with open(path) as f:
                got = f.read().strip()
            if got == want:
                return
        except OSError:
            pass
        time.sleep(0.05)
    raise NotReady(f"waited in vain for line {want} (the ready file said {got!r})")


def full_columns(folder):
    """The columns of the cursor line (x 0..47) inked in every row of the cell: where the
    box stands (no glyph of the line fills a whole column)."""
    # The program's window of now, looked for again when a search comes back empty (it
    # does when a window vanishes while it looks).
    deadline = time.monotonic() + 30
    while True:
        out = subprocess.run([XDOTOOL, "search", "--onlyvisible", "--name", ".", "getwindowgeometry", "--shell"],
                             capture_output=True, text=True, timeout=10)
        geo = dict(re.findall(r"(\w+)=(-?\d+)", out.stdout))
        if "X" in geo:
            break
        if time.monotonic() > deadline:
            sys.exit(f"no geometry of a window: {out}")
        time.sleep(0.2)
    raw = screen_rgb(folder, int(geo["X"]), int(geo["Y"]) + CURSOR_Y, 48, CELL)
    return [x for x in range(48) if all(any(raw[(y * 48 + x) * 3:(y * 48 + x) * 3 + 3]) for y in range(CELL))]


def type_cursor_line(proc, folder):
    """Types the cursor line, checking where the box stands after each step and that
    it is gone once the line ended; then ends the program's last, empty line."""
    problems = []
    for keys, want in ((["a", "b", "c"], [24]), (["Left", "Left"], [8]), (["X"], [16]), (["Right", "Right"], [32])):
        for k in keys:
            subprocess.run([XDOTOOL, "key", "--clearmodifiers", k], timeout=10)
        # A loaded machine may take a while to take the keys and draw the box again.
        got = look_until(lambda: full_columns(folder), lambda cols, want=want: cols == want, seconds=30, period=0.3)
        if got != want:
            problems.append(f"after {' '.join(keys)} the box stands at {got}, wanted {want}")
    subprocess.run([XDOTOOL, "key", "--clearmodifiers", "Return"], timeout=10)
    wait_ready(os.path.join(folder, "ready.txt"), "5", proc)
    if look_until(lambda: full_columns(folder), lambda cols: not cols, seconds=30, period=0.3):
        problems.append("the box is still drawn after RETURN")
    subprocess.run([XDOTOOL, "key", "--clearmodifiers", "Return"], timeout=10)
    return problems


def inside(program):
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        env = x11_environment(GX_DISPLAY_SNAPSHOT_DIR=tmp)
        script = shutil.copy(os.path.join(here, "lines.gxs"), tmp)
        proc = subprocess.Popen([program, script, "-quiet"], cwd=tmp, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        not_ready = None
        try:
            window = program_window(proc)
            if not window:
                sys.exit("no window of the program appeared")
            subprocess.run([XDOTOOL, "windowfocus", "--sync", window], timeout=10)
            for n, line in enumerate(("abc", "wxyz", "pwd"), 1):
                # The script names the line it waits for before each InKeyStr; keys typed
                # before it waits would be gone with the events it drops.
                wait_ready(os.path.join(tmp, "ready.txt"), str(n), proc)
                time.sleep(0.3)
                subprocess.run([XDOTOOL, "type", "--delay", "60", line], timeout=20)
                subprocess.run([XDOTOOL, "key", "--clearmodifiers", "Return"], timeout=10)
            wait_ready(os.path.join(tmp, "ready.txt"), "4", proc)
            time.sleep(0.3)
            box_problems = type_cursor_line(proc, tmp)
            wait_ready(os.path.join(tmp, "ready.txt"), "6", proc)
            time.sleep(0.3)
            for k in ("x", "ctrl+v", "Return"):
                subprocess.run([XDOTOOL, "key", "--clearmodifiers", k], timeout=10)
            proc.wait(timeout=60)
        except NotReady as e:
            not_ready = str(e)
        except subprocess.TimeoutExpired:
            not_ready = "the program did not end after its last line"
        finally:
            # Asked to stop first, so that what it printed so far reaches the pipe.
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
            out, err = proc.communicate(timeout=60)
        if not_ready or proc.returncode != 0 or out != WANT:
            sys.exit(f"{not_ready + '; ' if not_ready else ''}glimmerix ended with {proc.returncode}; printed:\n{out}\nwanted:\n{WANT}\nstderr:\n{err}")
        if box_problems:
            sys.exit("; ".join(box_problems))
        # The password line's "***" at (0, 100): ink in the first 24 x 8 pixels, none
        # to the right of them on that line.
        w, h, px = read_ppm(os.path.join(tmp, "display1.ppm"))
        ink = [x for y in range(100, 108) for x in range(0, 64) if any(px[(y * w + x) * 3:(y * w + x) * 3 + 3])]
        if not ink or max(ink) >= 24:
            sys.exit(f"the password line's ink lies at x {sorted(set(ink))}, wanted inside 0..23")
    print("typed lines reached InKeyStr")


def main():
    run_under_xvfb(__file__, inside)


if __name__ == "__main__":
    main()
