#!/usr/bin/env python3
"""The tray icon on a real X server (Xvfb): a small system tray of the tests (fake_tray)
owns the tray selection; SetTrayIcon docks a window into it that shows the brush's
pixels (a red 16x16 brush with a blue last pixel) and carries the tooltip as its name,
and SetTrayIcon(-1) takes it away. Without a tray the same call reports 1663.

usage: run_tray_x11.py <glimmerix> <fake_tray>. Exits 77 (skipped) only when xvfb-run
or xauth is missing."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import run_under_xvfb, x11_environment  # noqa: E402

# The script's display stands away from the tray, which sits at the screen's top left.
SCRIPT = ('@DISPLAY {Title = "TrayOwner", Width = 64, Height = 48, X = 400, Y = 300}\n'
          "ExitOnError(False)\nCreateBrush(1, 16, 16, $FF0000)\nWriteBrushPixel(1, 15, 15, $0000FF)\n"
          'SetTrayIcon(1, "Tray tip")\nDebugPrint(GetLastError())\nWait(50)\n'
          "SetTrayIcon(-1)\nDebugPrint(GetLastError())\nSetTrayIcon(-1)\nDebugPrint(GetLastError())\n")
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
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    # The tray program reaches the run inside the X server through the environment.
    if len(sys.argv) == 3 and sys.argv[1] != "--inside":
        os.environ["GX_TEST_FAKE_TRAY"] = os.path.abspath(sys.argv.pop())
    run_under_xvfb(__file__, lambda glimmerix: inside(glimmerix, os.environ["GX_TEST_FAKE_TRAY"]))
