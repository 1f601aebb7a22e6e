"""What the transition tests in a real window share: a script run under Xvfb whose
display steps from one look to another with a boundary column that moves right, watched
by screenshots until the script retitles its window "<title>-done".

watch_reveal exits the test: 0 when some screenshot showed the boundary inside the
window, every screenshot after the first drawn one showed a clean boundary, the boundary
never went back and the final screenshot is the expected one; 1 otherwise.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import XDOTOOL, screen_rgb, start_script  # noqa: E402


def title_shown(title):
    return subprocess.run([XDOTOOL, "search", "--name", f"^{title}$"], capture_output=True,
                          timeout=10).returncode == 0


def watch_reveal(glimmerix, script, title, width, height, boundary, final_ok, final_what):
    """boundary(raw screenshot) gives the boundary column, or None for a look that is
    neither; final_ok(raw or None) judges the last screenshot, described as final_what."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="gx_fx_") as source, tempfile.TemporaryDirectory(prefix="gx_fx_") as folder:
        with open(os.path.join(source, "case.gxs"), "w", encoding="utf-8") as f:
            f.write(script)
        proc = start_script(glimmerix, os.path.join(source, "case.gxs"), folder)
        subprocess.run([XDOTOOL, "search", "--sync", "--name", f"^{title}$"], capture_output=True, timeout=60)
        mid, odd, shown = [], 0, False
        deadline = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < deadline and not title_shown(f"{title}-done"):
            b = boundary(screen_rgb(folder, 0, 0, width, height))
            # Until the window first shows its first look it may not be drawn yet.
            if b is None:
                odd += 1 if shown else 0
            else:
                shown = True
            if b is not None and 0 < b < width:
                mid.append(b)
        final = screen_rgb(folder, 0, 0, width, height) if proc.poll() is None else None
        out = proc.communicate(timeout=60)[0]
        if not mid:
            problems.append("no screenshot showed the transition mid-way")
        if odd:
            problems.append(f"{odd} screenshots showed neither look nor a clean boundary")
        if mid != sorted(mid):
            problems.append(f"the boundary went back: {mid}")
        if not final_ok(final):
            problems.append(f"the final screenshot is not {final_what}")
        if proc.returncode != 0:
            problems.append(f"exit status {proc.returncode}: {out[-500:]}")
    for problem in problems:
        print("FAIL", problem)
    print("mid-way boundaries:", mid)
    sys.exit(1 if problems else 0)
