#!/usr/bin/env python3
"""The tray icon on a real X server (Xvfb): a small system tray of the tests (fake_tray)
owns the tray selection; SetTrayIcon docks a window into it that shows the brush's
pixels (a red 16x16 brush with a blue last pixel) and carries the tooltip as its name,
and SetTrayIcon(-1) takes it away. Without a tray the same call reports 1663.

Then the pointer rests on the docked icon (xdotool): the screenshot must show the
tooltip's pale yellow box with dark text in it below and right of the pointer, and
nothing of it before the pointer came. A click on the icon reaches the script's
"TrayIcon" handler, which prints and removes the icon.

usage: run_tray_x11.py <glimmerix> <fake_tray>. Exits 77 (skipped) only when xvfb-run
or xauth is missing."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import XDOTOOL, look_until, run_under_xvfb, screen_rgb, x11_environment  # noqa: E402

# The script's display stands away from the tray, which sits at the screen's top left.
SCRIPT = ('@DISPLAY {Title = "TrayOwner", Width = 64, Height = 48, X = 400, Y = 300}\n'
          "ExitOnError(False)\nCreateBrush(1, 16, 16, $FF0000)\nWriteBrushPixel(1, 15, 15, $0000FF)\n"
          'SetTrayIcon(1, "Tray tip")\nDebugPrint(GetLastError())\nWait(50)\n'
          "SetTrayIcon(-1)\nDebugPrint(GetLastError())\nSetTrayIcon(-1)\nDebugPrint(GetLastError())\n")
CLICK_SCRIPT = ('@DISPLAY {Title = "TrayOwner", Width = 64, Height = 48, X = 400, Y = 300}\n'
                "Function p_tray(msg)\nDebugPrint(\"clicked\", msg.action)\nSetTrayIcon(-1)\nEnd()\nEndFunction\n"
                "InstallEventHandler({TrayIcon = p_tray})\nCreateBrush(1, 16, 16, $FF0000)\n"
                'SetTrayIcon(1, "Tray tip")\nDebugPrint("shown")\nRepeat\nWaitEvent\nForever\n')
TIP_BACK = (0xFF, 0xFF, 0xE1)
NO_TRAY = 'ExitOnError(False)\nCreateBrush(1, 16, 16, $FF0000)\nSetTrayIcon(1)\nDebugPrint(GetLastError())\n'


def run(glimmerix, folder, script, env):
    with open(os.path.join(folder, "case.gxs"), "w") as f:
        f.write(script)
    return subprocess.run([glimmerix, "case.gxs", "-quiet"], cwd=folder, env=env, capture_output=True, text=True,
                          timeout=60)


def inside(glimmerix, fake_tray):
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        env = x11_environment(SDL_AUDIODRIVER="dummy")
        p = run(glimmerix, folder, NO_TRAY, env)
        if p.returncode != 0 or p.stdout != "1663\n":
            failures.append(f"without a tray: status {p.returncode}, output {p.stdout!r}, expected '1663\\n'\n{p.stderr}")
        tray = subprocess.Popen([fake_tray], env=env, stdout=subprocess.PIPE, text=True)
        try:
            if tray.stdout.readline() != "ready\n":
                sys.exit("the test tray did not start")
            p = run(glimmerix, folder, SCRIPT, env)
            if p.returncode != 0 or p.stdout != "0\n0\n1055\n":
                failures.append(f"script: status {p.returncode}, output {p.stdout!r}, expected '0\\n0\\n1055\\n'\n"
                                f"{p.stderr}")
            seen, _ = tray.communicate(timeout=30)
        finally:
            if tray.poll() is None:
                tray.kill()
                tray.wait()
        want = "docked 16x16 Tray tip ff0000 0000ff\nremoved\n"
        if seen != want:
            failures.append(f"the tray saw {seen!r}, expected {want!r}")
        failures += hover_and_click(glimmerix, fake_tray, folder, env)
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


def tip_box(folder):
    """The bounding box (x0, y0, x1, y1) of the tooltip's background colour in the screen's
    top left corner with the dark pixels inside it, or None when none shows."""
    w, h = 240, 80
    raw = screen_rgb(folder, 0, 0, w, h)
    px = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
    back = [(i % w, i // w) for i, p in enumerate(px) if p == TIP_BACK]
    if not back:
        return None, 0
    x0, y0 = min(x for x, _ in back), min(y for _, y in back)
    x1, y1 = max(x for x, _ in back), max(y for _, y in back)
    dark = sum(1 for y in range(y0, y1 + 1) for x in range(x0, x1 + 1) if max(px[y * w + x]) < 0x60)
    return (x0, y0, x1, y1), dark


def hover_and_click(glimmerix, fake_tray, folder, env):
    failures = []
    with open(os.path.join(folder, "click.gxs"), "w") as f:
        f.write(CLICK_SCRIPT)
    subprocess.run([XDOTOOL, "mousemove", "300", "200"], timeout=30)
    tray = subprocess.Popen([fake_tray], env=env, stdout=subprocess.PIPE, text=True)
    proc = None
    try:
        if tray.stdout.readline() != "ready\n":
            return ["the test tray did not start again"]
        proc = subprocess.Popen([glimmerix, "click.gxs", "-quiet"], cwd=folder, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        docked = tray.stdout.readline()
        if not docked.startswith("docked 16x16"):
            return [f"the icon did not dock: {docked!r}"]
        box, _ = tip_box(folder)
        if box:
            failures.append(f"a tooltip shows before the pointer came: {box}")
        # The tray sits at the screen's top left, the icon at its top left.
        subprocess.run([XDOTOOL, "mousemove", "8", "8"], timeout=30)
        box, dark = look_until(lambda: tip_box(folder), lambda got: got[0] and got[1] >= 20)
        if not box:
            failures.append("no tooltip showed while the pointer rested on the icon")
        else:
            x0, y0, x1, y1 = box
            if not (12 <= x0 <= 24 and 20 <= y0 <= 34 and x1 - x0 >= 30 and 10 <= y1 - y0 <= 40):
                failures.append(f"the tooltip's box {box} is not a text's box below and right of the pointer")
            if dark < 20:
                failures.append(f"only {dark} dark pixels in the tooltip, wanted its text")
        subprocess.run([XDOTOOL, "click", "1"], timeout=30)
        out, err = proc.communicate(timeout=60)
        want = "shown\nclicked TrayIcon\n"
        if proc.returncode != 0 or out != want:
            failures.append(f"click: status {proc.returncode}, output {out!r}, expected {want!r}\n{err}")
        seen, _ = tray.communicate(timeout=30)
        if seen != "removed\n":
            failures.append(f"after the click the tray saw {seen!r}, expected 'removed\\n'")
    finally:
        for p in (proc, tray):
            if p and p.poll() is None:
                p.kill()
                p.wait()
    return failures


if __name__ == "__main__":
    # The tray program reaches the run inside the X server through the environment.
    if len(sys.argv) == 3 and sys.argv[1] != "--inside":
        os.environ["GX_TEST_FAKE_TRAY"] = os.path.abspath(sys.argv.pop())
    run_under_xvfb(__file__, lambda glimmerix: inside(glimmerix, os.environ["GX_TEST_FAKE_TRAY"]))
