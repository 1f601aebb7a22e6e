#!/usr/bin/python3
"""A key press and a mouse click sent by xdotool to a display window under Xvfb reach
the script's OnKeyDown and OnMouseDown handlers through SDL's x11 driver.

Usage: run_x11_input.py <glimmerix>. Exits 77 (skipped) only when xvfb-run, xauth or
xdotool is missing. The key and the click are sent again every half second until the
script ends, since the first ones may come before the handlers are installed."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import XDOTOOL, run_under_xvfb, send_until_exit, x11_environment  # noqa: E402

WANT = "OnKeyDown g\nOnMouseDown\ndone\n"


def inside(program):
    here = os.path.dirname(os.path.abspath(__file__))
    env = x11_environment()
    with tempfile.TemporaryDirectory() as tmp:
        script = shutil.copy(os.path.join(here, "key_and_click.gxs"), tmp)
        proc = subprocess.Popen([program, script, "-quiet"], cwd=tmp, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        def key_and_click(window):
            subprocess.run([XDOTOOL, "windowfocus", "--sync", window], timeout=10)
            subprocess.run([XDOTOOL, "key", "--clearmodifiers", "g"], timeout=10)
            subprocess.run([XDOTOOL, "mousemove", "--window", window, "20", "20", "click", "1"], timeout=10)

        try:
            if not send_until_exit(proc, key_and_click):
                sys.exit("no window of the program appeared")
        finally:
            if proc.poll() is None:
                proc.kill()
            out, err = proc.communicate(timeout=60)
    if proc.returncode != 0 or out != WANT:
        sys.exit(f"glimmerix ended with {proc.returncode}; printed:\n{out}\nwanted:\n{WANT}\nstderr:\n{err}")
    print("key and click reached the handlers")


def main():
    run_under_xvfb(__file__, inside)


if __name__ == "__main__":
    main()
