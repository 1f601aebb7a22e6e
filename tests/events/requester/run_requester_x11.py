#!/usr/bin/env python3
"""SystemRequest and the window icon on a real X server (Xvfb, SDL's x11 driver).

usage: run_requester_x11.py <glimmerix>

The script declares the applet icon of a saved icon file; its window must carry the
standard image as its icon (_NET_WM_ICON read by xprop). Then two message boxes come up
and are answered with xdotool: Return picks the first button, Escape the last. A second
run takes its icon from the -icon48x48 option.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import find_window, focus_and_keys, run_under_xvfb, x11_environment  # noqa: E402

XPROP = "/usr/bin/xprop"
CONVERT = "/usr/bin/convert"

MAKE_ICON = ("CreateBrush(1, 16, 16, $FF0000)\nCreateBrush(2, 32, 32, $00FF00)\nCreateBrush(3, 32, 32, $0000FF)\n"
             "CreateIcon(1, {{image = 1}, {image = 2, selimage = 3, standard = True}})\n"
             'SaveIcon(1, "app.png")\n')

ASKING = ('@APPICON "app.png"\n@DISPLAY {Title = "IconWindow", Width = 64, Height = 48}\n'
          'DebugPrint(SystemRequest("First question", "Return picks the first", "Yes|Maybe|No"))\n'
          'DebugPrint(SystemRequest("Second question", "Escape picks the last", "Yes|Maybe|No", #REQICON_WARNING))\n')

WAITING = '@DISPLAY {Title = "OptionWindow", Width = 64, Height = 48}\nWaitKeyDown("q")\n'


def find(title, proc):
    """The id of the mapped window of that title, waiting while the program runs (None
    once it ended)."""
    found = find_window(title, proc)
    return found[0] if found else None


def window_icon(window):
    """The first image of the window's _NET_WM_ICON: (width, height, pixels)."""
    deadline = time.monotonic() + 20  # the window may be seen before its icon is set
    while True:
        out = subprocess.run([XPROP, "-id", window, "-notype", "32c", "_NET_WM_ICON"], capture_output=True,
                             text=True, timeout=30).stdout
        if "=" in out:
            break
        if time.monotonic() > deadline:
            return None
        time.sleep(0.2)
    values = [int(v) for v in out.split("=", 1)[1].replace("\n", " ").split(",") if v.strip()]
    if len(values) < 2:
        return None
    w, h = values[0], values[1]
    return w, h, values[2:2 + w * h]


def icon_of(title, proc):
    """The window of that title and the first image of its icon. The window found may be
    one the program replaces while it starts, which never gets an icon: then the window
    is looked for again, for a minute at most."""
    deadline = time.monotonic() + 60
    while True:
        window = find(title, proc)
        icon = window_icon(window) if window else None
        if icon or proc.poll() is not None or time.monotonic() > deadline:
            return window, icon


def answer(title, key, proc):
    window = find(title, proc)
    return bool(window) and focus_and_keys(window, key)


def inside(glimmerix):
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        env = x11_environment(SDL_AUDIODRIVER="dummy")
        headless = dict(env, SDL_VIDEODRIVER="dummy")
        for name, text in (("make.gxs", MAKE_ICON), ("ask.gxs", ASKING), ("wait.gxs", WAITING)):
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        made = subprocess.run([glimmerix, "make.gxs", "-quiet"], cwd=folder, env=headless, capture_output=True,
                              timeout=60)
        if made.returncode != 0:
            sys.exit(f"the icon file was not made: {made.stdout!r} {made.stderr!r}")

        proc = subprocess.Popen([glimmerix, "ask.gxs", "-quiet"], cwd=folder, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            _, icon = icon_of("IconWindow", proc)
            if not icon or icon[:2] != (32, 32) or set(icon[2]) != {0xFF00FF00}:
                failures.append(f"applet icon: expected the standard 32x32 green image, got "
                                f"{icon[:2] if icon else None} {sorted(set(icon[2]))[:4] if icon else ''}")
            if not answer("First question", "Return", proc):
                failures.append("the first message box did not appear")
            if not answer("Second question", "Escape", proc):
                failures.append("the second message box did not appear")
            out, err = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if proc.returncode != 0 or out != "1\n0\n":
            failures.append(f"answers: status {proc.returncode}, output {out!r}, expected '1\\n0\\n'\n{err}")

        subprocess.run([CONVERT, "-size", "48x48", "xc:#336699", "-fill", "#ff0000", "-draw", "point 0,0",
                        "PNG24:a48.png"], cwd=folder, check=True)
        proc = subprocess.Popen([glimmerix, "wait.gxs", "-quiet", "-icon48x48", "a48.png"], cwd=folder, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            window, icon = icon_of("OptionWindow", proc)
            want = [0xFFFF0000] + [0xFF336699] * (48 * 48 - 1)
            if not icon or icon[:2] != (48, 48) or icon[2] != want:
                failures.append(f"option icon: expected the opaque 48x48 picture, got {icon[:2] if icon else None}")
            if window and not focus_and_keys(window, "q"):
                failures.append("the option run's window could not be given the focus")
            out, err = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if proc.returncode != 0:
            failures.append(f"option run: status {proc.returncode}\n{out}{err}")
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    run_under_xvfb(__file__, inside)
